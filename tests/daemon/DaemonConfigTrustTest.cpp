// Which configuration file tollomard uses: only one that nobody but the
// service user and root may change, checked on what is read, at start and
// at the reload before a session start; a reload that is refused, or whose
// start fails, leaves the configuration in force as it was. The key file
// of stored passwords is read under the same rule.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DaemonTestSupport.h"
#include "config/entities/CConfiguration.h"
#include "peers/TestPki.h"
#include "support/LocalUsers.h"
#include "support/LoopbackListener.h"
#include "support/MissingSoftware.h"
#include "support/TestSupport.h"

using daemontest::Daemon;
using daemontest::WriteTestConfiguration;
using Tollomar::Configuration::CConfiguration;
using Tollomar::Configuration::RemoteConnUser;

namespace {

// Runs a real tollomard on homes built in temporary folders and judges it by its exit status, its
// output and the files it leaves. A test writes the configuration, then changes owners, modes,
// links or ACLs, and only then starts the daemon, because the rights are examined when it reads.
// Where the question is whether it starts at all, StartAndStop does the run; other tests wait for
// an event's text on standard output and then send SIGTERM. The last test keeps one daemon running
// and talks to its command port through CommandClient. Tests that give files to other users are
// skipped without root.
const char kDepositor[] = "toltrust-dep";
const char kDocs[] = "toltrust-docs";  // the depositors' group
const char kSolo[] = "toltrust-solo";  // a group nobody is in

// The refusals name users and groups by number, so the expected texts need the decimal id and not
// the account's name.
std::string Id(unsigned long id) { return std::to_string(id); }

// The shell's own lookup answers by its exit status, so setfacl is not run to find out.
bool HaveSetfacl() { return toltest::RunCommand("command -v setfacl >/dev/null 2>&1") == 0; }

// A failed ASSERT leaves only this function: the layout that called it goes on, and the test is
// marked as failed with the command and its output.
void Shell(const std::string& command) {
  std::string output;
  ASSERT_EQ(0, toltest::RunCommand(command + " 2>&1", &output)) << command << ": " << output;
}

// The FATAL line of a refused configuration.
std::string Fatal(const std::string& config, const std::string& why) {
  // The reason goes inside the outer brackets and may hold brackets itself, as in "(every user may
  // write it (mode 0777))". The path has to be the one the daemon was given, not the one a link
  // leads to.
  return "FATAL The configuration file " + config +
         " is not used: users other than the service user may change it (" + why + ").";
}

// Starts tollomard on `home` and ends it again: true when it started, false
// when it ended by itself (its exit status then in `status`).
bool StartAndStop(Daemon& daemon, int* status) {
  daemon.Start();
  const bool started = daemon.WaitUntilStarted(std::chrono::seconds(60));
  // A daemon that did not start gets no signal: it has to end by itself, or the wait below fails.
  if (started) daemon.Signal(SIGTERM);
  // The status is taken after this wait, in both outcomes. EXPECT is used because ASSERT cannot
  // return from a function with a result.
  EXPECT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
  *status = daemon.status();
  return started;
}

}  // namespace

