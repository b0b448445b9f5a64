// The helpers for trees that others write: opening below a root without
// following links (openat2 and the per-component road), the claim on an
// input tree, an opened file that leaves its folder only while it is still
// itself, and the ledger of placed files.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/AtAnyExit.h"
#include "support/ForeignWriter.h"
#include "support/LocalUsers.h"
#include "support/TestSupport.h"
#include "util/AtomicFile.h"
#include "util/BeneathPath.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderAncestors.h"
#include "util/InputRootLock.h"
#include "util/OpenedFile.h"
#include "util/PlacementLedger.h"
#include "util/RecordField.h"
#include "util/ServiceFiles.h"
#include "util/TreeFolder.h"
#include "util/TrustedFile.h"
#include "util/UniqueFd.h"

using Tollomar::OpenedFile;
using Tollomar::UniqueFd;

namespace {

// A tree with a file, a folder, links to both and a link out of the tree.
class Tree {
 public:
  Tree() {
    mkdir(In("").c_str(), 0755);
    mkdir(In("sub").c_str(), 0755);
    mkdir(Out("").c_str(), 0755);
    toltest::WriteFile(In("a.txt"), "a");
    toltest::WriteFile(In("sub/b.txt"), "b");
    toltest::WriteFile(outside_.file("secret"), "secret");
    symlink(In("sub").c_str(), In("dirlink").c_str());
    symlink(outside_.path().c_str(), In("out").c_str());
    symlink(In("a.txt").c_str(), In("filelink").c_str());
    root_.Reset(open(In("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  std::string In(const std::string& name) const { return dir_.path() + "/in/" + name; }
  std::string Out(const std::string& name) const { return dir_.path() + "/out/" + name; }
  const std::string& outside() const { return outside_.path(); }
  int root() const { return root_.get(); }

 private:
  toltest::TempDir dir_{"tol-tree"};
  toltest::TempDir outside_{"tol-outside"};
  UniqueFd root_;
};

// Moves the opened file to "a.txt" of the tree's out folder, opened as
// the engines open theirs.
OpenedFile::Outcome MoveOut(OpenedFile* file, const Tree& tree, FileIdentity* placed, bool* kept) {
  std::string path = tree.Out("");
  path.pop_back();
  const wxString out(path.c_str(), wxConvFile);
  Tollomar::PlacementTrees trees;
  trees.Add(out);
  Tollomar::TreeFolder folder;
  if (trees.OpenFolder(out, &folder) != Tollomar::TreeFolder::Status::Opened)
    return OpenedFile::Outcome::Failed;
  return file->MoveTo(folder, "a.txt", true, Tollomar::StopToken::Never(), placed, kept);
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

TEST(BeneathPath, NeverFollowsALinkNorLeavesTheTree) {
  Tree tree;
  struct Case {
    const char* path;
    Tollomar::ReadOpen how;
    bool opens;
  };
  const Case cases[] = {
      {"a.txt", Tollomar::ReadOpen::File, true},        {"sub/b.txt", Tollomar::ReadOpen::File, true},
      {"sub//b.txt", Tollomar::ReadOpen::File, true},   {"./sub/./b.txt", Tollomar::ReadOpen::File, true},
      {"sub/.", Tollomar::ReadOpen::Folder, true},      {"sub", Tollomar::ReadOpen::Folder, true},
      {"", Tollomar::ReadOpen::Folder, true},           {"dirlink/b.txt", Tollomar::ReadOpen::File, false},
      {"dirlink", Tollomar::ReadOpen::Folder, false},   {"out/secret", Tollomar::ReadOpen::File, false},
      {"filelink", Tollomar::ReadOpen::File, false},    {"sub/../a.txt", Tollomar::ReadOpen::File, false},
      {"../in/a.txt", Tollomar::ReadOpen::File, false}, {"/etc/passwd", Tollomar::ReadOpen::File, false},
      {"missing", Tollomar::ReadOpen::File, false},
  };
  for (const bool openat2 : {true, false}) {
    Tollomar::SetOpenat2Allowed(openat2);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.path) + (openat2 ? " (openat2)" : " (per component)"));
      UniqueFd fd(Tollomar::OpenBeneath(tree.root(), c.path, c.how));
      EXPECT_EQ(c.opens, fd.ok());
    }
  }
  Tollomar::SetOpenat2Allowed(true);

  std::string relative;
  EXPECT_TRUE(Tollomar::RelativeBelow("/data/in", "/data/in/sub/a.pdf", &relative));
  EXPECT_EQ("sub/a.pdf", relative);
  EXPECT_TRUE(Tollomar::RelativeBelow("/data/in/", "/data/in//a.pdf", &relative));
  EXPECT_EQ("a.pdf", relative);
  EXPECT_FALSE(Tollomar::RelativeBelow("/data/in", "/data/input/a.pdf", &relative));
  EXPECT_FALSE(Tollomar::RelativeBelow("/data/in", "/data/a.pdf", &relative));
}

// The one test of "lies below" that every caller makes (trees, task
// folders, side files, the Kodak location, mounts): by whole names, with
// doubled and trailing separators merged, "." and ".." refused.
TEST(BeneathPath, LiesBelowByWholeNames) {
  struct Case {
    const char* root;
    const char* path;
    bool below;
    const char* relative;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true, ""},
      {"/a/b", "/a/b/c/d", true, "c/d"},
      {"/a/b", "/a/bc", false, ""},
      {"/a/b", "/a/bc/d", false, ""},
      {"/a/b", "/a", false, ""},
      {"/a/b", "/A/b/c", false, ""},
      {"/a/b/", "/a/b//c/", true, "c"},
      {"/a//b", "/a/b/c", true, "c"},
      {"/", "/", true, ""},
      {"/", "/x/y", true, "x/y"},
      {"//", "/x", true, "x"},
      {"/a/b", "/a/b/../c", false, ""},
      {"/a/b", "/a/b/c/..", false, ""},
      {"/a/b", "/a/b/./c", false, ""},
      {"/a/../b", "/a/../b/c", false, ""},
      {"/a/b", "a/b/c", false, ""},
      {"a/b", "a/b/c", true, "c"},
      {"", "/a", false, ""},
      {"/a", "", false, ""},
      // Blanks and tabs are name bytes like any other.
      {"/a b", "/a b/c\td ", true, "c\td "},
      {"/a b", "/a  b/c", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " | " + c.path);
    std::string relative = "unchanged";
    EXPECT_EQ(c.below, Tollomar::RelativeBelow(c.root, c.path, &relative));
    if (c.below) {
      EXPECT_EQ(c.relative, relative);
    }
    wxString text;
    EXPECT_EQ(c.below,
              Tollomar::RelativeBelow(wxString::FromUTF8(c.root), wxString::FromUTF8(c.path), &text));
    if (c.below) {
      EXPECT_EQ(c.relative, PathBytes(text));
    }
  }
  // Names that are no UTF-8 keep their bytes.
  wxString text;
  ASSERT_TRUE(Tollomar::RelativeBelow(PathText("/in\xff"), PathText("/in\xff/d\xfe"), &text));
  EXPECT_EQ("d\xfe", PathBytes(text));
  EXPECT_FALSE(Tollomar::RelativeBelow(PathText("/in\xff"), PathText("/in\xfe/d"), &text));
}

TEST(InputRootLock, OneHolderPerFolderWhateverItsSpelling) {
  toltest::TempDir dir("tol-claim");
  mkdir(dir.file("in").c_str(), 0755);
  mkdir(dir.file("claims").c_str(), 02770);
  symlink(dir.file("in").c_str(), dir.file("alias").c_str());
  Tollomar::InputRootLock first, second;
  EXPECT_EQ(Tollomar::InputRootLock::Result::Held, first.Acquire(dir.file("in"), dir.file("claims")));
  EXPECT_GE(first.fd(), 0);
  EXPECT_EQ(Tollomar::InputRootLock::Result::Busy,
            second.Acquire(dir.file("alias") + "/", dir.file("claims")));
  EXPECT_EQ(-1, second.fd());
  // Nothing was added to the tree.
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("in")));
  first.Release();
  EXPECT_EQ(Tollomar::InputRootLock::Result::Held, second.Acquire(dir.file("alias"), dir.file("claims")));
  EXPECT_EQ(Tollomar::InputRootLock::Result::Failed, first.Acquire(dir.file("missing"), dir.file("claims")));
}

