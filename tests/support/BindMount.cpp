/*
 * Makes a bind mount on construction and, only if that worked, detaches it on destruction, even
 * while something still uses it.
 */
#include "support/BindMount.h"

#include <errno.h>
#include <string.h>
#include <sys/mount.h>

namespace toltest {

BindMount::BindMount(const std::string& source, const std::string& target) : target_(target) {
  ok_ = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  if (!ok_) why_ = "no bind mount here: " + std::string(strerror(errno));
}

BindMount::~BindMount() {
  if (ok_) umount2(target_.c_str(), MNT_DETACH);
}

}  // namespace toltest