// Each layout of the file, its folders and links either starts the daemon
// or ends the start with the FATAL line that says why, reading and writing
// nothing.
TEST(DaemonConfigTrust, EachLayoutIsRefusedOrStarted) {
  toltest::LocalUser depositor;
  // The depositor is made with kDocs as its group, so a right given to that group reaches a user
  // other than the service's. kSolo is made without a member.
  if (!toltest::EnsureLocalUser(kDepositor, kDocs, "", &depositor) || !toltest::EnsureLocalGroup(kSolo))
    GTEST_SKIP() << "needs root to make a depositor and groups";
  // The id is turned into text at once, since getpwnam returns static storage that a later call
  // may overwrite.
  const std::string dep = Id(getpwnam(toltest::LocalName(kDepositor).c_str())->pw_uid);
  const std::string docs = Id(getgrnam(toltest::LocalName(kDocs).c_str())->gr_gid);
  // Asked once before the table, so that the missing program is reported one time and the loop
  // only skips the rows that need it.
  const bool acl = HaveSetfacl();
  if (!acl)
    toltest::MissingSoftware("setfacl (package acl) not installed: the layouts with ACLs are left out");
  // `top` holds `home`, the service home with config.xml (root's, 0600);
  // `layout` changes them, `why` is the refusal (empty: it starts).
  struct Case {
    const char* name;
    // The paths are arguments because each row gets its own temporary folder, made after this
    // table is built.
    std::function<void(const std::string& top, const std::string& home)> layout;
    // A function for the same reason: most refusals quote a path of the row's own folder.
    std::function<std::string(const std::string& top, const std::string& home)> why;
    bool needsAcl;
  };
  auto starts = [](const std::string&, const std::string&) { return std::string(); };
  // Accepted and refused rows come in near pairs that differ in one point. Mode 0660 is accepted
  // with a group that has no members and refused with the depositors' group; an ACL entry for
  // writing is accepted when masked and refused when in effect; a sticky folder is accepted above
  // the home and refused as the folder of a missing file.
  const Case cases[] = {
      {"the README's home: 0600 in a home the depositors' group may pass",
       [&](const std::string&, const std::string& home) { Shell("chgrp " + toltest::LocalName(kDocs) + " " + home + " && chmod 0710 " + home); },
       starts, false},
      {"a root link to a root file in another root folder",
       [](const std::string& top, const std::string& home) {
         // The relative target is resolved from the link's own folder: home/../etc/tollomar.xml is
         // the file in top/etc. Its mode 0644 lets everybody read it, which is no ground for
         // refusal.
         Shell("mkdir -m 0755 " + top + "/etc && mv " + home + "/config.xml " + top + "/etc/tollomar.xml && chmod 0644 " +
             top + "/etc/tollomar.xml && ln -s ../etc/tollomar.xml " + home + "/config.xml");
       },
       starts, false},
      {"a root link through a root link to a folder",
       [](const std::string& top, const std::string& home) {
         // Two links are followed here: config.xml leads to top/conf/tollomar.xml, and conf itself
         // leads to top/etc. Every folder and link on the way is root's.
         Shell("mkdir -m 0755 " + top + "/etc && mv " + home + "/config.xml " + top + "/etc/tollomar.xml && ln -s " + top +
             "/etc " + top + "/conf && ln -s " + top + "/conf/tollomar.xml " + home + "/config.xml");
       },
       starts, false},
      {"below a folder all may write with the sticky bit",
       [](const std::string& top, const std::string&) { Shell("chmod 1777 " + top); }, starts, false},
      {"the file's group has no member but the service user",
       [](const std::string&, const std::string& home) {
         // The mode alone would look like the refused row with kDocs; what decides is who belongs
         // to the group.
         Shell("chgrp " + toltest::LocalName(kSolo) + " " + home + "/config.xml && chmod 0660 " + home + "/config.xml");
       },
       starts, false},
      {"an ACL entry whose write the mask takes away",
       [](const std::string&, const std::string& home) {
         // The mask limits the named entry: rw with a mask of r leaves r, so the depositor cannot
         // write although the entry says so.
         Shell("setfacl -m u:" + toltest::LocalName(kDepositor) + ":rw,m::r " + home + "/config.xml");
       },
       starts, true},
      {"the depositors' group may write the file",
       [](const std::string&, const std::string& home) {
         // The same mode as in the row with kSolo, but this group has the depositor in it.
         Shell("chgrp " + toltest::LocalName(kDocs) + " " + home + "/config.xml && chmod 0660 " + home + "/config.xml");
       },
       [&](const std::string&, const std::string&) { return "the members of group " + docs + " may write it (mode 0660)"; },
       false},
      {"a home the depositors' group may write, as in/ is made",
       [](const std::string&, const std::string& home) {
         // The file itself stays root's with 0600. Whoever may write the folder can still rename
         // it away and put another in its place, so the folder counts as well.
         Shell("chgrp " + toltest::LocalName(kDocs) + " " + home + " && chmod 2770 " + home);
       },
       [&](const std::string&, const std::string& home) {
         // The mode is given with its leading digit, here the set-group-ID bit of 2770.
         return "its folder " + home + ": the members of group " + docs + " may write it (mode 2770)";
       },
       false},
      {"a link chain through a folder all may write",
       [](const std::string& top, const std::string& home) {
         // config.xml leads to ww/mid.xml, which leads back to home/real.xml. Both ends are in the
         // home and root's, so a look at the first link and the last file alone would miss the
         // folder between them, where anyone can exchange mid.xml.
         Shell("mkdir -m 0777 " + top + "/ww && chmod 0777 " + top + "/ww && mv " + home + "/config.xml " + home +
             "/real.xml && ln -s " + home + "/real.xml " + top + "/ww/mid.xml && ln -s " + top + "/ww/mid.xml " + home +
             "/config.xml");
       },
       [](const std::string& top, const std::string&) {
         return "its folder " + top + "/ww: every user may write it (mode 0777)";
       },
       false},
      {"a folder link into a depositor's folder",
       [](const std::string& top, const std::string& home) {
         // The path goes from config.xml to conf/config.xml, and conf leads to top/dep. The file
         // is still root's and the folder's mode is 0755, but the owner of a folder can replace
         // what is in it.
         Shell("mkdir -m 0755 " + top + "/dep && mv " + home + "/config.xml " + top + "/dep/ && chown " + toltest::LocalName(kDepositor) + " " +
             top + "/dep && ln -s " + top + "/dep " + home + "/conf && ln -s conf/config.xml " + home + "/config.xml");
       },
       [&](const std::string& top, const std::string&) { return "its folder " + top + "/dep: it belongs to user " + dep; },
       false},
      {"a depositor's link in a sticky folder all may write",
       [](const std::string& top, const std::string& home) {
         // The -h gives the depositor the link and not the file behind it; without it real.xml
         // would change its owner and the refusal would name that file. The sticky bit keeps
         // others from replacing the link, but not its owner.
         Shell("mkdir -m 1777 " + top + "/pub && chmod 1777 " + top + "/pub && mv " + home + "/config.xml " + home +
             "/real.xml && ln -s " + home + "/real.xml " + top + "/pub/cfg && chown -h " + toltest::LocalName(kDepositor) + " " + top +
             "/pub/cfg && ln -s " + top + "/pub/cfg " + home + "/config.xml");
       },
       [&](const std::string& top, const std::string&) { return "the link " + top + "/pub/cfg: it belongs to user " + dep; },
       false},
      {"an ACL entry lets the depositor write the file",
       [](const std::string&, const std::string& home) {
         // Without a mask in the command setfacl widens the mask to cover the new entry, so here
         // the write is in effect, unlike in the row with m::r.
         Shell("setfacl -m u:" + toltest::LocalName(kDepositor) + ":rw " + home + "/config.xml");
       },
       [&](const std::string&, const std::string&) { return "its ACL lets user " + dep + " write it"; }, true},
      {"an ACL entry lets the depositor write its folder",
       [](const std::string&, const std::string& home) {
         // Write and search rights on the folder are enough to exchange the file, whose own rights
         // are untouched.
         Shell("setfacl -m u:" + toltest::LocalName(kDepositor) + ":rwx " + home);
       },
       [&](const std::string&, const std::string& home) {
         return "its folder " + home + ": its ACL lets user " + dep + " write it";
       },
       true},
      {"an ACL entry lets the depositors' group write the file",
       [](const std::string&, const std::string& home) {
         // A named group is judged like the owning group: it has members other than the service
         // user.
         Shell("setfacl -m g:" + toltest::LocalName(kDocs) + ":rw " + home + "/config.xml");
       },
       [&](const std::string&, const std::string&) { return "its ACL lets the members of group " + docs + " write it"; },
       true},
      {"no file, in a folder all may write",
       [](const std::string&, const std::string& home) { Shell("rm " + home + "/config.xml && chmod 0777 " + home); },
       [](const std::string&, const std::string& home) {
         // With no file to examine, the folder alone decides: others could put a configuration
         // there.
         return "its folder " + home + ": every user may write it (mode 0777)";
       },
       false},
      {"no file, in a sticky folder all may write",
       [](const std::string&, const std::string& home) { Shell("rm " + home + "/config.xml && chmod 1777 " + home); },
       [](const std::string&, const std::string& home) {
         // The sticky bit stops users from removing or renaming the files of others, not from
         // making a new one. It therefore does not help while config.xml is missing.
         return "its folder " + home + ": every user may write it (mode 1777)";
       },
       false},
  };
  for (const Case& c : cases) {
    if (c.needsAcl && !acl) continue;
    SCOPED_TRACE(c.name);
    toltest::TempDir top("tol-trust");
    // Gives the outermost folder a known mode that only its owner can write, so that a refusal
    // comes from what the row itself changes.
    ASSERT_EQ(0, chmod(top.path().c_str(), 0755));
    const std::string home = top.path() + "/home";
    ASSERT_EQ(0, mkdir(home.c_str(), 0755));
    WriteTestConfiguration(home);
    // Comes after the configuration is written, since most layouts move, link or remove that file.
    c.layout(top.path(), home);
    const std::string config = home + "/config.xml";
    // State and content are taken after the layout and before the start. In the two rows without a
    // file this is false, and the later comparison then shows that the daemon made none.
    const bool existed = toltest::PathExists(config);
    const std::string before = toltest::ReadFile(config);
    Daemon daemon(home);
    int status = 0;
    const bool started = StartAndStop(daemon, &status);
    const std::string why = c.why(top.path(), home);
    // An accepted layout has to end with status 0 after SIGTERM as well, not just start.
    if (why.empty()) {
      EXPECT_TRUE(started) << daemon.Stderr();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << daemon.Stderr();
      continue;
    }
    EXPECT_FALSE(started) << "started on it";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_FAILURE) << status;
    // The added line end shows that nothing follows the closing full stop.
    EXPECT_NE(std::string::npos, daemon.Stderr().find(Fatal(config, why) + "\n")) << daemon.Stderr();
    // The refusal comes so early that not one line has gone to the syslog.
    EXPECT_EQ("", daemon.Syslog());
    // Nothing read is used, nothing written or set aside.
    EXPECT_EQ(existed, toltest::PathExists(config));
    EXPECT_EQ(before, toltest::ReadFile(config));
    std::string listing;
    // With -a names that begin with a dot are listed too, so a copy set aside under a hidden name
    // would also be found.
    toltest::RunCommand("ls -a " + toltest::ShellQuote(home), &listing);
    EXPECT_EQ(std::string::npos, listing.find("broken")) << listing;
  }
}

