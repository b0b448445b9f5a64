// The helpers for trees that others write: opening below a root without
// following links (openat2 and the per-component road), the claim on an
// input tree, an opened file that leaves its folder only while it is still
// itself, and the ledger of placed files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "support/TestSupport.h"
#include "util/BeneathPath.h"
#include "util/InputRootLock.h"
#include "util/OpenedFile.h"
#include "util/PlacementLedger.h"
#include "util/TreeFolder.h"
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
    int flags;
    bool opens;
  };
  const Case cases[] = {
      {"a.txt", O_RDONLY, true},
      {"sub/b.txt", O_RDONLY, true},
      {"sub//b.txt", O_RDONLY, true},
      {"sub", O_RDONLY | O_DIRECTORY, true},
      {"", O_RDONLY | O_DIRECTORY, true},
      {"dirlink/b.txt", O_RDONLY, false},
      {"dirlink", O_RDONLY | O_DIRECTORY, false},
      {"out/secret", O_RDONLY, false},
      {"filelink", O_RDONLY, false},
      {"sub/../a.txt", O_RDONLY, false},
      {"../in/a.txt", O_RDONLY, false},
      {"/etc/passwd", O_RDONLY, false},
      {"missing", O_RDONLY, false},
  };
  for (const bool openat2 : {true, false}) {
    Tollomar::SetOpenat2Allowed(openat2);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.path) + (openat2 ? " (openat2)" : " (per component)"));
      UniqueFd fd(Tollomar::OpenBeneath(tree.root(), c.path, c.flags));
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

TEST(InputRootLock, OneHolderPerFolderWhateverItsSpelling) {
  toltest::TempDir dir("tol-claim");
  mkdir(dir.file("in").c_str(), 0755);
  symlink(dir.file("in").c_str(), dir.file("alias").c_str());
  Tollomar::InputRootLock first, second;
  EXPECT_EQ(Tollomar::InputRootLock::Result::Held, first.Acquire(dir.file("in")));
  EXPECT_GE(first.fd(), 0);
  EXPECT_EQ(Tollomar::InputRootLock::Result::Busy, second.Acquire(dir.file("alias") + "/"));
  EXPECT_EQ(-1, second.fd());
  // Nothing was added to the tree.
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("in")));
  first.Release();
  EXPECT_EQ(Tollomar::InputRootLock::Result::Held, second.Acquire(dir.file("alias")));
  EXPECT_EQ(Tollomar::InputRootLock::Result::Failed, first.Acquire(dir.file("missing")));
}

