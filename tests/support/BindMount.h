// A bind mount made by a test (root only), undone when the object goes:
// a file or folder shown at a second place, by the same identity.
#ifndef TOL_TESTS_SUPPORT_BINDMOUNT_H
#define TOL_TESTS_SUPPORT_BINDMOUNT_H

#include <string>

namespace toltest {

class BindMount {
 public:
  // Shows `source` at `target` (which must exist: a file for a file, a
  // folder for a folder).
  BindMount(const std::string& source, const std::string& target);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  bool ok() const { return ok_; }
  // Why it could not be made (for a skip).
  const std::string& why() const { return why_; }

 private:
  std::string target_;
  bool ok_ = false;
  std::string why_;
};

}  // namespace toltest

#endif
