// tollomard's claim on its input tree: a depositor holding a lock on the
// input folder (the claim of old, which any reader could take) keeps no
// service from starting, and an instance whose input folder lies inside
// another's input tree, or holds it, does not start.
#include <sys/stat.h>
#include <unistd.h>

#include "HotFolderTestSupport.h"
#include "config/entities/CConfiguration.h"
#include "config/entities/CFilestoreProperties.h"
#include "support/ChildProcess.h"

using namespace hotfolder;

TEST(HotFolderDaemonClaim, ADepositorHoldingTheInputFolderKeepsNobodyFromStarting) {
  LocalUser depositor;
  if (!EnsureLocalUser("toltest-dep", "toltest-dep", "", &depositor))
    GTEST_SKIP() << "a second local user is needed (only root makes one)";
  DaemonHome home("tol-hfclaim");
  home.Configure();
  chmod(home.path().c_str(), 0755);
  // The depositor holds flock on in/ for as long as the test runs.
  toltest::ChildProcess holder;
  std::vector<std::string> argv = AsUser(depositor);
  for (const std::string& word : {std::string("/usr/bin/python3"), std::string("-c"),
                                  std::string("import fcntl, os, sys, time\n"
                                              "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                              "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                                              "time.sleep(300)\n"),
                                  home.In("")})
    argv.push_back(word);
  ASSERT_TRUE(holder.Start(argv, {}, home.path() + "/holder.out", home.path() + "/holder.err"));
  ASSERT_TRUE(WaitFor(
      [&] {
        return toltest::RunCommand("flock --nonblock --exclusive " + toltest::ShellQuote(home.In("")) +
                                   " true") != 0;
      },
      std::chrono::seconds(30)))
      << toltest::ReadFile(home.path() + "/holder.err");

  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stdout() << home.Stderr();
  Put(home.In("a.txt"), "a document\n");
  EXPECT_TRUE(WaitFor([&] { return Exists(home.Out("a.txt.p7s")); }, std::chrono::seconds(60)))
      << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();
  EXPECT_TRUE(holder.Running());
  holder.Kill();
}

// The claim covers the tree: an instance whose input folder lies inside
// the input tree of a running one, or holds it, ends with status 1 and an
// ERROR naming both folders; the running one goes on.
TEST(HotFolderDaemonClaim, NestedInputTreesDoNotBothRun) {
  struct Case {
    const char* name;
    bool secondInside;  // else the first's tree lies inside the second's
    std::string text;
  };
  const Case cases[] = {
      {"inside", true, "lies inside the input tree"},
      {"around", false, "holds the input tree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonHome first("tol-hfnest1");
    DaemonHome second("tol-hfnest2");
    // first: <first>/in, second: <first>/in/sub; or second: <second>/in,
    // first: <second>/in/sub.
    const std::string outer = (c.secondInside ? first : second).path() + "/in";
    const std::string inner = outer + "/sub";
    mkdir(inner.c_str(), 0755);
    const std::string firstInput = c.secondInside ? outer : inner;
    const std::string secondInput = c.secondInside ? inner : outer;
    first.Configure([&](Tollomar::Configuration::CConfiguration& config) {
      config.GetFilestoreProperties()->SetInputdir(W(firstInput));
    });
    second.Configure([&](Tollomar::Configuration::CConfiguration& config) {
      config.GetFilestoreProperties()->SetInputdir(W(secondInput));
    });
    first.Start();
    ASSERT_TRUE(first.WaitUntilSigning(std::chrono::seconds(90))) << first.Stderr();
    second.Start();
    ASSERT_TRUE(WaitFor([&] { return !second.Running(); }, std::chrono::seconds(60))) << second.Stdout();
    EXPECT_EQ(1, second.ExitStatus());
    const std::string refusal = "[TOLCORE] ERROR 4 " + secondInput + " The input directory " + secondInput +
                                " " + c.text + " " + firstInput + ", which another service instance works on";
    EXPECT_NE(std::string::npos, second.Stdout().find(refusal)) << second.Stdout();

    Put(firstInput + "/doc.txt", "a document\n");
    EXPECT_TRUE(WaitFor([&] { return Exists(first.Out("doc.txt.p7s")); }, std::chrono::seconds(60)))
        << first.Stdout();
    EXPECT_TRUE(first.Stop()) << first.Stderr();
  }
}