// The file is checked on the descriptor it is read from: while a link of
// the home flips between the service's file and a depositor's, every start
// either reads the service's file or is refused.
TEST(DaemonConfigTrust, AFlippingLinkNeverGetsTheDepositorsFileRead) {
  toltest::LocalUser depositor;
  if (!toltest::EnsureLocalUser(kDepositor, kDocs, "", &depositor)) GTEST_SKIP() << "needs root to make a depositor";
  toltest::TempDir top("tol-trust");
  ASSERT_EQ(0, chmod(top.path().c_str(), 0755));
  const std::string home = top.path() + "/home";
  const std::string other = top.path() + "/other";
  ASSERT_EQ(0, mkdir(home.c_str(), 0755));
  ASSERT_EQ(0, mkdir(other.c_str(), 0755));
  // The two files name different PKCS#12 files, which the start-up
  // reports.
  WriteTestConfiguration(other, [&](CConfiguration& config) {
    // The %d in both names has to come out unchanged, which shows that a path is printed as data
    // and not used as a format.
    config.GetPKCS12ModuleDescriptor()->SetFilename(wxString::FromUTF8(other + "/depositors%d.p12"));
  });
  WriteTestConfiguration(home, [&](CConfiguration& config) {
    config.GetPKCS12ModuleDescriptor()->SetFilename(wxString::FromUTF8(home + "/services%d.p12"));
  });
  // Both files get other names, because config.xml itself is to be the link that flips.
  const std::string ours = home + "/ours.xml";
  const std::string theirs = other + "/theirs.xml";
  ASSERT_EQ(0, rename((home + "/config.xml").c_str(), ours.c_str()));
  ASSERT_EQ(0, rename((other + "/config.xml").c_str(), theirs.c_str()));
  // Only the file changes its owner; its folder stays root's. The refusal can therefore name the
  // file itself as the reason.
  ASSERT_EQ(0, chown(theirs.c_str(), getpwnam(toltest::LocalName(kDepositor).c_str())->pw_uid, 0));

  // Set by this thread and read by the flipper, hence atomic. While the flipper runs, the loop
  // below uses only EXPECT: an early return would destroy a thread not yet joined and end the
  // whole test program.
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    const std::string config = home + "/config.xml";
    const std::string next = home + "/.config-next";
    for (long n = 0; !stop; ++n) {
      // symlink does not replace an existing name, so what a failed round left behind is removed
      // first.
      unlink(next.c_str());
      // Even rounds lead to the service's file, odd ones to the depositor's. The rename replaces
      // config.xml in one step, so from the first one on a daemon finds one link or the other and
      // no gap between them.
      if (symlink(n % 2 == 0 ? ours.c_str() : theirs.c_str(), next.c_str()) == 0) rename(next.c_str(), config.c_str());
    }
  });
  // How the six runs divide depends on timing, so the counts are printed and not checked.
  int started = 0, refused = 0;
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    Daemon daemon(home, std::to_string(run));
    int status = 0;
    if (StartAndStop(daemon, &status)) {
      ++started;
      // A start is right only with the service's file: its PKCS#12 name has to appear and the
      // depositor's must not. A check made on the path before opening it could pass on one file
      // and read the other.
      EXPECT_NE(std::string::npos, daemon.Stdout().find("services%d.p12")) << daemon.Stdout();
      EXPECT_EQ(std::string::npos, daemon.Stdout().find("depositors%d.p12")) << daemon.Stdout();
    } else {
      ++refused;
      // The refusal names the file behind the link, with its owner, and not config.xml alone.
      EXPECT_NE(std::string::npos,
                daemon.Stderr().find("(the file it leads to, " + theirs + ": it belongs to user " +
                                     Id(getpwnam(toltest::LocalName(kDepositor).c_str())->pw_uid) + ")"))
          << daemon.Stderr();
    }
  }
  // Has to come before the join, which would otherwise wait for a loop that does not end.
  stop = true;
  flipper.join();
  std::printf("flipping link: %d starts on the service's file, %d refused\n", started, refused);
}