// The claim lies in a folder of the service user's own, out of reach of
// whoever can read the input folder: a depositor holding a lock on the
// folder itself (the claim of old) keeps nobody from claiming it.
TEST(InputRootLock, TheClaimIsTheServiceUsersAlone) {
  toltest::TempDir dir("tol-claim");
  mkdir(dir.file("in").c_str(), 0755);
  UniqueFd depositor(open(dir.file("in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(0, flock(depositor.get(), LOCK_EX | LOCK_NB));
  Tollomar::InputRootLock lock;
  ASSERT_EQ(Tollomar::InputRootLock::Result::Held, lock.Acquire(dir.file("in")));

  std::string claims, why;
  UniqueFd folder(Tollomar::InputRootLock::OpenClaimsFolder(&claims, &why));
  ASSERT_TRUE(folder.ok()) << why;
  struct stat st;
  ASSERT_EQ(0, stat(dir.file("in").c_str(), &st));
  const std::string claim =
      claims + "/" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".claim";
  struct stat folderStat, claimStat;
  ASSERT_EQ(0, fstat(folder.get(), &folderStat));
  ASSERT_EQ(0, lstat(claim.c_str(), &claimStat));
  EXPECT_EQ(0700u, folderStat.st_mode & 07777);
  EXPECT_EQ(0600u, claimStat.st_mode & 07777);
  EXPECT_EQ(std::to_string(getpid()) + "\n" + dir.file("in"), toltest::ReadFile(claim));
  lock.Release();
  EXPECT_FALSE(toltest::PathExists(claim));
}

// The claim covers the tree: a folder inside a claimed tree, or one that
// holds it, under whatever spelling, is not claimed while the holder
// lives.
TEST(InputRootLock, TheClaimCoversTheTree) {
  toltest::TempDir dir("tol-claim");
  for (const char* folder : {"a", "a/b", "a/b/c", "sibling"}) mkdir(dir.file(folder).c_str(), 0755);
  symlink(dir.file("a/b").c_str(), dir.file("alias").c_str());
  using R = Tollomar::InputRootLock::Result;
  const struct {
    const char* folder;
    R result;
  } cases[] = {{"a/b", R::Busy},       {"alias", R::Busy}, {"a/b/c", R::Inside},
               {"alias/c", R::Inside}, {"a", R::Contains}, {"sibling", R::Held}};
  Tollomar::InputRootLock holder;
  ASSERT_EQ(R::Held, holder.Acquire(dir.file("a/b")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Tollomar::InputRootLock second;
    EXPECT_EQ(c.result, second.Acquire(dir.file(c.folder)));
    if (c.result == R::Inside || c.result == R::Contains) {
      EXPECT_EQ(dir.file("a/b"), second.other());
      EXPECT_EQ(-1, second.fd());
    }
  }
  // Once the holder is gone, the tree is free for the next.
  holder.Release();
  Tollomar::InputRootLock next;
  EXPECT_EQ(R::Held, next.Acquire(dir.file("a")));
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
    EXPECT_EQ(c.result, file.Open(tree.root(), c.folder, c.name, c.expected, true));
  }
  // Another process's writer is simulated by a second description opened
  // for writing: the lease is refused while it is open.
  UniqueFd writer(open(tree.In("a.txt").c_str(), O_WRONLY | O_CLOEXEC));
  OpenedFile file;
  EXPECT_EQ(R::BeingWritten, file.Open(tree.root(), "", "a.txt", FileIdentity(), true));
  writer.Reset();
  ASSERT_EQ(R::Opened, file.Open(tree.root(), "", "a.txt", FileIdentity(), true));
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
    ASSERT_EQ(OpenedFile::OpenResult::Opened, file.Open(tree.root(), "", "a.txt", FileIdentity(), false));
    if (c.meanwhile) c.meanwhile(tree);
    FileIdentity placed;
    bool kept = false;
    const OpenedFile::Outcome outcome =
        c.move ? file.MoveTo(tree.Out("a.txt"), true, &placed, &kept) : file.Remove();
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
  ASSERT_EQ(OpenedFile::OpenResult::Opened, file.Open(tree.root(), "", "a.txt", FileIdentity(), true));
  UniqueFd writer(open(tree.In("a.txt").c_str(), O_WRONLY | O_CLOEXEC));
  FileIdentity placed;
  bool kept = false;
  EXPECT_EQ(OpenedFile::Outcome::Changed, file.MoveTo(tree.Out("a.txt"), true, &placed, &kept));
  EXPECT_EQ(OpenedFile::Outcome::Changed, file.Remove());
  EXPECT_EQ("a", toltest::ReadFile(tree.In("a.txt")));
  EXPECT_FALSE(toltest::PathExists(tree.Out("a.txt")));
  writer.Reset();
  EXPECT_EQ(OpenedFile::Outcome::Done, file.MoveTo(tree.Out("a.txt"), true, &placed, &kept));
  EXPECT_EQ("a", toltest::ReadFile(tree.Out("a.txt")));
}

// A file with another link elsewhere is copied into place: the destination
// gets a file of its own and the other link is left alone.
TEST(OpenedFile, HardLinkedFileIsCopiedNotMoved) {
  Tree tree;
  const std::string elsewhere = tree.outside() + "/linked";
  ASSERT_EQ(0, link(tree.In("a.txt").c_str(), elsewhere.c_str()));
  OpenedFile file;
  ASSERT_EQ(OpenedFile::OpenResult::Opened, file.Open(tree.root(), "", "a.txt", FileIdentity(), false));
  FileIdentity placed;
  bool kept = true;
  ASSERT_EQ(OpenedFile::Outcome::Done, file.MoveTo(tree.Out("a.txt"), true, &placed, &kept));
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
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  int attempts = 0;
  while (std::chrono::steady_clock::now() < end) {
    OpenedFile file;
    if (file.Open(tree.root(), "", "doc", FileIdentity(), false) != OpenedFile::OpenResult::Opened) continue;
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