// The claim lies in the shared claims folder (0660 files of its group,
// whatever the umask), or, where there is none, in a folder of the
// service user's own (HeldForUser): out of reach of whoever can read the
// input folder, so a depositor holding a lock on the folder itself keeps
// nobody from claiming it. A shared folder others may change is refused.
TEST(InputRootLock, WhereTheClaimLies) {
  toltest::TempDir dir("tol-claim");
  mkdir(dir.file("in").c_str(), 0755);
  mkdir(dir.file("shared").c_str(), 0700);
  chmod(dir.file("shared").c_str(), 02770);
  UniqueFd depositor(open(dir.file("in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(0, flock(depositor.get(), LOCK_EX | LOCK_NB));
  struct stat in, above;
  ASSERT_EQ(0, stat(dir.file("in").c_str(), &in));
  ASSERT_EQ(0, stat(dir.path().c_str(), &above));
  const std::string name = std::to_string(in.st_dev) + "-" + std::to_string(in.st_ino) + ".claim";
  std::string own, why;
  ASSERT_GE(UniqueFd(Tollomar::InputRootLock::OpenOwnClaimsFolder(&own, &why)).get(), 0) << why;
  using R = Tollomar::InputRootLock::Result;
  const struct {
    std::string shared;
    R result;
    std::string folder;
    mode_t folderMode, fileMode;
  } cases[] = {{dir.file("shared"), R::Held, dir.file("shared"), 02770, 0660},
               {dir.file("none"), R::HeldForUser, own, 0700, 0600}};
  const mode_t umaskBefore = umask(027);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shared);
    Tollomar::InputRootLock lock;
    ASSERT_EQ(c.result, lock.Acquire(dir.file("in"), c.shared));
    const std::string claim = c.folder + "/" + name;
    struct stat folderStat, claimStat;
    ASSERT_EQ(0, stat(c.folder.c_str(), &folderStat));
    ASSERT_EQ(0, lstat(claim.c_str(), &claimStat));
    EXPECT_EQ(c.folderMode, folderStat.st_mode & 07777);
    EXPECT_EQ(c.fileMode, claimStat.st_mode & 07777);
    EXPECT_EQ(folderStat.st_gid, claimStat.st_gid);
    // The holder and the folders above the tree (each an identity in the
    // one form), then the tree.
    const std::string record = toltest::ReadFile(claim);
    const std::string first = record.substr(0, record.find('\n'));
    EXPECT_EQ(std::to_string(getpid()) + " ", first.substr(0, std::to_string(getpid()).size() + 1));
    bool listed = false;
    for (const std::string& word : Tollomar::RecordField::Words(first.substr(first.find(' ') + 1))) {
      FileIdentity folder;
      ASSERT_TRUE(FileIdentity::FromRecord(word, &folder)) << word;
      EXPECT_TRUE(folder.directory) << word;
      listed =
          listed || (folder.device == above.st_dev && folder.inode == above.st_ino && folder.changed != 0);
    }
    EXPECT_TRUE(listed) << first;
    EXPECT_EQ("\n" + dir.file("in"), record.substr(first.size()));
    lock.Release();
    EXPECT_FALSE(toltest::PathExists(claim));
  }
  umask(umaskBefore);

  // Shared folders that cannot serve: refused, the input folder not held.
  mkdir(dir.file("in/claims").c_str(), 02770);
  chmod(dir.file("shared").c_str(), 02777);
  const struct {
    std::string input, shared, why;
  } refused[] = {{dir.file("in"), dir.file("shared"), "every user may write it (mode 2777)"},
                 {dir.file("in"), dir.file("in/claims"), "lies in the input tree"},
                 {dir.path(), dir.file("in/claims"), "lies in the input tree"},
                 {dir.file("in"), "claims", "not an absolute path"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.shared);
    Tollomar::InputRootLock lock;
    EXPECT_EQ(R::Failed, lock.Acquire(c.input, c.shared));
    EXPECT_NE(std::string::npos, lock.reason().find(c.why)) << lock.reason();
    EXPECT_EQ(-1, lock.fd());
  }
}

// The shared claims folder is written by its group (the service users,
// other members included) and by nobody else, whatever the mode or the ACL
// says: an ACL entry that lets another user or group write it, or any user
// add entries to it, refuses it; a masked entry does not.
TEST(InputRootLock, SharedFolderWritableByItsGroupAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder a group with other members";
  toltest::TempDir dir("tol-claim");
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  mkdir(dir.file("in").c_str(), 0755);
  mkdir(dir.file("shared").c_str(), 0700);
  toltest::WriteFile(dir.file("group"), "tolsvc:x:47323:nobody\ntoldeps:x:47324:nobody\n");
  Tollomar::TrustedFile::SetGroupFile(dir.file("group"));
  const std::string shared = toltest::ShellQuote(dir.file("shared"));
  using R = Tollomar::InputRootLock::Result;
  const struct {
    const char* name;
    std::string setUp;
    std::string why;  // empty: the claim is held there
  } cases[] = {
      {"its group, with other members, may write it", "true", ""},
      {"an ACL entry of its own group", "setfacl -m g:47323:rwx " + shared, ""},
      {"an ACL entry masked to read", "setfacl -m u:4711:rwx,m::r-x " + shared, ""},
      {"an ACL entry lets another user write it", "setfacl -m u:4711:rwx " + shared,
       "its ACL lets user 4711 write it"},
      {"an ACL entry lets another group write it", "setfacl -m g:47324:rwx " + shared,
       "its ACL lets the members of group 47324 write it"},
      {"an ACL entry lets every user write it", "setfacl -m o::rwx " + shared,
       "every user may write it (mode 2777)"},
      {"sticky and open to all", "chmod 03777 " + shared, "every user may write it (mode 3777)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, toltest::RunCommand("setfacl -b " + shared + " && chown 0:47323 " + shared + " && chmod 02770 " +
                                     shared + " && " + c.setUp));
    Tollomar::InputRootLock lock;
    const R result = lock.Acquire(dir.file("in"), dir.file("shared"));
    if (c.why.empty()) {
      EXPECT_EQ(R::Held, result) << lock.reason();
    } else {
      EXPECT_EQ(R::Failed, result);
      EXPECT_EQ(dir.file("shared") + ": " + c.why, lock.reason());
    }
  }
  Tollomar::TrustedFile::SetGroupFile("");
}