// The key file of the stored passwords is read under the same rule: one
// every user may write is not used, and the event on the PKCS#12 password
// says why.
TEST(DaemonConfigTrust, AKeyFileOthersMayChangeIsNotUsed) {
  const toltest::TestPki& pki = toltest::TestPki::Get();
  // The same key with two modes, so that the mode alone decides whether the password can be
  // decoded.
  const struct {
    mode_t mode;
    const char* said;  // null: the password decodes
  } cases[] = {{0600, nullptr}, {0666, "every user may write it (mode 0666)"}};
  for (const auto& c : cases) {
    // The mode is printed in decimal in a failure: 0600 shows as 384 and 0666 as 438.
    SCOPED_TRACE(c.mode);
    toltest::TempDir dir("tol-trust");
    WriteTestConfiguration(dir.path(), [&](CConfiguration& config) {
      config.GetPKCS12ModuleDescriptor()->SetFilename(wxString::FromUTF8(pki.p12()));
      config.GetPKCS12ModuleDescriptor()->SetPassword(wxString::FromUTF8(pki.p12Password()));
    });
    // The key the password was stored with, as the service's own.
    const std::string key = dir.path() + "/.tollomar.key";
    // A copy, so that the change of mode does not touch the key the other tests use.
    // TOLLOMAR_KEYFILE has to be set for the test process too.
    toltest::WriteFile(key, toltest::ReadFile(std::getenv("TOLLOMAR_KEYFILE")));
    ASSERT_EQ(0, chmod(key.c_str(), c.mode));
    Daemon daemon(dir.path());
    Daemon::Options options;
    options.env = {"TOLLOMAR_KEYFILE=" + key};
    daemon.Start(options);
    // Either text is an event of a running daemon: a refused key file does not end the start as a
    // refused configuration does. That is why both cases wait on standard output and then stop the
    // daemon.
    const std::string expected =
        c.said == nullptr ? std::string("can be used!")
                          : "cannot be decoded: the key file " + key +
                                " is not used: users other than the service user may change it (" + c.said + ")";
    // EXPECT and not ASSERT, so that the daemon is still told to stop when the text does not come.
    EXPECT_TRUE(daemon.WaitForStdout(expected, std::chrono::seconds(60))) << daemon.Stdout() << daemon.Stderr();
    daemon.Signal(SIGTERM);
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
  }
}

