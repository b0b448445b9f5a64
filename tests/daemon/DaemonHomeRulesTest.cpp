// tollomard on a hot-folder home: one instance per service home, and
// nothing it creates is writable by others, whatever umask it was started
// with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "DaemonTestSupport.h"
#include "support/TestSupport.h"

using daemontest::Daemon;
using daemontest::MakeDemoHome;
using daemontest::WaitFor;

namespace {

const char kSessionOpen[] = "The secure signature session was successfully opened.";

// A finished document: written under a hidden name (never taken), last
// modified a minute ago (so the next scan takes it), then renamed into
// place.
void Put(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string part = std::filesystem::path(path).parent_path() / ".part";
  toltest::WriteFile(part, content);
  const struct timeval past[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  utimes(part.c_str(), past);
  std::filesystem::rename(part, path);
}

std::string SmallPdf() { return toltest::ReadFile(toltest::TestDataDir() + "/filestore/small.pdf"); }

bool Exists(const std::string& path) { return toltest::PathExists(path); }

bool PdfsigValid(const std::string& pdf) {
  std::string report;
  toltest::RunCommand("pdfsig " + toltest::ShellQuote(pdf), &report);
  return report.find("Signature is Valid.") != std::string::npos;
}

}  // namespace

TEST(DaemonHomeRules, ASecondDaemonOnTheHomeEndsAndTheFirstSignsOn) {
  toltest::TempDir dir("tol-onehome");
  const std::string home = dir.file("home");
  MakeDemoHome(home);
  Daemon first(home, "-first");
  first.Start();
  ASSERT_TRUE(first.WaitForStdout(kSessionOpen, std::chrono::seconds(60))) << first.Stdout() << first.Stderr();
  Put(home + "/in/before.pdf", SmallPdf());
  ASSERT_TRUE(WaitFor([&] { return Exists(home + "/out/before.pdf"); }, std::chrono::seconds(60)))
      << first.Stdout();

  Daemon second(home, "-second");
  second.Start();
  ASSERT_TRUE(second.WaitForExit(std::chrono::seconds(60))) << second.Stdout();
  ASSERT_TRUE(WIFEXITED(second.status()));
  EXPECT_NE(0, WEXITSTATUS(second.status()));
  const std::string said = second.Stdout();
  EXPECT_NE(std::string::npos, said.find("[TOLCORE] ERROR 8 " + home + "/.tollomard.lock ")) << said;
  EXPECT_NE(std::string::npos, said.find("is in use by another instance")) << said;
  EXPECT_EQ(std::string::npos, said.find(kSessionOpen)) << said;
  EXPECT_NE(std::string::npos, second.Syslog().find("Terminated gracefully")) << second.Stderr();

  // The first signs on, undisturbed.
  ASSERT_TRUE(first.Running());
  Put(home + "/in/after.pdf", SmallPdf());
  Put(home + "/in/sub/note.txt", "a note\n");
  // The signed PDF is placed before its source goes.
  ASSERT_TRUE(WaitFor(
      [&] {
        return Exists(home + "/out/after.pdf") && Exists(home + "/out/sub/note.txt.p7s") &&
               !Exists(home + "/in/after.pdf");
      },
      std::chrono::seconds(60)))
      << first.Stdout();
  EXPECT_TRUE(PdfsigValid(home + "/out/before.pdf"));
  EXPECT_TRUE(PdfsigValid(home + "/out/after.pdf"));
  EXPECT_TRUE(std::filesystem::is_empty(home + "/error")) << first.Stdout();
  EXPECT_FALSE(Exists(home + "/in/after.pdf"));

  first.Signal(SIGTERM);
  ASSERT_TRUE(first.WaitForExit(std::chrono::seconds(60)));
  EXPECT_TRUE(WIFEXITED(first.status()) && WEXITSTATUS(first.status()) == 0) << first.Stderr();
}

TEST(DaemonHomeRules, AtUmask000NothingItCreatesIsWritableByOthers) {
  toltest::TempDir dir("tol-umask");
  const std::string home = dir.file("home");
  MakeDemoHome(home);
  const std::string tmp = dir.file("tmp");
  ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
  Daemon daemon(home);
  Daemon::Options options;
  options.umask = 0;
  options.tmpdir = tmp;
  // From the home, beside its log4cxx.properties (read only as --logging
  // names it).
  options.workdir = home;
  daemon.Start(options);
  ASSERT_TRUE(daemon.WaitForStdout(kSessionOpen, std::chrono::seconds(60))) << daemon.Stdout() << daemon.Stderr();

  Put(home + "/in/sub/deeper/invoice.pdf", SmallPdf());
  Put(home + "/in/note.txt", "a note\n");
  Put(home + "/in/broken.pdf", "%PDF-1.4\nthis is no PDF at all\n");
  ASSERT_TRUE(WaitFor(
      [&] {
        return Exists(home + "/out/sub/deeper/invoice.pdf") && Exists(home + "/out/note.txt.p7s") &&
               Exists(home + "/error/broken.pdf");
      },
      std::chrono::seconds(60)))
      << daemon.Stdout();
  daemon.Signal(SIGTERM);
  ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
  EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == 0) << daemon.Stderr();

  // Everything in the home: outputs, backups, the error tree, the folders
  // made for them, event and diagnostic logs, the lock file.
  std::vector<std::string> open;
  int logs = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    struct stat info;
    ASSERT_EQ(0, lstat(entry.path().c_str(), &info));
    if ((info.st_mode & S_IWOTH) != 0 && !S_ISLNK(info.st_mode)) open.push_back(entry.path());
    if (entry.path().parent_path() == home + "/log") ++logs;
  }
  EXPECT_TRUE(open.empty()) << ::testing::PrintToString(open);
  EXPECT_GE(logs, 2);  // the day's event log and the diagnostic log
  EXPECT_TRUE(Exists(home + "/backup/sub/deeper/invoice.pdf"));
  // Secrets stay private.
  struct stat lock, config;
  ASSERT_EQ(0, stat((home + "/.tollomard.lock").c_str(), &lock));
  ASSERT_EQ(0, stat((home + "/config.xml").c_str(), &config));
  EXPECT_EQ(0u, lock.st_mode & 077);
  EXPECT_EQ(0u, config.st_mode & 077);
}
