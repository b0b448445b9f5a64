// TrustedFile: what the walk makes of shapes a path can take, and that the
// descriptor handed out is the file that was checked.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "support/MissingSoftware.h"
#include "support/TestSupport.h"
#include "util/TrustedFile.h"

using Tollomar::TrustedFile;

namespace {

ino_t InodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace

TEST(TrustedFile, ShapesOfThePath) {
  struct Case {
    const char* name;
    // Makes the shape in `dir`; returns the path to open.
    std::function<std::string(const std::string& dir)> make;
    TrustedFile::Status status;
    int error;             // for Failed
    const char* openedAs;  // for Opened: the file it must be, in dir
    const char* shared;    // the folder others may add to, in dir, with why
  };
  const Case cases[] = {
      {"a FIFO at the end (not waited for)",
       [](const std::string& dir) {
         mkfifo((dir + "/fifo").c_str(), 0600);
         return dir + "/fifo";
       },
       TrustedFile::Status::Failed, EINVAL, nullptr, nullptr},
      {"a folder at the end", [](const std::string& dir) { return dir + "/."; }, TrustedFile::Status::Failed,
       EISDIR, nullptr, nullptr},
      {"a loop of links",
       [](const std::string& dir) {
         symlink("b", (dir + "/a").c_str());
         symlink("a", (dir + "/b").c_str());
         return dir + "/a";
       },
       TrustedFile::Status::Failed, ELOOP, nullptr, nullptr},
      {"no file", [](const std::string& dir) { return dir + "/none.xml"; }, TrustedFile::Status::Missing, 0,
       nullptr, nullptr},
      {"no folder on the way", [](const std::string& dir) { return dir + "/none/config.xml"; },
       TrustedFile::Status::Missing, 0, nullptr, nullptr},
      {"no file, in a sticky folder all may write",
       [](const std::string& dir) {
         mkdir((dir + "/pub").c_str(), 0700);
         chmod((dir + "/pub").c_str(), 01777);
         return dir + "/pub/none.xml";
       },
       TrustedFile::Status::Missing, 0, nullptr, "/pub: every user may write it (mode 1777)"},
      {"a link to no file (its folder there)",
       [](const std::string& dir) {
         symlink("real/gone.xml", (dir + "/link").c_str());
         return dir + "/link";
       },
       TrustedFile::Status::Failed, ENOENT, nullptr, nullptr},
      {"a link to a missing folder",
       [](const std::string& dir) {
         symlink((dir + "/gone/config.xml").c_str(), (dir + "/link").c_str());
         return dir + "/link";
       },
       TrustedFile::Status::Failed, ENOENT, nullptr, nullptr},
      {"no file, through a folder link",
       [](const std::string& dir) {
         symlink("real", (dir + "/via").c_str());
         return dir + "/via/none.xml";
       },
       TrustedFile::Status::Missing, 0, nullptr, nullptr},
      {"a file on the way", [](const std::string& dir) { return dir + "/real/file.xml/more"; },
       TrustedFile::Status::Failed, ENOTDIR, nullptr, nullptr},
      {"\"..\" after a folder link is the target's parent",
       [](const std::string& dir) {
         mkdir((dir + "/real/inner").c_str(), 0700);
         symlink((dir + "/real/inner").c_str(), (dir + "/via").c_str());
         return dir + "/via/../file.xml";
       },
       TrustedFile::Status::Opened, 0, "real/file.xml", nullptr},
      {"a relative path from the working folder",
       [](const std::string& dir) {
         EXPECT_EQ(0, chdir(dir.c_str()));
         return std::string("real//./file.xml");
       },
       TrustedFile::Status::Opened, 0, "real/file.xml", nullptr},
  };
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toltest::TempDir dir("tol-trusted");
    ASSERT_EQ(0, mkdir((dir.path() + "/real").c_str(), 0700));
    toltest::WriteFile(dir.path() + "/real/file.xml", "<configuration/>");
    const std::string path = c.make(dir.path());
    const TrustedFile file = TrustedFile::Open(path);
    EXPECT_EQ(0, chdir(cwd));
    EXPECT_EQ(static_cast<int>(c.status), static_cast<int>(file.status())) << file.why();
    if (c.status == TrustedFile::Status::Failed) {
      EXPECT_EQ(c.error, file.error()) << file.why();
    }
    if (c.openedAs != nullptr) {
      struct stat info;
      ASSERT_EQ(0, fstat(file.fd(), &info));
      EXPECT_EQ(InodeOf(dir.path() + "/" + c.openedAs), info.st_ino);
    }
    EXPECT_EQ(c.shared == nullptr ? "" : "its folder " + dir.path() + c.shared, file.sharedFolder());
  }
}

