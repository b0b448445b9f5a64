// tollomard's claim on its input tree: a depositor holding a lock on the
// input folder (the claim of old, which any reader could take) keeps no
// service from starting; an instance whose input folder lies inside
// another's input tree, or holds it, does not start, nor one of another
// service user on the same tree; a start without the shared claims folder
// says so.
#include <sys/stat.h>
#include <unistd.h>

#include "HotFolderTestSupport.h"
#include "config/entities/CConfiguration.h"
#include "config/entities/CFilestoreProperties.h"
#include "support/ChildProcess.h"

namespace hotfolder::daemonclaimtest {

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

// Two service users, root and toltest-svc, on one input folder. Without
// the shared claims folder the start says so, names the folder and how to
// make it, and signs. With the folder made as the README says, the second
// instance does not start although it runs as another user.
TEST(HotFolderDaemonClaim, InstancesOfTwoServiceUsersOnOneTree) {
  LocalUser service;
  if (!EnsureLocalUser("toltest-svc", "toltest-svc", "", &service))
    GTEST_SKIP() << "a second local user is needed (only root makes one)";
  toltest::TempDir place("tol-hfclaims");
  const std::string claims = place.file("claims");
  DaemonHome first("tol-hfusers1");
  DaemonHome second("tol-hfusers2");
  const std::string input = first.path() + "/in";
  first.environment.push_back("TOLLOMAR_CLAIMS_DIR=" + claims);
  first.Configure();
  second.user = service;
  second.environment.push_back("TOLLOMAR_CLAIMS_DIR=" + claims);
  second.Configure([&](Tollomar::Configuration::CConfiguration& config) {
    config.GetFilestoreProperties()->SetInputdir(W(input));
  });
  // The input folder is open to both users.
  chmod(first.path().c_str(), 0711);
  ASSERT_EQ(0, toltest::RunCommand("chown root:" + service.group + " " + toltest::ShellQuote(input) +
                                   " && chmod 2770 " + toltest::ShellQuote(input)));

  first.Start();
  ASSERT_TRUE(first.WaitUntilSigning(std::chrono::seconds(90))) << first.Stdout() << first.Stderr();
  const std::string missing =
      "[TOLCORE] ERROR 4 " + input + " The shared claims folder " + claims +
      " does not exist, so only instances of this service user are kept off the input "
      "directory " +
      input;
  EXPECT_NE(std::string::npos, first.Stdout().find(missing)) << first.Stdout();
  EXPECT_NE(std::string::npos, first.Stdout().find("install -d -m 2770 -g <group> " + claims))
      << first.Stdout();
  Put(first.In("a.txt"), "a document\n");
  EXPECT_TRUE(WaitFor([&] { return Exists(first.Out("a.txt.p7s")); }, std::chrono::seconds(60)))
      << first.Stdout();
  ASSERT_TRUE(first.Stop()) << first.Stderr();

  ASSERT_EQ(0, toltest::RunCommand("install -d -m 2770 -g " + service.group + " " + toltest::ShellQuote(claims)));
  chmod(place.path().c_str(), 0755);
  first.Start();
  ASSERT_TRUE(first.WaitUntilSigning(std::chrono::seconds(90))) << first.Stdout() << first.Stderr();
  second.Start();
  ASSERT_TRUE(WaitFor([&] { return !second.Running(); }, std::chrono::seconds(60))) << second.Stdout();
  EXPECT_EQ(1, second.ExitStatus());
  EXPECT_NE(std::string::npos, second.Stdout().find("[TOLCORE] ERROR 4 " + input +
                                                    " Another service instance already works on the input "
                                                    "directory " +
                                                    input))
      << second.Stdout();
  Put(first.In("b.txt"), "another document\n");
  EXPECT_TRUE(WaitFor([&] { return Exists(first.Out("b.txt.p7s")); }, std::chrono::seconds(60)))
      << first.Stdout();
  EXPECT_TRUE(first.Stop()) << first.Stderr();
  EXPECT_EQ(1u, Occurrences(first.Stdout(), "The shared claims folder"));
}

}  // namespace hotfolder::daemonclaimtest
