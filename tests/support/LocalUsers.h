// Local users and groups other than root, for tests of depositors and of a
// service user. Each test process has its own: a name given here is the
// base of the real one (LocalName), so that test programs running side by
// side never change each other's users. Made at the first use in the
// process and removed when it ends, by any means (ExitGuard). Only root
// makes them: the functions give false otherwise, and the caller skips.
#ifndef TOL_TESTS_SUPPORT_LOCALUSERS_H
#define TOL_TESTS_SUPPORT_LOCALUSERS_H

#include <string>
#include <vector>

namespace toltest {

// The name of this process's user or group `base` ("toltest-svc" gives
// "toltest-svc-<pid>"): what commands and ACLs of the test use.
std::string LocalName(const std::string& base);

// The user LocalName(name) with a home directory of its own below
// /var/lib, the primary group LocalName(group) and also the groups
// `others` (comma-separated bases; each made when missing). `user` gets
// the real names.
struct LocalUser {
  std::string name;
  std::string group;
};
bool EnsureLocalUser(const std::string& name, const std::string& group, const std::string& others,
                     LocalUser* user);
// A system group LocalName(name) (no member is added).
bool EnsureLocalGroup(const std::string& name);
// Runs `command` through /bin/sh as `user`, with its groups; the exit
// status.
int RunAs(const LocalUser& user, const std::string& command, std::string* output = nullptr);
// The argument words that run a program as `user` (setpriv).
std::vector<std::string> AsUser(const LocalUser& user);

}  // namespace toltest

#endif
