/*
 * Makes users and groups with the system's shell tools, under names that end in the process id.
 * For each account a removal command is left with ExitGuard first; then the account is looked up
 * and created if absent, with retries. EnsureLocalUser makes the groups before the user and fills
 * in the LocalUser that AsUser and RunAs turn into a setpriv command line.
 */
#include "support/LocalUsers.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "support/ExitGuard.h"
#include "support/TestSupport.h"

namespace toltest {

namespace {

// Tests side by side may hold the user database's lock for a moment.
bool RunPatiently(const std::string& command) {
  // At most 50 tries with 100 ms after each, so a command that cannot succeed takes at least five
  // seconds to give false.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (RunCommand(command + " >/dev/null 2>&1") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The shell command that removes what `lookup` finds, patiently (the same
// lock), when the process ends.
void RemoveAtExit(const std::string& lookup, const std::string& remove) {
  static std::mutex mutex;
  static std::set<std::string> left;  // commands already left, per process
  static pid_t owner = 0;
  std::lock_guard<std::mutex> lock(mutex);
  // A forked child inherits the set, but its own ExitGuard watcher has none of the parent's
  // commands, so it starts afresh.
  if (owner != getpid()) left.clear();
  owner = getpid();
  if (!left.insert(remove).second) return;
  ExitGuard::Add("for attempt in $(seq 50); do " + lookup + " >/dev/null || break; " + remove +
                 " >/dev/null 2>&1 && break; sleep 0.1; done");
}

}  // namespace

std::string LocalName(const std::string& base) { return base + "-" + std::to_string(getpid()); }

bool EnsureLocalGroup(const std::string& base) {
  if (geteuid() != 0) return false;
  const std::string name = LocalName(base);
  // Left before the group exists, so that a process killed right after groupadd still has it
  // removed.
  RemoveAtExit("getent group " + name, "groupdel " + name);
  return RunPatiently("getent group " + name + " || groupadd --system " + name);
}

bool EnsureLocalUser(const std::string& base, const std::string& groupBase, const std::string& others,
                     LocalUser* user) {
  if (geteuid() != 0) return false;
  std::vector<std::string> groups{groupBase};
  std::string otherNames;
  // With "a,b" in process 42, the first round takes "a" and moves to 2, the second takes "b" and
  // ends; otherNames is then "a-42,b-42". An empty list adds no group.
  for (size_t from = 0; from < others.size();) {
    const size_t comma = others.find(',', from);
    groups.push_back(others.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    otherNames += (otherNames.empty() ? "" : ",") + LocalName(groups.back());
    from = comma == std::string::npos ? others.size() : comma + 1;
  }
  for (const std::string& g : groups)
    if (!EnsureLocalGroup(g)) return false;
  const std::string name = LocalName(base);
  const std::string group = LocalName(groupBase);
  // Removed before the groups: newer than they are.
  RemoveAtExit("getent passwd " + name, "userdel --remove " + name);
  if (!RunPatiently("getent passwd " + name + " || useradd --system --create-home --home-dir /var/lib/" + name +
                    " --gid " + group + " --shell /usr/sbin/nologin " + name))
    return false;
  // Run for an existing user too, whose groups may differ from those asked for now; --append keeps
  // the ones it already has.
  if (!RunPatiently("usermod --gid " + group + (otherNames.empty() ? "" : " --append --groups " + otherNames) +
                    " " + name))
    return false;
  user->name = name;
  user->group = group;
  return true;
}

std::vector<std::string> AsUser(const LocalUser& user) {
  return {"/usr/bin/setpriv", "--reuid=" + user.name, "--regid=" + user.group, "--init-groups", "--"};
}

int RunAs(const LocalUser& user, const std::string& command, std::string* output) {
  std::string line;
  for (const std::string& word : AsUser(user)) line += word + " ";
  return RunCommand(line + "/bin/sh -c " + ShellQuote(command) + " 2>&1", output);
}

}  // namespace toltest