// The claim covers the tree: a folder inside a claimed tree, or one that
// holds it, under whatever spelling, is not claimed while the holder
// lives.
TEST(InputRootLock, TheClaimCoversTheTree) {
  toltest::TempDir dir("tol-claim");
  for (const char* folder : {"a", "a/b", "a/b/c", "sibling", "claims"}) mkdir(dir.file(folder).c_str(), 0755);
  symlink(dir.file("a/b").c_str(), dir.file("alias").c_str());
  const std::string claims = dir.file("claims");
  using R = Tollomar::InputRootLock::Result;
  const struct {
    const char* folder;
    R result;
  } cases[] = {{"a/b", R::Busy},       {"alias", R::Busy}, {"a/b/c", R::Inside},
               {"alias/c", R::Inside}, {"a", R::Contains}, {"sibling", R::Held}};
  Tollomar::InputRootLock holder;
  ASSERT_EQ(R::Held, holder.Acquire(dir.file("a/b"), claims));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Tollomar::InputRootLock second;
    EXPECT_EQ(c.result, second.Acquire(dir.file(c.folder), claims));
    if (c.result == R::Inside || c.result == R::Contains) {
      EXPECT_EQ(dir.file("a/b"), second.other());
      EXPECT_EQ(-1, second.fd());
    }
  }
  // Once the holder is gone, the tree is free for the next.
  holder.Release();
  Tollomar::InputRootLock next;
  EXPECT_EQ(R::Held, next.Acquire(dir.file("a"), claims));
}

