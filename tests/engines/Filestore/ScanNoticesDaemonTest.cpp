// tollomard, run by a service user of its own, meets what its scan cannot
// list: a folder another user keeps closed, a file whose path is longer
// than the system takes (4,200 bytes) and a folder whose path is (the
// start of a 5,000-byte path). Each gets one WARNING naming its cause,
// whatever the passes; a folder opened is taken, and one closed again is
// told anew.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HotFolderTestSupport.h"
#include "util/UniqueFd.h"

using namespace hotfolder;

namespace {

// Makes the folders `levels` one below the other from `base` and, in the
// last, the file `file`, all belonging to `user` (relative to descriptors:
// no path that long reaches them). The file's path.
std::string MakeDeep(const std::string& base, const std::vector<std::string>& levels, const std::string& file,
                     const LocalUser& user) {
  const std::string owner = toltest::ShellQuote(user.name + ":" + user.group);
  Tollomar::UniqueFd fd(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string path = base;
  for (const std::string& name : levels) {
    mkdirat(fd.get(), name.c_str(), 0755);
    Tollomar::UniqueFd next(openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    fd = std::move(next);
    path += "/" + name;
  }
  Tollomar::UniqueFd made(openat(fd.get(), file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (write(made.get(), "deep\n", 5) != 5) return std::string();
  toltest::RunCommand("chown -R " + owner + " " + toltest::ShellQuote(base));
  return path + "/" + file;
}

}  // namespace

TEST(HotFolderScanNotices, WhatTheScanCannotListIsToldOnceUntilItChanges) {
  LocalUser service, depositor;
  if (!EnsureLocalUser("toltest-svc", "toltest-svc", "toltest-docs", &service) ||
      !EnsureLocalUser("toltest-dep", "toltest-dep", "toltest-docs", &depositor))
    GTEST_SKIP() << "local users are needed (only root makes them)";
  DaemonHome home("tol-hfnotices");
  home.user = service;
  home.Configure();
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stdout() << home.Stderr();

  // Closed to the service by the depositor who owns it.
  const std::string closed = home.In("closed");
  mkdir(closed.c_str(), 0700);
  Put(closed + "/doc.txt", "closed\n");
  Age(closed + "/doc.txt");
  ASSERT_EQ(0, toltest::RunCommand("chown -R " + depositor.name + ":" + depositor.group + " " + toltest::ShellQuote(closed)));
  // A 4,200-byte file path, and below its folder a 5,000-byte one whose
  // first level beyond the limit is the folder told.
  const std::string longRoot = home.In("long");
  mkdir(longRoot.c_str(), 0755);
  std::vector<std::string> levels;
  size_t length = longRoot.size();
  while (length < 3944) {
    levels.emplace_back(200, static_cast<char>('a' + levels.size() % 26));
    length += 201;
  }
  const std::string file4200 = MakeDeep(longRoot, levels, std::string(4200 - length - 1, 'f'), service);
  ASSERT_EQ(4200u, file4200.size());
  std::vector<std::string> deeper = levels;
  deeper.emplace_back(200, 'x');
  const std::string tooLongFolder = file4200.substr(0, length) + "/" + deeper.back();
  ASSERT_GE(tooLongFolder.size(), static_cast<size_t>(PATH_MAX));
  size_t deepLength = tooLongFolder.size();
  while (deepLength + 1 + 255 < 5000) {
    deeper.emplace_back(200, 'y');
    deepLength += 201;
  }
  const std::string file5000 = MakeDeep(longRoot, deeper, std::string(5000 - deepLength - 1, 'g'), service);
  ASSERT_EQ(5000u, file5000.size());

  const std::string noAccess = " The service may not open this directory (it needs read and search access)";
  const std::string fileTooLong =
      " The path of this file is 4200 bytes long, longer than the system allows (4095 bytes)";
  const std::string folderTooLong =
      " The path of this directory is " + std::to_string(tooLongFolder.size()) + " bytes long";
  const auto limit = std::chrono::seconds(60);
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string log = home.Stdout();
        return Occurrences(log, closed + noAccess) == 1 && Occurrences(log, file4200 + fileTooLong) == 1 &&
               Occurrences(log, tooLongFolder + folderTooLong) == 1;
      },
      limit))
      << home.Stdout();
  // Passes go by: each document is taken by a pass of its own.
  auto signOne = [&](const std::string& name) {
    const std::string hidden = home.In("." + name);
    Put(hidden, "later\n");
    Age(hidden);
    toltest::RunCommand("chown " + service.name + " " + toltest::ShellQuote(hidden));
    rename(hidden.c_str(), home.In(name).c_str());
    return WaitFor([&] { return Exists(home.Out(name + ".p7s")); }, limit);
  };
  for (const char* later : {"later1.txt", "later2.txt", "later3.txt"})
    ASSERT_TRUE(signOne(later)) << home.Stdout();
  std::string log = home.Stdout();
  EXPECT_EQ(1u, Occurrences(log, noAccess));
  EXPECT_EQ(1u, Occurrences(log, " The path of this file is"));
  EXPECT_EQ(1u, Occurrences(log, " The path of this directory is"));
  EXPECT_EQ(0u, Occurrences(log, "may not read and write")) << log;

  // Opened to the service: taken. Closed again once passes have gone by:
  // told again.
  ASSERT_EQ(0, toltest::RunCommand("chown -R " + service.name + ":" + service.group + " " + toltest::ShellQuote(closed)));
  ASSERT_TRUE(WaitFor([&] { return Exists(home.Out("closed/doc.txt.p7s")); }, limit)) << home.Stdout();
  for (const char* later : {"later4.txt", "later5.txt", "later6.txt"})
    ASSERT_TRUE(signOne(later)) << home.Stdout();
  chmod(closed.c_str(), 0);
  EXPECT_TRUE(WaitFor([&] { return Occurrences(home.Stdout(), closed + noAccess) == 2; }, limit))
      << home.Stdout();
  chmod(closed.c_str(), 0755);
  EXPECT_TRUE(home.Stop()) << home.Stderr();
}
