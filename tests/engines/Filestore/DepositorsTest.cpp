// tollomard run by a service user of its own, with documents deposited by
// another user, set up as the README says: one group for both, input
// folders of that group with the setgid bit, depositors writing with
// umask 002 or below a default ACL. What the service may not write is
// reported once and left alone until it changes.
#include <sys/stat.h>
#include <unistd.h>

#include "HotFolderTestSupport.h"

namespace hotfolder::depositorstest {

TEST(HotFolderDepositors, DocumentsOfAnotherUserAsTheReadmeSays) {
  LocalUser service, depositor;
  if (!EnsureLocalUser("toltest-svc", "toltest-svc", "toltest-docs", &service) ||
      !EnsureLocalUser("toltest-dep", "toltest-dep", "toltest-docs", &depositor))
    GTEST_SKIP() << "local users are needed (only root makes them)";
  DaemonHome home("tol-hfdepositors");
  home.user = service;
  home.Configure();
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stdout() << home.Stderr();
  // The README's set-up: the input folder, and below it one with a
  // default ACL instead of the depositor's umask.
  const std::string in = toltest::ShellQuote(home.In(""));
  const std::string owners = service.name + ":" + toltest::LocalName("toltest-docs");
  std::string output;
  ASSERT_EQ(0, toltest::RunCommand("cd " + in + " && chown " + owners + " . && chmod 2770 . && mkdir acl && chown " +
                                       owners + " acl && chmod 2770 acl && setfacl -d -m g:" +
                                       toltest::LocalName("toltest-docs") + ":rwX acl 2>&1",
                                   &output))
      << output;

  // Written as the README says: signed.
  ASSERT_EQ(0, RunAs(depositor,
                     "cd " + in +
                         " && umask 002 && echo shared > shared.txt && mkdir team && "
                         "echo deep > team/deep.txt && umask 022 && echo acl > acl/acl.txt",
                     &output))
      << output;
  // Not so: a file only its owner may write, and a folder only its owner
  // may write.
  ASSERT_EQ(0, RunAs(depositor,
                     "cd " + in +
                         " && umask 022 && echo private > private.txt && mkdir closed && "
                         "umask 002 && echo inner > closed/inner.txt",
                     &output))
      << output;
  const auto limit = std::chrono::seconds(60);
  ASSERT_TRUE(WaitFor(
      [&] {
        return Exists(home.Out("shared.txt.p7s")) && Exists(home.Out("team/deep.txt.p7s")) &&
               Exists(home.Out("acl/acl.txt.p7s"));
      },
      limit))
      << home.Stdout();
  const std::string fileWarning = " The service may not read and write this file";
  const std::string folderWarning = " The service may not write the folder of this file";
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string log = home.Stdout();
        return Occurrences(log, home.In("private.txt") + fileWarning) == 1 &&
               Occurrences(log, home.In("closed/inner.txt") + folderWarning) == 1;
      },
      limit))
      << home.Stdout();
  // Two more documents, one after the other: passes went by meanwhile.
  for (const char* later : {"later1.txt", "later2.txt"}) {
    ASSERT_EQ(0, RunAs(depositor, "cd " + in + " && umask 002 && echo later > " + later));
    ASSERT_TRUE(WaitFor([&] { return Exists(home.Out(std::string(later) + ".p7s")); }, limit))
        << home.Stdout();
  }
  std::string log = home.Stdout();
  EXPECT_EQ(1u, Occurrences(log, fileWarning));
  EXPECT_EQ(1u, Occurrences(log, folderWarning));
  EXPECT_EQ(0u, Occurrences(log, "locked by another application"));
  // No batch held a document it could not take.
  EXPECT_EQ(Occurrences(log, "Statistics: "), Occurrences(log, "0  skipped or ignored documents."));
  EXPECT_TRUE(Exists(home.In("private.txt")));
  EXPECT_TRUE(Exists(home.In("closed/inner.txt")));

  // Put right by the depositor: signed.
  ASSERT_EQ(0, RunAs(depositor, "cd " + in + " && chmod g+w private.txt closed"));
  EXPECT_TRUE(WaitFor(
      [&] { return Exists(home.Out("private.txt.p7s")) && Exists(home.Out("closed/inner.txt.p7s")); }, limit))
      << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();
  for (const char* document :
       {"shared.txt", "team/deep.txt", "acl/acl.txt", "private.txt", "closed/inner.txt"}) {
    EXPECT_FALSE(Exists(home.In(document))) << document;
    EXPECT_TRUE(CmsValid(home.Out(std::string(document) + ".p7s"), home.Out(document), &output)) << output;
  }
}

}  // namespace hotfolder::depositorstest
