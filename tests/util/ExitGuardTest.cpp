// What a test leaves to tests/support's exit guard is done when its process
// is killed: commands not cancelled run, and a PostgreSQL cluster of the
// process is stopped and its folder removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/ExitGuard.h"
#include "support/MissingSoftware.h"
#include "support/PostgresServer.h"
#include "support/TestSupport.h"

namespace {

// A forked child that runs `setUp`, writes what it returns to the parent
// and waits to be killed. Killed (SIGKILL) and reaped when it goes away.
class KilledChild {
 public:
  explicit KilledChild(const std::function<std::string()>& setUp) {
    int ends[2];
    if (pipe(ends) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ends[0]);
      const std::string said = setUp() + "\n";
      if (write(ends[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) _exit(1);
      for (;;) pause();
    }
    close(ends[1]);
    char buffer[4096];
    for (ssize_t n; pid_ > 0 && (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
      said_.append(buffer, static_cast<size_t>(n));
      if (said_.back() == '\n') break;
    }
    close(ends[0]);
    if (!said_.empty()) said_.pop_back();
  }
  ~KilledChild() { Kill(); }
  KilledChild(const KilledChild&) = delete;
  KilledChild& operator=(const KilledChild&) = delete;

  // What setUp returned ("" when the child ended before).
  const std::string& said() const { return said_; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string said_;
};

bool Running(long pid, const std::string& name) {
  std::string comm = toltest::ReadFile("/proc/" + std::to_string(pid) + "/comm");
  return comm == name + "\n";
}

// The process `pid` and its children.
std::vector<long> WithChildren(long pid) {
  std::vector<long> found{pid};
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = toltest::ReadFile(entry.path().string() + "/stat");
    // "pid (name) state ppid ...": the name may hold blanks, not ")".
    const size_t close = stat.rfind(')');
    char state = 0;
    long parent = 0;
    if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
        parent == pid)
      found.push_back(std::atol(entry.path().filename().c_str()));
  }
  return found;
}

}  // namespace

TEST(ExitGuard, RunsWhatIsLeftNewestFirstWhenTheProcessIsKilled) {
  toltest::TempDir dir("tol-guard");
  const std::string log = dir.file("log");
  KilledChild child([&] {
    toltest::ExitGuard::Add("echo first >>" + toltest::ShellQuote(log));
    toltest::ExitGuard::Cancel(toltest::ExitGuard::Add("echo cancelled >>" + toltest::ShellQuote(log)));
    toltest::ExitGuard::Add("echo second >>" + toltest::ShellQuote(log));
    return std::to_string(toltest::ExitGuard::WatcherPid());
  });
  ASSERT_GT(std::atol(child.said().c_str()), 0);
  // Nothing runs while the process lives.
  EXPECT_FALSE(toltest::PathExists(log));
  child.Kill();
  EXPECT_TRUE(toltest::WaitFor([&] { return toltest::ReadFile(log).find("first") != std::string::npos; },
                               std::chrono::seconds(120)));
  EXPECT_EQ("second\nfirst\n", toltest::ReadFile(log));
}

TEST(ExitGuard, StopsAndRemovesTheClusterOfAKilledProcess) {
  const std::string why = toltest::PostgresServer::Unavailable();
  if (!why.empty()) TOL_SKIP_MISSING_SOFTWARE(why);
  KilledChild child([] {
    // Left to the guard: the process is killed before the object ends.
    auto* server = new toltest::PostgresServer;
    std::string error;
    if (!server->Start(toltest::PostgresServer::Options(), &error)) return "failed: " + error;
    server->Freeze();  // a frozen server too
    const std::string sock = server->socketFolder();
    return sock.substr(0, sock.rfind('/'));
  });
  const std::string folder = child.said();
  ASSERT_EQ(0u, folder.find('/')) << folder;
  const long postmaster = std::atol(toltest::ReadFile(folder + "/data/postmaster.pid").c_str());
  ASSERT_TRUE(Running(postmaster, "postgres")) << postmaster;
  const std::vector<long> cluster = WithChildren(postmaster);
  child.Kill();
  EXPECT_TRUE(toltest::WaitFor(
      [&] {
        for (const long pid : cluster)
          if (Running(pid, "postgres")) return false;
        return !toltest::PathExists(folder);
      },
      std::chrono::seconds(120)));
}