// The PKCS#12 signer the configuration names is read under the same rule:
// one that others may change (as a depositor's file put in its place in a
// folder all may write) is not used, and the event says why.
TEST(DaemonConfigTrust, APkcs12FileOthersMayChangeIsNotUsed) {
  const toltest::TestPki& pki = toltest::TestPki::Get();
  // The second row has a sticky folder and a foreign file, and the owner is the reason given. The
  // third has root's own file, and the folder is the reason.
  const struct {
    mode_t folderMode;
    uid_t owner;
    const char* said;  // null: it can be used; %D the folder
  } cases[] = {{0700, 0, nullptr},
               {01777, 65534, "it belongs to user 65534"},
               {0777, 0, "its folder %D: every user may write it (mode 0777)"}};
  // Giving a file away needs root. A bare number is enough for chown, so no account has to be
  // made.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folderMode);
    toltest::TempDir dir("tol-trust");
    const std::string folder = dir.path() + "/signer";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string p12 = folder + "/signer.p12";
    // A copy of the shared signer, whose owner and folder can be changed without disturbing other
    // tests.
    toltest::WriteFile(p12, toltest::ReadFile(pki.p12()));
    ASSERT_EQ(0, chown(p12.c_str(), c.owner, 0));
    ASSERT_EQ(0, chmod(p12.c_str(), 0600));
    // Set with chmod because the mode given to mkdir is cut by the umask: with 022, 0777 would
    // become 0755 and the folder would not be writable for all. It comes last, when the file is in
    // place.
    ASSERT_EQ(0, chmod(folder.c_str(), c.folderMode));
    WriteTestConfiguration(dir.path(), [&](CConfiguration& config) {
      config.GetPKCS12ModuleDescriptor()->SetFilename(wxString::FromUTF8(p12));
      config.GetPKCS12ModuleDescriptor()->SetPassword(wxString::FromUTF8(pki.p12Password()));
    });
    const std::string key = dir.path() + "/.tollomar.key";
    toltest::WriteFile(key, toltest::ReadFile(std::getenv("TOLLOMAR_KEYFILE")));
    // The key keeps to the rule in each row, so that a failure can only come from the PKCS#12 file
    // and not from its password.
    ASSERT_EQ(0, chmod(key.c_str(), 0600));
    Daemon daemon(dir.path());
    Daemon::Options options;
    options.env = {"TOLLOMAR_KEYFILE=" + key};
    daemon.Start(options);
    std::string expected = "can be used!";
    if (c.said != nullptr) {
      std::string why = c.said;
      const size_t at = why.find("%D");
      // A reason without the placeholder is left as it is. With the folder /t/signer the other
      // becomes "its folder /t/signer: every user may write it (mode 0777)".
      if (at != std::string::npos) why.replace(at, 2, folder);
      expected = "the PKCS#12 file " + p12 + " is not used: users other than the service user may change it (" +
                 why + ")";
    }
    EXPECT_TRUE(daemon.WaitForStdout(expected, std::chrono::seconds(60))) << daemon.Stdout() << daemon.Stderr();
    // Looked at once the refusal has appeared: the same file must not have been reported as usable
    // before it.
    if (c.said != nullptr) EXPECT_EQ(std::string::npos, daemon.Stdout().find("can be used!"));
    daemon.Signal(SIGTERM);
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
  }
}

// So is each file of the CA folder: one that others may change makes the
// folder untrusted, and an event names the folder, the file and why, as
// for the PKCS#12 file: that of the session that does not start when the
// chain is to be built from it, one at the start when it only gives the
// issuers of validation data.
TEST(DaemonConfigTrust, ACaFolderOthersMayChangeIsNamedInTheEvent) {
  const toltest::TestPki& pki = toltest::TestPki::Get();
  // The chain rows and the issuer rows use the same faults of the folder. What differs is the
  // outcome: without its chain the session does not start, without issuers it does.
  const struct {
    bool chain;  // the chain is added to signatures
    mode_t folderMode;
    // The owner of ca.pem; the folder itself is not given away.
    uid_t owner;
    const char* said;  // null: the folder is used; %D the folder
  } cases[] = {{true, 0700, 0, nullptr},
               {true, 0700, 65534, "it belongs to user 65534"},
               {true, 0777, 0, "its folder %D: every user may write it (mode 0777)"},
               {false, 0700, 0, nullptr},
               {false, 0700, 65534, "it belongs to user 65534"}};
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const char kBuilt[] = "The certificate chain for the signature certificate was successfully set up.";
  // Waited for in the issuer rows, where the session has to open whether the folder is used or
  // not.
  const char kOpened[] = "The secure signature session was successfully opened.";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chain ? "chain: " : "issuers: ") +
                 (c.said == nullptr ? "the service's own folder" : c.said));
    toltest::TempDir dir("tol-trust");
    const std::string folder = dir.path() + "/ca";
    const std::string caFile = folder + "/ca.pem";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    toltest::WriteFile(caFile, toltest::ReadFile(pki.ca().cert));
    ASSERT_EQ(0, chown(caFile.c_str(), c.owner, 0));
    ASSERT_EQ(0, chmod(caFile.c_str(), 0644));
    // The folder is opened up only after its file is in place with its final owner and mode.
    ASSERT_EQ(0, chmod(folder.c_str(), c.folderMode));
    // The session needs its hot folders to start; without them it would fail for another reason
    // than the one tested.
    for (const char* name : {"in", "out", "error", "backup"})
      ASSERT_EQ(0, mkdir(dir.file(name).c_str(), 0700));
    WriteTestConfiguration(dir.path(), [&](CConfiguration& config) {
      config.GetPKCS12ModuleDescriptor()->SetFilename(wxString::FromUTF8(pki.p12()));
      config.GetPKCS12ModuleDescriptor()->SetPassword(wxString::FromUTF8(pki.p12Password()));
      // The session then starts with the daemon, and no command has to be sent to bring about the
      // event.
      config.SetAutostart(true);
      config.SetAutostartCertificateSearchStrategy(4);
      config.GetSignatureMode()->SetAddCertChainToSignature(c.chain);
      config.GetSignatureMode()->SetSSLCAPath(wxString::FromUTF8(folder));
      CFilestoreProperties* hotFolder = config.GetFilestoreProperties();
      hotFolder->SetInputdir(wxString::FromUTF8(dir.file("in")));
      hotFolder->SetOutputdir(wxString::FromUTF8(dir.file("out")));
      hotFolder->SetErrordir(wxString::FromUTF8(dir.file("error")));
      hotFolder->SetBackupdir(wxString::FromUTF8(dir.file("backup")));
    });
    const std::string key = dir.path() + "/.tollomar.key";
    toltest::WriteFile(key, toltest::ReadFile(std::getenv("TOLLOMAR_KEYFILE")));
    ASSERT_EQ(0, chmod(key.c_str(), 0600));
    Daemon daemon(dir.path());
    Daemon::Options options;
    options.env = {"TOLLOMAR_KEYFILE=" + key};
    daemon.Start(options);
    std::string expected = c.chain ? kBuilt : kOpened;
    if (c.said != nullptr) {
      std::string why = c.said;
      const size_t at = why.find("%D");
      if (at != std::string::npos) why.replace(at, 2, folder);
      // The sentence names ca.pem even when the folder is at fault; the folder then appears in the
      // brackets, as in "may change /t/ca/ca.pem (its folder /t/ca: every user may write it (mode
      // 0777))".
      const std::string notUsed = "the CA folder " + folder +
                                  " is not used: users other than the service user may change " + caFile +
                                  " (" + why + ")";
      // The chain event puts the reason in brackets, the issuer event puts it after a colon; the
      // reason itself is the same text.
      expected =
          c.chain ? "The certificate chain of the signature certificate could not be built (" + notUsed + ")."
                  : "No issuer of validation data is taken from the CA folder: " + notUsed + ".";
    }
    EXPECT_TRUE(daemon.WaitForStdout(expected, std::chrono::seconds(60)))
        << daemon.Stdout() << daemon.Stderr();
    // Only for the chain: the issuer rows do not ask for one, so its absence would show nothing
    // there.
    if (c.said != nullptr && c.chain) {
      EXPECT_EQ(std::string::npos, daemon.Stdout().find(kBuilt));
    }
    // A refused folder costs these rows the issuers only, so the session has to open all the same.
    if (!c.chain) {
      EXPECT_TRUE(daemon.WaitForStdout(kOpened, std::chrono::seconds(60))) << daemon.Stdout();
    }
    daemon.Signal(SIGTERM);
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
  }
}