// While a link flips between a file nobody else may change and one every
// user may write, each open gives the first or is refused: the check and
// the read are of one descriptor.
TEST(TrustedFile, AFlippingLinkGivesOnlyTheFileItChecked) {
  toltest::TempDir dir("tol-trusted");
  const std::string ours = dir.file("ours.xml");
  const std::string open = dir.file("open.xml");
  toltest::WriteFile(ours, "ours");
  toltest::WriteFile(open, "open");
  ASSERT_EQ(0, chmod(ours.c_str(), 0600));
  ASSERT_EQ(0, chmod(open.c_str(), 0666));
  const std::string link = dir.file("config.xml");
  ASSERT_EQ(0, symlink(ours.c_str(), link.c_str()));
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    const std::string next = dir.file(".next");
    for (long n = 1; !stop; ++n) {
      unlink(next.c_str());
      if (symlink(n % 2 == 0 ? ours.c_str() : open.c_str(), next.c_str()) == 0) rename(next.c_str(), link.c_str());
    }
  });
  const ino_t expected = InodeOf(ours);
  int opened = 0, refused = 0, wrong = 0;
  for (int i = 0; i < 1000; ++i) {
    const TrustedFile file = TrustedFile::Open(link);
    if (file.status() == TrustedFile::Status::Opened) {
      struct stat info;
      if (fstat(file.fd(), &info) != 0 || info.st_ino != expected) ++wrong;
      ++opened;
    } else if (file.status() == TrustedFile::Status::Refused) {
      if (file.why() != "the file it leads to, " + open + ": every user may write it (mode 0666)") ++wrong;
      ++refused;
    } else {
      ++wrong;
    }
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(0, wrong);
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

// A refused file reached through a link is named: the name given is the
// link's, and the file others may change is another.
TEST(TrustedFile, ARefusalNamesTheFileALinkLeadsTo) {
  toltest::TempDir dir("tol-trusted");
  ASSERT_EQ(0, mkdir(dir.file("real").c_str(), 0700));
  const std::string real = dir.file("real/file.xml");
  toltest::WriteFile(real, "<configuration/>");
  ASSERT_EQ(0, chmod(real.c_str(), 0666));
  ASSERT_EQ(0, symlink(real.c_str(), dir.file("link.xml").c_str()));
  ASSERT_EQ(0, symlink("real", dir.file("via").c_str()));
  const std::string why = "every user may write it (mode 0666)";
  const struct {
    std::string path;
    std::string why;
  } cases[] = {{real, why},
               {dir.file("link.xml"), "the file it leads to, " + real + ": " + why},
               {dir.file("via/file.xml"), "the file it leads to, " + real + ": " + why}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const TrustedFile file = TrustedFile::Open(c.path);
    EXPECT_EQ(TrustedFile::Status::Refused, file.status());
    EXPECT_EQ(c.why, file.why());
  }
}

namespace {

// A gid that neither the group database nor any user's primary group has.
gid_t UnusedGid() {
  for (gid_t gid = 47311;; ++gid) {
    if (getgrgid(gid) != nullptr) continue;
    bool primary = false;
    setpwent();
    while (const struct passwd* user = getpwent())
      if (user->pw_gid == gid) primary = true;
    endpwent();
    if (!primary) return gid;
  }
}

}  // namespace

// A group write is the service's own only when no entry of the gid names
// another user: a second line of the same gid counts, wherever it stands.
TEST(TrustedFile, EveryGroupEntryOfAGidCounts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file another group";
  toltest::TempDir dir("tol-trusted");
  const gid_t gid = UnusedGid();
  const std::string g = std::to_string(gid);
  const std::string file = dir.file("config.xml");
  toltest::WriteFile(file, "<configuration/>");
  ASSERT_EQ(0, chown(file.c_str(), static_cast<uid_t>(-1), gid));
  ASSERT_EQ(0, chmod(file.c_str(), 0660));
  struct Case {
    const char* name;
    std::string groups;  // the group file
    const char* why;     // null: opened
  };
  const std::string refused = "the members of group " + g + " may write it (mode 0660)";
  const Case cases[] = {
      {"one line, no member", "root:x:0:\ntolsolo:x:" + g + ":\n", nullptr},
      {"one line naming root", "tolsolo:x:" + g + ":root\n", nullptr},
      {"one line naming another user", "tolsolo:x:" + g + ":nobody\n", refused.c_str()},
      {"a second line of the gid naming another user", "tolsolo:x:" + g + ":\nother:x:0:\ntoldep:x:" + g + ":nobody\n",
       refused.c_str()},
      {"a second line of the gid naming root", "tolsolo:x:" + g + ":\ntoldep:x:" + g + ":root\n", nullptr},
      {"no line of the gid, no user of it", "root:x:0:\n", nullptr},
  };
  const std::string groupFile = dir.file("group");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toltest::WriteFile(groupFile, c.groups);
    TrustedFile::SetGroupFile(groupFile);
    const TrustedFile opened = TrustedFile::Open(file);
    TrustedFile::SetGroupFile("");
    if (c.why == nullptr) {
      EXPECT_EQ(TrustedFile::Status::Opened, opened.status()) << opened.why();
    } else {
      EXPECT_EQ(TrustedFile::Status::Refused, opened.status());
      EXPECT_EQ(c.why, opened.why());
    }
  }
  // A group file that cannot be read leaves the members unknown: others'.
  TrustedFile::SetGroupFile(dir.file("none"));
  const TrustedFile unknown = TrustedFile::Open(file);
  TrustedFile::SetGroupFile("");
  EXPECT_EQ(TrustedFile::Status::Refused, unknown.status());
}