// A claim's record names the folders above its tree in the one form of
// identities or, written by an earlier version, as "<device>-<inode>":
// either covers the tree even where its path no longer leads there. A
// word of neither form names no folder.
TEST(InputRootLock, AClaimOfEitherFormCoversItsTree) {
  toltest::TempDir dir("tol-claim");
  for (const char* folder : {"a", "a/b", "claims"}) mkdir(dir.file(folder).c_str(), 0755);
  const std::string claims = dir.file("claims");
  struct stat b;
  ASSERT_EQ(0, stat(dir.file("a/b").c_str(), &b));
  const FileIdentity a = FileIdentity::Of(wxString::FromUTF8(dir.file("a").c_str()));
  FileIdentity notAFolder = a;
  notAFolder.directory = false;
  // Another instance's claim on a/b, its lock held on a description of
  // its own.
  UniqueFd held(
      open((claims + "/" + std::to_string(b.st_dev) + "-" + std::to_string(b.st_ino) + ".claim").c_str(),
           O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  ASSERT_EQ(0, fcntl(held.get(), F_OFD_SETLK, &whole));
  using R = Tollomar::InputRootLock::Result;
  const struct {
    const char* form;
    std::string above;
    R result;
  } rows[] = {
      {"the one form", a.ToRecord(), R::Contains},
      {"an earlier version's", std::to_string(a.device) + "-" + std::to_string(a.inode), R::Contains},
      {"no folder", notAFolder.ToRecord(), R::Held},
      {"cut short", a.ToRecord().substr(0, 12), R::Held},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.form);
    const std::string record = "4242 " + row.above + "\n/gone/b";
    ASSERT_EQ(0, ftruncate(held.get(), 0));
    ASSERT_EQ(static_cast<ssize_t>(record.size()), pwrite(held.get(), record.data(), record.size(), 0));
    Tollomar::InputRootLock lock;
    EXPECT_EQ(row.result, lock.Acquire(dir.file("a"), claims));
  }
}

namespace {

const char* Name(Tollomar::InputRootLock::Result result) {
  using R = Tollomar::InputRootLock::Result;
  switch (result) {
    case R::Held:
      return "Held";
    case R::HeldForUser:
      return "HeldForUser";
    case R::Busy:
      return "Busy";
    case R::Inside:
      return "Inside";
    case R::Contains:
      return "Contains";
    case R::Unsupported:
      return "Unsupported";
    case R::Failed:
      return "Failed";
  }
  return "?";
}

// A forked child, as another user when `uid` is not -1 (with the group
// `gid` alone): `body` runs there and says what it found; the child then
// holds on, with whatever it claimed, until Finish.
class Child {
 public:
  Child(uid_t uid, gid_t gid, const std::function<std::string()>& body) {
    int said[2], hold[2];
    if (pipe2(said, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return;
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(said[0]);
      close(hold[1]);
      std::string text;
      if (uid != static_cast<uid_t>(-1) &&
          (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
        text = "cannot become the user";
      else
        text = body();
      if (write(said[1], text.data(), text.size()) < 0) _exit(2);
      close(said[1]);
      char byte;
      while (read(hold[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(said[1]);
    close(hold[0]);
    said_.Reset(said[0]);
    hold_.Reset(hold[1]);
  }
  ~Child() { Finish(); }
  // What the body said (waits for it).
  std::string Findings() {
    std::string text;
    char buffer[256];
    ssize_t n;
    while (said_.ok() && (n = read(said_.get(), buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(n));
    said_.Reset();
    return text;
  }
  // Lets the child end; its exit status.
  int Finish() {
    hold_.Reset();
    said_.Reset();
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  UniqueFd said_;
  UniqueFd hold_;
};

// Claims each of `folders` in `claims`, the first one with `first` (which
// keeps it), the others let go at once; the results, one word each.
std::string ClaimAll(const std::vector<std::string>& folders, const std::string& claims,
                     Tollomar::InputRootLock& first) {
  std::string said;
  for (size_t i = 0; i < folders.size(); ++i) {
    Tollomar::InputRootLock other;
    said += std::string(said.empty() ? "" : " ") + Name((i == 0 ? first : other).Acquire(folders[i], claims));
  }
  return said;
}

std::string ClaimAll(const std::vector<std::string>& folders, const std::string& claims) {
  Tollomar::InputRootLock first;
  return ClaimAll(folders, claims, first);
}

}  // namespace

// Instances of two service users meet in the shared claims folder, in
// either order, whatever their umask; a depositor (outside the folder's
// group) can neither claim there nor keep the service from its claim by
// locking the input folder.
TEST(InputRootLock, ServiceUsersMeetInTheSharedFolder) {
  // getpwnam's answer is overwritten by the next call.
  const struct passwd* found = getpwnam("nobody");
  const uid_t uid = found != nullptr ? found->pw_uid : 0;
  const gid_t gid = found != nullptr ? found->pw_gid : 0;
  found = getpwnam("daemon");
  const uid_t otherUid = found != nullptr ? found->pw_uid : 0;
  const gid_t otherGid = found != nullptr ? found->pw_gid : 0;
  if (geteuid() != 0 || uid == 0 || otherUid == 0 || gid == otherGid)
    GTEST_SKIP() << "root and the users nobody and daemon are needed";
  toltest::TempDir dir("tol-claim");
  chmod(dir.path().c_str(), 0755);
  for (const char* folder : {"a", "a/in", "a/in/sub", "claims"}) mkdir(dir.file(folder).c_str(), 0755);
  const std::string claims = dir.file("claims");
  ASSERT_EQ(0, chown(claims.c_str(), 0, gid));
  ASSERT_EQ(0, chmod(claims.c_str(), 02770));
  const std::vector<std::string> tree{dir.file("a/in"), dir.file("a/in/sub"), dir.file("a")};
  // Kept until the child ends.
  auto claimAll = [&] {
    umask(077);
    return ClaimAll(tree, claims, *new Tollomar::InputRootLock());
  };
  using R = Tollomar::InputRootLock::Result;
  {
    Tollomar::InputRootLock root;
    ASSERT_EQ(R::Held, root.Acquire(tree[0], claims));
    Child service(uid, gid, claimAll);
    EXPECT_EQ("Busy Inside Contains", service.Findings());
  }
  {
    Child service(uid, gid, claimAll);
    ASSERT_EQ("Held Inside Contains", service.Findings());
    // Its claim file, made as the other user, is open to the group.
    struct stat in, claim;
    ASSERT_EQ(0, stat(tree[0].c_str(), &in));
    ASSERT_EQ(
        0,
        stat((claims + "/" + std::to_string(in.st_dev) + "-" + std::to_string(in.st_ino) + ".claim").c_str(),
             &claim));
    EXPECT_EQ(0660u, claim.st_mode & 07777);
    EXPECT_EQ(gid, claim.st_gid);
    EXPECT_EQ("Busy Inside Contains", ClaimAll(tree, claims));
    EXPECT_EQ(0, service.Finish());
    // Its claim ended with it.
    EXPECT_EQ("Held", ClaimAll({tree[0]}, claims));
  }
  Child depositor(otherUid, otherGid, [&] {
    UniqueFd folder(open(tree[0].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct flock whole = {};
    whole.l_type = F_RDLCK;
    const bool locked =
        flock(folder.get(), LOCK_EX | LOCK_NB) == 0 && fcntl(folder.get(), F_OFD_SETLK, &whole) == 0;
    folder.Release();
    const bool made = open((claims + "/1-1.claim").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666) >= 0;
    return std::string(locked ? "locked " : "") + (made ? "made " : "") +
           ClaimAll({tree[0]}, claims, *new Tollomar::InputRootLock());
  });
  EXPECT_EQ("locked Failed", depositor.Findings());
  EXPECT_EQ("Held", ClaimAll({tree[0]}, claims));
}

// The service user's own claims folder lies below its home directory, so
// the home must be one nobody else can change: where a group with another
// member or an ACL entry lets another user write it, there is none, and
// the reason says so; a sticky home open to all still serves.
TEST(InputRootLock, OwnClaimsFolderOnlyBelowAHomeNobodyElseChanges) {
  toltest::LocalUser user;
  if (!toltest::EnsureLocalUser("toltest-claimer", "toltest-claimer", "", &user))
    GTEST_SKIP() << "needs root to make a service user";
  const struct passwd* found = getpwnam(user.name.c_str());
  ASSERT_NE(nullptr, found);
  const uid_t uid = found->pw_uid;
  const gid_t gid = found->pw_gid;
  const std::string home = found->pw_dir;
  struct stat before;
  ASSERT_EQ(0, stat(home.c_str(), &before));
  toltest::TempDir dir("tol-claim");
  // A depositors' group (another member) and a group of the service user
  // alone; the service user reads the file.
  toltest::WriteFile(dir.file("group"), "toldeps:x:47323:nobody\ntolsolo:x:47324:" + user.name + "\n");
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  ASSERT_EQ(0, chmod(dir.file("group").c_str(), 0644));
  Tollomar::TrustedFile::SetGroupFile(dir.file("group"));
  const std::string h = toltest::ShellQuote(home);
  const struct {
    const char* name;
    std::string setUp;
    std::string why;  // empty: the claims folder serves
  } cases[] = {
      {"the user's own", "chmod 0700 " + h, ""},
      {"sticky and open to all", "chmod 01777 " + h, ""},
      {"a group of the service user alone may write it", "chgrp 47324 " + h + " && chmod 0770 " + h, ""},
      {"a group with another member may write it", "chgrp 47323 " + h + " && chmod 0770 " + h,
       home + ": the members of group 47323 may write it (mode 0770)"},
      {"an ACL entry lets another user write it", "chmod 0700 " + h + " && setfacl -m u:4711:rwx " + h,
       home + ": its ACL lets user 4711 write it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, toltest::RunCommand(c.setUp));
    Child service(uid, gid, [] {
      std::string path, why;
      UniqueFd folder(Tollomar::InputRootLock::OpenOwnClaimsFolder(&path, &why));
      return folder.ok() ? "opened " + path : "refused " + why;
    });
    EXPECT_EQ(c.why.empty() ? "opened " + home + "/.tollomar/claims" : "refused " + c.why,
              service.Findings());
    toltest::RunCommand("setfacl -b " + h);
    chown(home.c_str(), static_cast<uid_t>(-1), gid);
    chmod(home.c_str(), before.st_mode & 07777);
  }
  Tollomar::TrustedFile::SetGroupFile("");
}

// A subfolder mounted elsewhere (a bind mount) is the same tree: the
// folders above it are those its file system holds, found through the
// other mount, not those above the mount point. Run in a mount namespace
// of its own, which ends with the child.
TEST(InputRootLock, ABindMountedSubfolderIsInsideItsTree) {
  toltest::TempDir dir("tol-claim");
  for (const char* folder : {"fs", "fs/a", "fs/a/b", "fs/a/b/c", "mnt", "claims"})
    mkdir(dir.file(folder).c_str(), 0755);
  const std::string claims = dir.file("claims");
  const std::string mounted = dir.file("mnt");
  Child child(static_cast<uid_t>(-1), 0, [&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(dir.file("fs/a/b").c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("skip: ") + strerror(errno);
    std::string said;
    UniqueFd folder(open(mounted.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat a;
    stat(dir.file("fs/a").c_str(), &a);
    said += Tollomar::FolderAncestors(folder.get()).count(Tollomar::FolderId(a.st_dev, a.st_ino)) != 0
                ? "above"
                : "not above";
    for (const auto& order : std::vector<std::vector<std::string>>{
             {dir.file("fs/a"), mounted, mounted + "/c"},
             {mounted, dir.file("fs/a"), dir.file("fs/a/b/c"), dir.file("fs/a/b")},
             {mounted + "/c", dir.file("fs/a/b"), dir.file("fs/a")}})
      said += ", " + ClaimAll(order, claims);
    return said;
  });
  const std::string said = child.Findings();
  if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << "no mount namespace here (" << said << ")";
  EXPECT_EQ("above, Held Inside Inside, Held Contains Inside Busy, Held Contains Contains", said);
}

TEST(OpenedFile, OpensOnlyTheRegularFileTheScanSaw) {
  Tree tree;
  mkfifo(tree.In("fifo").c_str(), 0600);
  const FileIdentity listed = FileIdentity::Of(wxString::FromUTF8(tree.In("a.txt").c_str()));
  FileIdentity stale = listed;
  stale.size += 1;
  using R = OpenedFile::OpenResult;
  struct Case {
    const char* folder;
    const char* name;
    FileIdentity expected;
    R result;
  } cases[] = {
      {"", "a.txt", FileIdentity(), R::Opened}, {"", "a.txt", listed, R::Opened},
      {"", "a.txt", stale, R::Changed},         {"", "filelink", FileIdentity(), R::NotRegular},
      {"", "fifo", FileIdentity(), R::NotRegular}, {"", "sub", FileIdentity(), R::NotRegular},
      {"", "gone", FileIdentity(), R::Gone},    {"dirlink", "b.txt", FileIdentity(), R::Gone},
      {"sub", "b.txt", FileIdentity(), R::Opened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.name);
    OpenedFile file;
    EXPECT_EQ(c.result, file.Open(tree.root(), c.folder, c.name, c.expected, true, Tollomar::ServiceFiles()));
  }
  // Another process's writer: the lease is refused while it is open.
  auto writer = std::make_unique<toltest::ForeignWriter>(tree.In("a.txt"), O_WRONLY);
  ASSERT_TRUE(writer->ok());
  OpenedFile file;
  EXPECT_EQ(R::BeingWritten,
            file.Open(tree.root(), "", "a.txt", FileIdentity(), true, Tollomar::ServiceFiles()));
  writer.reset();
  ASSERT_EQ(R::Opened, file.Open(tree.root(), "", "a.txt", FileIdentity(), true, Tollomar::ServiceFiles()));
  // Its bytes, through the descriptor, whatever the name holds later.
  ASSERT_EQ(0, rename(tree.In("sub/b.txt").c_str(), tree.In("a.txt").c_str()));
  EXPECT_EQ("a", toltest::ReadFile(file.ContentPath()));
  EXPECT_FALSE(file.Unchanged());
}

// Removal and moves happen only while the entry names the opened file
// unchanged; anything put in its place stays where it was put.
TEST(OpenedFile, LeavesOnlyWhileStillItself) {
  struct Case {
    const char* name;
    std::function<void(const Tree&)> meanwhile;
    bool move;
    OpenedFile::Outcome outcome;
    std::string left;  // content at the entry afterwards; empty: gone
  };
  const Case cases[] = {
      {"removed unchanged", nullptr, false, OpenedFile::Outcome::Done, ""},
      {"moved unchanged", nullptr, true, OpenedFile::Outcome::Done, ""},
      {"replaced, remove",
       [](const Tree& t) {
         toltest::WriteFile(t.In("new"), "replacement");
         rename(t.In("new").c_str(), t.In("a.txt").c_str());
       },
       false, OpenedFile::Outcome::Changed, "replacement"},
      {"replaced, move",
       [](const Tree& t) {
         toltest::WriteFile(t.In("new"), "replacement");
         rename(t.In("new").c_str(), t.In("a.txt").c_str());
       },
       true, OpenedFile::Outcome::Changed, "replacement"},
      {"grown in place", [](const Tree& t) { std::ofstream(t.In("a.txt"), std::ios::app) << "more"; }, true,
       OpenedFile::Outcome::Changed, "amore"},
      // Same size, modification time put back: only the change time tells.
      {"rewritten in place, remove", [](const Tree& t) { toltest::RewriteKeepingTimes(t.In("a.txt"), "b"); },
       false, OpenedFile::Outcome::Changed, "b"},
      {"rewritten in place, move", [](const Tree& t) { toltest::RewriteKeepingTimes(t.In("a.txt"), "b"); },
       true, OpenedFile::Outcome::Changed, "b"},
      {"a link put in its place",
       [](const Tree& t) {
         unlink(t.In("a.txt").c_str());
         symlink((t.outside() + "/secret").c_str(), t.In("a.txt").c_str());
       },
       true, OpenedFile::Outcome::Changed, "secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    OpenedFile file;
    ASSERT_EQ(OpenedFile::OpenResult::Opened,
              file.Open(tree.root(), "", "a.txt", FileIdentity(), false, Tollomar::ServiceFiles()));
    if (c.meanwhile) c.meanwhile(tree);
    FileIdentity placed;
    bool kept = false;
    const OpenedFile::Outcome outcome = c.move ? MoveOut(&file, tree, &placed, &kept) : file.Remove();
    EXPECT_EQ(c.outcome, outcome);
    EXPECT_EQ(c.left, toltest::PathExists(tree.In("a.txt")) ? toltest::ReadFile(tree.In("a.txt")) : "");
    if (c.move) {
      EXPECT_EQ(outcome == OpenedFile::Outcome::Done, toltest::PathExists(tree.Out("a.txt")));
    }
    if (c.move && outcome == OpenedFile::Outcome::Done) {
      EXPECT_EQ("a", toltest::ReadFile(tree.Out("a.txt")));
    }
    // No removal name is left behind, and the outside is as it was.
    for (const auto& entry : std::filesystem::directory_iterator(tree.In("")))
      EXPECT_FALSE(OpenedFile::IsRemovalName(entry.path().filename().c_str())) << entry.path();
    EXPECT_EQ("secret", toltest::ReadFile(tree.outside() + "/secret"));
  }
  // A file taken as not being written, that a writer opened since (it may
  // write at any moment), stays where it is until the writer is gone.
  Tree tree;
  OpenedFile file;
  ASSERT_EQ(OpenedFile::OpenResult::Opened,
            file.Open(tree.root(), "", "a.txt", FileIdentity(), true, Tollomar::ServiceFiles()));
  UniqueFd writer(open(tree.In("a.txt").c_str(), O_WRONLY | O_CLOEXEC));
  FileIdentity placed;
  bool kept = false;
  EXPECT_EQ(OpenedFile::Outcome::Changed, MoveOut(&file, tree, &placed, &kept));
  EXPECT_EQ(OpenedFile::Outcome::Changed, file.Remove());
  EXPECT_EQ("a", toltest::ReadFile(tree.In("a.txt")));
  EXPECT_FALSE(toltest::PathExists(tree.Out("a.txt")));
  writer.Reset();
  EXPECT_EQ(OpenedFile::Outcome::Done, MoveOut(&file, tree, &placed, &kept));
  EXPECT_EQ("a", toltest::ReadFile(tree.Out("a.txt")));
}

// Inside a pass a removal that may wait leaves its last steps to the pass:
// the document leaves its name once a sync of the record covers its
// removal name (the signing thread does not wait for it), and the file
// itself goes after the folder syncs pending before it. One written
// meanwhile through a descriptor opened before comes back under its name,
// or waits hidden while a newer file holds that name; one that cannot be
// unlinked comes back and is told as kept. Nothing is lost.
TEST(OpenedFile, RemovalsLeftToTheEndOfAPass) {
  struct Case {
    const char* name;
    std::function<void(const Tree&, int writer)> meanwhile;
    bool unlinkFails;
    std::string atName;  // content at "a.txt" after the pass; empty: none
    bool hidden;         // a removal name is left, holding the document
  };
  const Case cases[] = {
      {"unchanged", nullptr, false, "", false},
      {"written meanwhile", [](const Tree&, int writer) { ASSERT_EQ(4, pwrite(writer, "more", 4, 1)); }, false,
       "amore", false},
      // Same size, times put back: only the change time tells.
      {"rewritten keeping its size and times",
       [](const Tree&, int writer) {
         struct stat st;
         ASSERT_EQ(0, fstat(writer, &st));
         ASSERT_EQ(1, pwrite(writer, "b", 1, 0));
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(0, futimens(writer, times));
       },
       false, "b", false},
      {"written meanwhile, its name taken",
       [](const Tree& t, int writer) {
         ASSERT_EQ(4, pwrite(writer, "more", 4, 1));
         toltest::WriteFile(t.In("a.txt"), "newer");
       },
       false, "newer", true},
      {"not to be unlinked", nullptr, true, "a", false},
  };
  struct Recording : Tollomar::FileSystem {
    std::vector<std::string> calls;
    bool unlinkFails = false;
    int Fsync(int fd) override {
      calls.push_back("sync");
      return Tollomar::FileSystem::Fsync(fd);
    }
    int UnlinkAt(int folder, const Tollomar::EntryName& name) override {
      calls.push_back("unlink");
      if (unlinkFails) return errno = EIO, -1;
      return Tollomar::FileSystem::UnlinkAt(folder, name);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    Recording fs;
    fs.unlinkFails = c.unlinkFails;
    int kept = 0;
    UniqueFd out(open(tree.Out("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    {
      const toltest::FileSystemScope scope(&fs);
      Tollomar::DeferredFolderSyncs syncs;
      Tollomar::DeferredRemovals removals;
      {
        const Tollomar::DeferredFolderSyncs::Active syncLater(&syncs);
        const Tollomar::DeferredRemovals::Active removeLater(&removals);
        // A placement of the pass whose folder sync waits.
        Tollomar::AtomicFile::SyncFolderSoon(out.get());
        OpenedFile file;
        ASSERT_EQ(OpenedFile::OpenResult::Opened,
                  file.Open(tree.root(), "", "a.txt", FileIdentity(), false, Tollomar::ServiceFiles()));
        // A depositor's writer, opened after the service took the file (a
        // file the process holds open is never taken).
        UniqueFd writer(open(tree.In("a.txt").c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(OpenedFile::Outcome::Done, file.Remove([&kept] { ++kept; }));
        ASSERT_TRUE(toltest::WaitFor([&] { return !toltest::PathExists(tree.In("a.txt")); },
                                     std::chrono::seconds(30)));
        EXPECT_TRUE(fs.calls.empty());
        if (c.meanwhile) c.meanwhile(tree, writer.get());
      }
      // The pass's end, as the hot folder's worker ends it.
      syncs.Flush();
      removals.Flush();
    }
    EXPECT_EQ(c.atName, toltest::PathExists(tree.In("a.txt")) ? toltest::ReadFile(tree.In("a.txt")) : "");
    std::vector<std::string> hidden;
    for (const auto& entry : std::filesystem::directory_iterator(tree.In("")))
      if (OpenedFile::IsRemovalName(entry.path().filename().c_str())) hidden.push_back(entry.path().string());
    ASSERT_EQ(c.hidden ? 1u : 0u, hidden.size());
    if (c.hidden) {
      EXPECT_EQ("amore", toltest::ReadFile(hidden[0]));
      // The next scan knows it for the service's and puts it back once its
      // name is free.
      unlink(tree.In("a.txt").c_str());
      const std::string name = std::filesystem::path(hidden[0]).filename().string();
      EXPECT_EQ(OpenedFile::Restore::Restored, OpenedFile::RestoreRemoval(tree.root(), name.c_str()));
      EXPECT_EQ("amore", toltest::ReadFile(tree.In("a.txt")));
    }
    // Nothing went before the placement's folder was synced.
    if (!fs.calls.empty() && fs.calls.back() == "unlink") {
      EXPECT_EQ("sync", fs.calls.front());
    }
    EXPECT_EQ(c.atName.empty() || c.unlinkFails, std::count(fs.calls.begin(), fs.calls.end(), "unlink") == 1);
    EXPECT_EQ(c.unlinkFails ? 1 : 0, kept);
  }
  // Without a report for a failure, or outside a pass, the unlink is at once.
  Tree tree;
  Tollomar::DeferredRemovals removals;
  const Tollomar::DeferredRemovals::Active removeLater(&removals);
  OpenedFile file;
  ASSERT_EQ(OpenedFile::OpenResult::Opened,
            file.Open(tree.root(), "", "a.txt", FileIdentity(), false, Tollomar::ServiceFiles()));
  ASSERT_EQ(OpenedFile::Outcome::Done, file.Remove());
  for (const auto& entry : std::filesystem::directory_iterator(tree.In("")))
    EXPECT_FALSE(OpenedFile::IsRemovalName(entry.path().filename().c_str())) << entry.path();
}

// A file with another link elsewhere is copied into place: the destination
// gets a file of its own and the other link is left alone.
TEST(OpenedFile, HardLinkedFileIsCopiedNotMoved) {
  Tree tree;
  const std::string elsewhere = tree.outside() + "/linked";
  ASSERT_EQ(0, link(tree.In("a.txt").c_str(), elsewhere.c_str()));
  OpenedFile file;
  ASSERT_EQ(OpenedFile::OpenResult::Opened,
            file.Open(tree.root(), "", "a.txt", FileIdentity(), false, Tollomar::ServiceFiles()));
  FileIdentity placed;
  bool kept = true;
  ASSERT_EQ(OpenedFile::Outcome::Done, MoveOut(&file, tree, &placed, &kept));
  EXPECT_FALSE(kept);
  EXPECT_FALSE(toltest::PathExists(tree.In("a.txt")));
  struct stat out, other;
  ASSERT_EQ(0, stat(tree.Out("a.txt").c_str(), &out));
  ASSERT_EQ(0, stat(elsewhere.c_str(), &other));
  EXPECT_NE(other.st_ino, out.st_ino);
  EXPECT_EQ(out.st_ino, placed.inode);
  EXPECT_EQ(1u, other.st_nlink);
  EXPECT_EQ("a", toltest::ReadFile(tree.Out("a.txt")));
}

// While another thread keeps exchanging the entry with other files, a
// removal takes away only the very file it opened: every other file is
// still there afterwards, under one name or another.
TEST(OpenedFile, RemovalRacingWithSwapsLosesNothing) {
  Tree tree;
  std::atomic<bool> done{false};
  std::atomic<int> made{1};
  toltest::WriteFile(tree.In("doc"), "file 0");
  std::thread swapper([&] {
    while (!done) {
      const int n = made++;
      const std::string spare = tree.In("spare" + std::to_string(n));
      toltest::WriteFile(spare, "file " + std::to_string(n));
      // The old entry ends under the spare name: the swapper loses nothing.
      if (renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, tree.In("doc").c_str(), RENAME_EXCHANGE) != 0)
        renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, tree.In("doc").c_str(), RENAME_NOREPLACE);
    }
  });
  std::set<std::string> removed;
  // A second of races, and on until enough removals were tried (a busy
  // machine tries fewer), within a generous limit.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int attempts = 0;
  for (auto now = std::chrono::steady_clock::now(); now < end || (attempts <= 10 && now < limit);
       now = std::chrono::steady_clock::now()) {
    OpenedFile file;
    if (file.Open(tree.root(), "", "doc", FileIdentity(), false, Tollomar::ServiceFiles()) !=
        OpenedFile::OpenResult::Opened)
      continue;
    ++attempts;
    const std::string content = ReadAll(file.fd());
    if (file.Remove() == OpenedFile::Outcome::Done) removed.insert(content);
  }
  done = true;
  swapper.join();
  // Stale removal names of a crash would be put back by a scan; none is
  // expected here, but they count as present.
  std::set<std::string> present;
  for (const auto& entry : std::filesystem::directory_iterator(tree.In(""))) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    present.insert(toltest::ReadFile(entry.path().string()));
  }
  int lost = 0;
  for (int n = 0; n < made; ++n) {
    const std::string content = "file " + std::to_string(n);
    if (present.count(content) == 0 && removed.count(content) == 0) ++lost;
  }
  EXPECT_EQ(0, lost) << made << " files swapped in, " << attempts << " removals tried";
  EXPECT_GT(attempts, 10);
}

TEST(PlacementLedger, GuardsThePassAndRemovesOnlyWhatTheAttemptMade) {
  toltest::TempDir dir("tol-ledger");
  const wxString a = wxString::FromUTF8(dir.file("a.p7s").c_str());
  const wxString b = wxString::FromUTF8(dir.file("b.p7s").c_str());
  Tollomar::PlacementTrees trees;
  trees.Add(wxString::FromUTF8(dir.path().c_str()));
  Tollomar::PlacementLedger ledger;
  ledger.SetTrees(&trees);
  ledger.BeginPass();
  ledger.BeginAttempt("/in/a");
  toltest::WriteFile(dir.file("a.p7s"), "signature of a");
  ledger.Placed(a);
  EXPECT_FALSE(ledger.TakenByOther(a));
  ledger.BeginAttempt("/in/other");
  EXPECT_TRUE(ledger.TakenByOther(a));
  EXPECT_FALSE(ledger.TakenByOther(b));
  toltest::WriteFile(dir.file("b.p7s"), "made by this attempt");
  ledger.Placed(b);
  toltest::WriteFile(dir.file("c.p7s"), "made by this attempt");
  ledger.Placed(wxString::FromUTF8(dir.file("c.p7s").c_str()));
  // Another file took b's place since: it is not this attempt's to remove.
  toltest::WriteFile(dir.file("new"), "someone else's");
  rename(dir.file("new").c_str(), dir.file("b.p7s").c_str());
  ledger.RemoveAttemptFiles();
  EXPECT_EQ("someone else's", toltest::ReadFile(dir.file("b.p7s")));
  EXPECT_FALSE(toltest::PathExists(dir.file("c.p7s")));
  EXPECT_EQ("signature of a", toltest::ReadFile(dir.file("a.p7s")));
  // A new pass forgets what the last one placed.
  ledger.BeginPass();
  EXPECT_FALSE(ledger.TakenByOther(a));
}