// The logging settings name the files the appenders write over: a file
// others may change ends the start like the configuration, before an
// appender opens anything; the service's own file is used.
TEST(DaemonConfigTrust, LoggingSettingsOthersMayChangeEndTheStart) {
  // Others may read the settings with 0644, which is accepted; the write bit for everybody in 0666
  // is what ends the start.
  for (const mode_t mode : {mode_t(0644), mode_t(0666)}) {
    SCOPED_TRACE(mode);
    toltest::TempDir dir("tol-trust");
    WriteTestConfiguration(dir.path());
    const std::string settings = dir.path() + "/log4cxx.properties";
    // What a depositor would write: an appender that truncates a file of
    // the service.
    const std::string victim = dir.path() + "/victim";
    toltest::WriteFile(victim, "kept");
    // Replaces the settings WriteTestConfiguration wrote. With Append=false the appender empties
    // the victim as soon as it opens it, so the victim's content shows whether the settings were
    // applied, even if no line is logged.
    toltest::WriteFile(settings, "log4j.rootLogger=INFO, f\n"
                                 "log4j.appender.f=org.apache.log4j.FileAppender\n"
                                 "log4j.appender.f.File=" + victim + "\n"
                                 "log4j.appender.f.Append=false\n"
                                 "log4j.appender.f.layout=org.apache.log4j.PatternLayout\n");
    ASSERT_EQ(0, chmod(settings.c_str(), mode));
    Daemon daemon(dir.path());
    int status = 0;
    const bool started = StartAndStop(daemon, &status);
    if (mode == 0644) {
      EXPECT_TRUE(started) << daemon.Stderr();
      // The counterpart to the refusal: it shows that these settings do overwrite the victim when
      // they are used, without which the unchanged file below would prove little.
      EXPECT_NE("kept", toltest::ReadFile(victim)) << "the service's own settings were not applied";
      continue;
    }
    EXPECT_FALSE(started);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_FAILURE) << status;
    EXPECT_NE(std::string::npos,
              daemon.Stderr().find("FATAL The logging settings " + settings +
                                   " are not used: users other than the service user may change them (every user "
                                   "may write it (mode 0666))."))
        << daemon.Stderr();
    // The exit status alone would not show this: an appender could have emptied the file before
    // the start ended.
    EXPECT_EQ("kept", toltest::ReadFile(victim));
  }
}

