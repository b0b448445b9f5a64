// Local users and groups other than root, for tests of depositors and of a
// service user: made when missing and kept. Only root makes them: the
// functions give false otherwise, and the caller skips.
#ifndef TOL_TESTS_SUPPORT_LOCALUSERS_H
#define TOL_TESTS_SUPPORT_LOCALUSERS_H

#include <string>
#include <vector>

namespace toltest {

// A user with a home directory of its own below /var/lib, the primary
// group `group` and also the groups `others` (comma-separated; each made
// when missing).
struct LocalUser {
  std::string name;
  std::string group;
};
bool EnsureLocalUser(const std::string& name, const std::string& group, const std::string& others,
                     LocalUser* user);
// A system group `name` (no member is added).
bool EnsureLocalGroup(const std::string& name);
// Runs `command` through /bin/sh as `user`, with its groups; the exit
// status.
int RunAs(const LocalUser& user, const std::string& command, std::string* output = nullptr);
// The argument words that run a program as `user` (setpriv).
std::vector<std::string> AsUser(const LocalUser& user);

}  // namespace toltest

#endif
