#include "support/LocalUsers.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/TestSupport.h"

namespace toltest {

namespace {

// Tests side by side may hold the user database's lock for a moment.
bool RunPatiently(const std::string& command) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (RunCommand(command + " >/dev/null 2>&1") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

bool EnsureLocalGroup(const std::string& name) {
  return geteuid() == 0 && RunPatiently("getent group " + name + " || groupadd --system " + name);
}

bool EnsureLocalUser(const std::string& name, const std::string& group, const std::string& others,
                     LocalUser* user) {
  if (geteuid() != 0) return false;
  std::vector<std::string> groups{group};
  for (size_t from = 0; from < others.size();) {
    const size_t comma = others.find(',', from);
    groups.push_back(others.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    from = comma == std::string::npos ? others.size() : comma + 1;
  }
  for (const std::string& g : groups)
    if (!EnsureLocalGroup(g)) return false;
  if (!RunPatiently("getent passwd " + name + " || useradd --system --create-home --home-dir /var/lib/" + name +
                    " --gid " + group + " --shell /usr/sbin/nologin " + name))
    return false;
  if (!RunPatiently("usermod --gid " + group + (others.empty() ? "" : " --append --groups " + others) + " " + name))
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