// log4cxx never configures itself: settings in the working folder
// (log4cxx.properties, log4cxx.xml) or named by LOG4CXX_CONFIGURATION,
// which any user may write, are never read, whether the --logging file is
// missing (the start goes on, "Nothing is logged" holds) or refused (the
// start ends): the files their appenders name are neither truncated nor
// made.
TEST(DaemonConfigTrust, NoLoggingSettingsButTheServicesAreRead) {
  struct Case {
    const char* name;
    // Where the stray settings lie, relative to the test's folder.
    const char* stray;
    // The daemon runs in its home, so the stray file and the service's settings are one and the
    // same.
    bool workdirIsHome;
    // The stray file has a name of no special meaning and is found only through
    // LOG4CXX_CONFIGURATION.
    bool environment;
    // The service's own settings are there but may be changed by others, so the start has to end;
    // otherwise they are missing and the start goes on.
    bool refused;
  };
  const Case cases[] = {
      {"properties in the working folder, no settings", "work/log4cxx.properties", false, false, false},
      {"XML in the working folder, no settings", "work/log4cxx.xml", false, false, false},
      {"a file the environment names, no settings", "work/any.properties", false, true, false},
      {"the refused settings in the working folder", "home/log4cxx.properties", true, false, true},
      {"properties in the working folder, refused settings", "work/log4cxx.properties", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toltest::TempDir dir("tol-straylog");
    const std::string home = dir.file("home");
    ASSERT_EQ(0, mkdir(home.c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir.file("work").c_str(), 0777));
    // Repeats the mode because the umask cuts the one given to mkdir.
    ASSERT_EQ(0, chmod(dir.file("work").c_str(), 0777));
    WriteTestConfiguration(home);
    const std::string victim = dir.file("victim");
    // The second trace beside the victim: this file does not exist yet, so an appender that opens
    // it gives itself away by making it.
    const std::string made = dir.file("made.log");
    toltest::WriteFile(victim, "kept");
    const std::string stray = dir.file(c.stray);
    // The name decides the format. Both forms set up the same two appenders: v empties the victim,
    // m makes the new log.
    if (std::string(c.stray).find(".xml") != std::string::npos) {
      toltest::WriteFile(stray, "<?xml version=\"1.0\"?>\n"
                                "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
                                "<appender name=\"v\" class=\"org.apache.log4j.FileAppender\">"
                                "<param name=\"File\" value=\"" + victim + "\"/><param name=\"Append\" value=\"false\"/>"
                                "<layout class=\"org.apache.log4j.SimpleLayout\"/></appender>\n"
                                "<appender name=\"m\" class=\"org.apache.log4j.FileAppender\">"
                                "<param name=\"File\" value=\"" + made + "\"/>"
                                "<layout class=\"org.apache.log4j.SimpleLayout\"/></appender>\n"
                                "<root><priority value=\"all\"/><appender-ref ref=\"v\"/><appender-ref ref=\"m\"/></root>\n"
                                "</log4j:configuration>\n");
    } else {
      toltest::WriteFile(stray, "log4j.rootLogger=ALL, v, m\n"
                                "log4j.appender.v=org.apache.log4j.FileAppender\n"
                                "log4j.appender.v.File=" + victim + "\n"
                                "log4j.appender.v.Append=false\n"
                                "log4j.appender.v.layout=org.apache.log4j.SimpleLayout\n"
                                "log4j.appender.m=org.apache.log4j.FileAppender\n"
                                "log4j.appender.m.File=" + made + "\n"
                                "log4j.appender.m.layout=org.apache.log4j.SimpleLayout\n");
    }
    ASSERT_EQ(0, chmod(stray.c_str(), 0666));
    const std::string settings = home + "/log4cxx.properties";
    // Three states of the service's settings: removed when they are to be missing, opened to all
    // when they are to be refused, and left alone when the stray file is that very file and has
    // its mode already.
    if (!c.refused)
      ASSERT_EQ(0, unlink(settings.c_str()));
    else if (!c.workdirIsHome)
      ASSERT_EQ(0, chmod(settings.c_str(), 0666));
    Daemon daemon(home);
    Daemon::Options options;
    // log4cxx looks for its default file names in the working directory, so this is what puts the
    // stray file in its reach.
    options.workdir = c.workdirIsHome ? home : dir.file("work");
    if (c.environment) options.env = {"LOG4CXX_CONFIGURATION=" + stray};
    daemon.Start(options);
    // StartAndStop takes no options, so its steps are repeated here with the working folder and
    // the environment.
    const bool started = daemon.WaitUntilStarted(std::chrono::seconds(60));
    if (started) daemon.Signal(SIGTERM);
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
    EXPECT_EQ(!c.refused, started) << daemon.Stderr();
    if (c.refused) {
      EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == EXIT_FAILURE) << daemon.status();
      // Only the beginning is compared, up to the path; the reason in full is checked in the test
      // before this one.
      EXPECT_NE(std::string::npos, daemon.Stderr().find("FATAL The logging settings " + settings)) << daemon.Stderr();
    } else {
      EXPECT_NE(std::string::npos,
                daemon.Stderr().find("WARNING The logging settings " + settings +
                                     " are not used: there is no such file. Nothing is logged."))
          << daemon.Stderr();
    }
    // Both checks hold for each row, after a refused start as well as after a full run.
    EXPECT_EQ("kept", toltest::ReadFile(victim));
    EXPECT_FALSE(toltest::PathExists(made));
  }
}