namespace {

// What TrustedFile::Open makes of `path` in a child process that runs as
// `uid` (root: -1) in a mount namespace of its own, without /proc unless
// `withProc`: "Opened", "Refused: <why>", "Failed <errno>: <why>", or
// "skip: ..." where the namespace cannot be had.
std::string OpenInChild(const std::string& path, uid_t uid, bool withProc) {
  int said[2];
  if (pipe2(said, O_CLOEXEC) != 0) return "skip: no pipe";
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(said[0]);
    std::string text;
    if (!withProc &&
        (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         umount2("/proc", MNT_DETACH) != 0 || access("/proc/self/fd", F_OK) == 0)) {
      text = std::string("skip: no mount namespace without /proc (") + strerror(errno) + ")";
    } else if (uid != static_cast<uid_t>(-1) &&
               (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
      text = "skip: cannot become user " + std::to_string(uid);
    } else {
      const TrustedFile file = TrustedFile::Open(path);
      switch (file.status()) {
        case TrustedFile::Status::Opened:
          text = "Opened";
          break;
        case TrustedFile::Status::Missing:
          text = "Missing";
          break;
        case TrustedFile::Status::Refused:
          text = "Refused: " + file.why();
          break;
        case TrustedFile::Status::Failed:
          text = "Failed " + std::to_string(file.error()) + ": " + file.why();
          break;
      }
    }
    _exit(write(said[1], text.data(), text.size()) < 0 ? 2 : 0);
  }
  close(said[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(said[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(said[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return text;
}

}  // namespace

// The ACLs of the folders on the way and of the file are read from their
// descriptors: without /proc a file is opened, and an ACL that lets another
// user write is still seen. Only a folder the service may search but not
// read needs /proc for its ACL; without it the failure says so.
TEST(TrustedFile, AclsAreReadWithoutProc) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and another user";
  if (toltest::RunCommand("command -v setfacl >/dev/null 2>&1") != 0) TOL_SKIP_MISSING_SOFTWARE("no setfacl");
  const uid_t nobody = 65534;
  toltest::TempDir dir("tol-trusted");
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  for (const char* folder : {"plain", "acl", "search"}) ASSERT_EQ(0, mkdir(dir.file(folder).c_str(), 0755));
  ASSERT_EQ(0, chmod(dir.file("search").c_str(), 0711));
  for (const char* file : {"plain/config.xml", "plain/shared.xml", "acl/config.xml", "search/config.xml"})
    toltest::WriteFile(dir.file(file), "<configuration/>");
  for (const std::string& acl :
       {"u:65533:rwx " + dir.file("acl"), "u:65533:rw " + dir.file("plain/shared.xml")})
    ASSERT_EQ(0, toltest::RunCommand("setfacl -m " + acl));
  const uid_t root = static_cast<uid_t>(-1);
  const std::string unread =
      "Failed " + std::to_string(EACCES) + ": the ACL of " + dir.file("search") +
      " (the service may not read the folder, and then reads its ACL through /proc, which "
      "is not mounted): " +
      strerror(EACCES);
  const struct {
    const char* file;
    uid_t uid;
    bool withProc;
    std::string said;
  } cases[] = {
      {"plain/config.xml", root, false, "Opened"},
      {"plain/config.xml", nobody, false, "Opened"},
      {"acl/config.xml", root, false,
       "Refused: its folder " + dir.file("acl") + ": its ACL lets user 65533 write it"},
      {"plain/shared.xml", nobody, false, "Refused: its ACL lets user 65533 write it"},
      {"search/config.xml", root, false, "Opened"},
      {"search/config.xml", nobody, false, unread},
      {"search/config.xml", nobody, true, "Opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.uid == root ? " as root" : " as user 65534") +
                 (c.withProc ? " with /proc" : " without /proc"));
    // The file is the service user's own.
    ASSERT_EQ(0, chown(dir.file(c.file).c_str(), c.uid == root ? 0 : nobody, c.uid == root ? 0 : nobody));
    const std::string said = OpenInChild(dir.file(c.file), c.uid, c.withProc);
    if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said;
    EXPECT_EQ(c.said, said);
  }
}