namespace {

// A client of the command interface: one line out, the reply up to its
// empty line back.
class CommandClient {
 public:
  explicit CommandClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval limit{30, 0};
    // Set before the connection is made, so that the greeting is covered too: a daemon that does
    // not answer costs 30 seconds and not the whole test run.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // A failed connection leaves -1. Read and Command then give an empty reply, which the callers
    // see as no success.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd_);
      fd_ = -1;
    }
    // Has to be taken off the stream here; otherwise the first command would get it as its reply
    // and each later reply would be one behind.
    Read();  // the greeting
  }
  ~CommandClient() {
    if (fd_ >= 0) close(fd_);
  }
  std::string Command(const std::string& line) {
    const std::string out = line + "\r\n";
    // A connection the daemon has closed gives an error here and no SIGPIPE, which would end the
    // test program. A line sent only in part counts as failed.
    if (fd_ < 0 || send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return "";
    return Read();
  }
  // The reply to a log-on as `user` with `password`.
  std::string LogOn(const std::string& user, const std::string& password) {
    // This reply is dropped: whether the log-on worked is told by the one to PASSWD.
    Command("LOGON " + user);
    return Command("PASSWD " + password);
  }

 private:
  std::string Read() {
    std::string reply;
    char buffer[4096];
    // Reads on until the last four bytes are the empty line, however the reply is split. The
    // length is tested first, because with 2 bytes the subtraction would wrap round and compare
    // would throw. One line is sent at a time, so no second reply is mixed in.
    while (fd_ >= 0 && (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\r\n\r\n") != 0)) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // An end of the connection, an error and the time limit all end the reply with what has come
      // so far.
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
    return reply;
  }

  int fd_ = -1;
};

// The search begins and ends at position 0, so it tests the beginning only. The blank belongs to
// the code, and an empty reply is no success.
bool Succeeded(const std::string& reply) { return reply.rfind("100 ", 0) == 0; }

}  // namespace

// A reload before a session start that is refused (the file became one all
// may write), that cannot be read (nested too deep) or whose start then
// fails changes nothing of the configuration in force: the users of the
// new file cannot log on, the operator still can.
TEST(DaemonConfigTrust, AReloadThatIsRefusedOrWhoseStartFailsChangesNothing) {
  int port = 0;
  // Makes the change to a configuration that gives it one remote user. The port is held by
  // reference because it is not known yet: its value is read when the configuration is written.
  auto users = [&port](const char* name, const char* password) {
    return [&port, name, password](CConfiguration& config) {
      auto* remote = new CRemoteConnDescriptor(false);
      remote->SetActivated(true);
      remote->SetPort(port);
      auto* user = new RemoteConnUser();
      user->setName(name);
      user->setPassword(password);
      remote->AddUser(user);
      config.SetRemoteConnDescriptor(remote);
    };
  };
  toltest::TempDir dir("tol-trust");
  const std::string home = dir.path() + "/home";
  const std::string other = dir.path() + "/other";
  ASSERT_EQ(0, mkdir(home.c_str(), 0700));
  ASSERT_EQ(0, mkdir(other.c_str(), 0700));
  const std::string config = home + "/config.xml";
  Daemon daemon(home);
  Daemon::Options options;
  options.env = {"TOLLOMAR_COMMAND_BIND=127.0.0.1"};
  // Both configurations are written inside the attempt, so they carry the port of that attempt.
  // The result tells a port that was taken from a start that failed for another reason.
  const toltest::PortStart started = toltest::StartOnFreePort(
      [&](int) {
        WriteTestConfiguration(home, users("operator", "first-secret-41"));
        WriteTestConfiguration(other, users("newcomer", "second-secret-41"));
        daemon.Start(options);
        if (daemon.WaitForStdout("port " + std::to_string(port), std::chrono::seconds(60)))
          return toltest::PortStart::kListening;
        return daemon.Stderr().find("the port is in use") != std::string::npos ? toltest::PortStart::kPortTaken
                                                                                : toltest::PortStart::kFailed;
      },
      &port);
  ASSERT_EQ(toltest::PortStart::kListening, started) << daemon.Stdout() << daemon.Stderr();
  // Read after the start has succeeded, so the new file names the same port as the one in force
  // and differs from it in its user.
  const std::string rewritten = toltest::ReadFile(other + "/config.xml");
  // Stays logged on through all the cases and sends the command that sets off each reload.
  CommandClient operatorClient(port);
  ASSERT_TRUE(Succeeded(operatorClient.LogOn("operator", "first-secret-41")));

  std::string tooDeep = rewritten;
  std::string levels;
  // These are 200000 opening tags of 6 bytes each, about 1.2 MB, put before the first element of
  // that name and not closed.
  for (int i = 0; i < 200000; ++i) levels += "<core>";
  tooDeep.insert(tooDeep.find("<core>"), levels);
  // Each case stops at a later or different point: the first at the check of the rights, the
  // second after the file was read, the third while it is read. The daemon runs on between them,
  // so the users in force have to outlast all three in turn.
  const struct {
    const char* name;
    mode_t mode;
    const std::string& content;
  } cases[] = {{"the new file is one every user may write", 0666, rewritten},
               {"the new file is read, the start fails (no hot folder)", 0600, rewritten},
               {"the new file nests elements deeper than a tree may", 0600, tooDeep}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    toltest::WriteFile(config, c.content);
    // Set after the content and in each case, since the file keeps its name and the first case
    // leaves it at 0666.
    ASSERT_EQ(0, chmod(config.c_str(), c.mode));
    // The client gets the same reply in all the cases; the cause is told only in the daemon's own
    // output.
    EXPECT_EQ("500 \t INTERNAL-ERROR\r\nUNABLE TO START SIGNING SESSION\r\n\r\n", operatorClient.Command("STARTTS"));
    // A log-on is tried on a new connection, as the operator's is logged on already. Had the new
    // file come into force, this user would be let in.
    CommandClient newcomer(port);
    EXPECT_FALSE(Succeeded(newcomer.LogOn("newcomer", "second-secret-41")));
    // A new connection again: the one still open would work on even if the operator had been lost
    // from the configuration.
    CommandClient again(port);
    EXPECT_TRUE(Succeeded(again.LogOn("operator", "first-secret-41")));
  }
  const std::string out = daemon.Stdout();
  // Looked for once after all the cases, as the sign that a file was given up while being read.
  EXPECT_NE(std::string::npos, out.find("The configuration file " + config + " could not be read")) << out;
  daemon.Signal(SIGTERM);
  ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
}
