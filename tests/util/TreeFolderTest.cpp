// The one primitive of placements: a folder of a configured tree opened
// from its root without following links, and what is done relative to it
// (moving a work file in, writing, setting earlier files aside and back).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/HeldLayout.h"
#include "support/TestSupport.h"
#include "engines/base/common/TreeFiles.h"
#include "util/AtomicFile.h"
#include "util/EarlierFiles.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/FolderEntry.h"
#include "util/UtilTestHelpers.h"
#include "util/HeldFolder.h"
#include "util/TreeFolder.h"

using Tollomar::EarlierFiles;
using Tollomar::PlacementTrees;
using Tollomar::TreeFolder;

namespace {

// out/ (a configured root) with out/a/, a link out/l -> outside, a file
// out/f, and a folder outside the tree.
class Trees {
 public:
  Trees() {
    mkdir(Out("").c_str(), 0755);
    mkdir(Out("a").c_str(), 0755);
    toltest::WriteFile(Out("f"), "f");
    symlink(outside_.path().c_str(), Out("l").c_str());
    trees.Add(W(Out("")));
  }
  std::string Out(const std::string& name) const { return dir_.path() + "/out/" + name; }
  wxString W(const std::string& path) const { return wxString(path.c_str(), wxConvFile); }
  const std::string& outside() const { return outside_.path(); }
  bool OutsideEmpty() const { return std::filesystem::is_empty(outside_.path()); }
  std::string Work(const std::string& content) {
    const std::string path = work_.file("w" + std::to_string(++works_));
    toltest::WriteFile(path, content);
    return path;
  }
  // The work folder, held as the engines hold theirs.
  Tollomar::WriteFolder WorkFolder() {
    if (!workFolder_.ok()) workFolder_ = Tollomar::OwnFolder::Of(work_.path());
    return workFolder_.folder();
  }
  // A new work file of `content`: its name in the work folder.
  std::string WorkName(const std::string& content) { return toltest::LastName(Work(content)); }

  PlacementTrees trees;

 private:
  toltest::TempDir dir_{"tol-trees"};
  toltest::TempDir outside_{"tol-outside"};
  toltest::TempDir work_{"tol-work"};
  const toltest::HeldLayout held_{{work_.path()}};
  int works_ = 0;
  Tollomar::OwnFolder workFolder_;
};

// Renames between folders fail with EXDEV, as across file systems.
class CrossDevice : public Tollomar::FileSystem {
 public:
  CrossDevice() : previous_(Tollomar::SetFileSystem(this)) {}
  ~CrossDevice() override { Tollomar::SetFileSystem(previous_); }
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    if (fromFolder != toFolder) {
      errno = EXDEV;
      return -1;
    }
    return Tollomar::FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }

 private:
  Tollomar::FileSystem* previous_;
};

}  // namespace

TEST(TreeFolder, OpensOnlyFoldersOfTheTreeWithoutFollowingLinks) {
  using Status = TreeFolder::Status;
  struct Case {
    const char* folder;  // below out/ ("" is the root)
    bool create;
    Status status;
  };
  const Case cases[] = {
      {"", false, Status::Opened},        {"a", false, Status::Opened},
      {"a/b", false, Status::Missing},    {"a/b/c", true, Status::Opened},
      {"l", false, Status::Replaced},     {"l", true, Status::Replaced},
      {"l/x", true, Status::Replaced},    {"f", false, Status::Replaced},
      {"f/x", true, Status::Replaced},    {"a/../l", false, Status::Outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    Trees t;
    std::vector<wxString> made;
    TreeFolder folder;
    const std::string path = std::string(c.folder).empty() ? t.Out("") : t.Out(c.folder);
    EXPECT_EQ(c.status, t.trees.OpenFolder(t.W(path), &folder, c.create, FileIdentity(), 0755,
                                           [&made](const wxString& level) { made.push_back(level); }));
    EXPECT_EQ(c.status == Status::Opened, folder.ok());
    EXPECT_TRUE(t.OutsideEmpty());
    if (std::string(c.folder) == "a/b/c") {
      EXPECT_EQ(2u, made.size());
    }
  }
  // Not below the root, or a root that is only a prefix of the name.
  Trees t;
  TreeFolder folder;
  std::string name;
  EXPECT_EQ(Status::Outside, t.trees.OpenFolderOf(t.W(t.outside() + "/x"), &folder, &name));
  EXPECT_EQ(Status::Outside, t.trees.OpenFolderOf(t.W(t.Out("").substr(0, t.Out("").size() - 1) + "2/x"),
                                                  &folder, &name));
  // A folder held before is let go, whatever the outcome.
  ASSERT_EQ(Status::Opened, t.trees.OpenFolder(t.W(t.Out("")), &folder));
  EXPECT_EQ(Status::Outside, t.trees.OpenFolderOf(t.W(t.outside() + "/x"), &folder, &name));
  EXPECT_FALSE(folder.ok());
  // The folder checked before, replaced by another folder since.
  TreeFolder a;
  ASSERT_EQ(Status::Opened, t.trees.OpenFolder(t.W(t.Out("a")), &a));
  rename(t.Out("a").c_str(), t.Out("a-old").c_str());
  mkdir(t.Out("a").c_str(), 0755);
  EXPECT_EQ(Status::Replaced, t.trees.OpenFolder(t.W(t.Out("a")), &folder, false, a.identity()));
  // The deepest root holds a path.
  t.trees.Add(t.W(t.Out("a")));
  wxString root;
  ASSERT_TRUE(t.trees.RootOf(t.W(t.Out("a/x")), &root));
  EXPECT_EQ(t.W(t.Out("a")), root);
}

TEST(TreeFolder, MovesWritesAndSetsAsideRelativeToTheFolder) {
  Trees t;
  TreeFolder folder;
  std::string name;
  ASSERT_EQ(TreeFolder::Status::Opened, t.trees.OpenFolderOf(t.W(t.Out("a/r.txt")), &folder, &name));
  EXPECT_EQ("r.txt", name);
  FileIdentity placed;
  ASSERT_TRUE(folder.MoveIn(t.WorkFolder(), t.WorkName("one"), name, true, Tollomar::StopToken::Never(), &placed));
  EXPECT_EQ("one", toltest::ReadFile(t.Out("a/r.txt")));
  EXPECT_TRUE(placed.SameFile(FileIdentity::Of(t.W(t.Out("a/r.txt")))));
  // Without replace an existing entry stays.
  const std::string second = t.Work("two");
  EXPECT_FALSE(folder.MoveIn(Tollomar::FolderEntry::Of(second).folder(), toltest::LastName(second), name, false, Tollomar::StopToken::Never()));
  EXPECT_EQ(EEXIST, folder.error());
  EXPECT_EQ("one", toltest::ReadFile(t.Out("a/r.txt")));
  {
    // Across file systems: a whole copy, and the work file goes.
    CrossDevice exdev;
    bool kept = true;
    ASSERT_TRUE(folder.MoveIn(Tollomar::FolderEntry::Of(second).folder(), toltest::LastName(second), name, true, Tollomar::StopToken::Never(), &placed, &kept));
    EXPECT_FALSE(kept);
    EXPECT_FALSE(toltest::PathExists(second));
    EXPECT_EQ("two", toltest::ReadFile(t.Out("a/r.txt")));
  }
  ASSERT_TRUE(folder.WriteIn("w.txt", "w", 1));
  EXPECT_EQ("w", toltest::ReadFile(t.Out("a/w.txt")));
  // Set aside under a dated name, never over another.
  std::string first, again;
  ASSERT_TRUE(folder.SetAside("w.txt", &first));
  toltest::WriteFile(t.Out("a/w.txt"), "w2");
  ASSERT_TRUE(folder.SetAside("w.txt", &again));
  EXPECT_NE(first, again);
  EXPECT_EQ("w", toltest::ReadFile(t.Out("a/" + first)));
  EXPECT_EQ("w2", toltest::ReadFile(t.Out("a/" + again)));
  EXPECT_EQ(0u, first.find("w.")) << first;
  EXPECT_NE(std::string::npos, first.rfind(".txt")) << first;
  // Removal only of the file expected.
  const FileIdentity before = folder.Entry("r.txt");
  toltest::WriteFile(t.Out("a/other"), "o");
  rename(t.Out("a/other").c_str(), t.Out("a/r.txt").c_str());
  EXPECT_FALSE(folder.RemoveIfSame("r.txt", before));
  EXPECT_TRUE(toltest::PathExists(t.Out("a/r.txt")));
  EXPECT_TRUE(folder.RemoveIfSame("r.txt", folder.Entry("r.txt")));
  EXPECT_FALSE(toltest::PathExists(t.Out("a/r.txt")));
}

// Empty folders and stale temporaries go relative to the folder opened:
// never a folder with files, never through a link, never the outside.
TEST(TreeFolder, RemovesEmptyFoldersAndTemporariesOnlyInTheTree) {
  Trees t;
  TreeFolder root;
  ASSERT_EQ(TreeFolder::Status::Opened, t.trees.OpenFolder(t.W(t.Out("")), &root));
  mkdir(t.Out("e").c_str(), 0755);
  EXPECT_TRUE(root.RemoveFolder("e"));
  EXPECT_FALSE(toltest::PathExists(t.Out("e")));
  EXPECT_TRUE(root.RemoveFolder("e"));  // gone already
  toltest::WriteFile(t.Out("a/x"), "x");
  EXPECT_FALSE(root.RemoveFolder("a"));
  EXPECT_FALSE(root.RemoveFolder("l"));
  EXPECT_TRUE(toltest::PathExists(t.Out("a/x")));
  EXPECT_TRUE(std::filesystem::is_symlink(t.Out("l")));

  const std::string stale = ".x.tmp-0123456789ab";
  ASSERT_TRUE(Tollomar::AtomicFile::IsTemporaryName(t.W(stale)));
  toltest::WriteFile(t.Out("a/" + stale), "half");
  toltest::WriteFile(t.outside() + "/" + stale, "theirs");
  Tollomar::SweepTemporaries(t.trees, t.W(t.Out("a")));
  Tollomar::SweepTemporaries(t.trees, t.W(t.Out("l")));
  EXPECT_FALSE(toltest::PathExists(t.Out("a/" + stale)));
  EXPECT_TRUE(toltest::PathExists(t.Out("a/x")));
  EXPECT_EQ("theirs", toltest::ReadFile(t.outside() + "/" + stale));
}

// A second thread swaps the destination folder for a link to a folder
// outside the tree while results are placed: whatever is placed lies in
// the tree, and the outside never changes.
TEST(TreeFolder, FolderSwappedForALinkIsNeverWrittenThrough) {
  Trees t;
  const std::string folder = t.Out("s");
  mkdir(folder.c_str(), 0755);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    const std::string real = t.Out("s.real");
    const std::string link = t.Out("s.link");
    symlink(t.outside().c_str(), link.c_str());
    while (!done) {
      rename(folder.c_str(), real.c_str());
      rename(link.c_str(), folder.c_str());
      std::this_thread::yield();
      rename(folder.c_str(), link.c_str());
      rename(real.c_str(), folder.c_str());
    }
  });
  int placed = 0, refused = 0;
  // At least 400 rounds, and on a busy machine until one got through.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < 400 || (placed == 0 && std::chrono::steady_clock::now() < deadline); ++i) {
    TreeFolder opened;
    std::string name;
    const std::string target = folder + "/doc" + std::to_string(i) + ".p7s";
    if (t.trees.OpenFolderOf(t.W(target), &opened, &name) != TreeFolder::Status::Opened) {
      ++refused;
      continue;
    }
    if (opened.MoveIn(t.WorkFolder(), t.WorkName("sig"), name, true, Tollomar::StopToken::Never())) ++placed;
    std::string aside;
    opened.SetAside(name, &aside);
  }
  done = true;
  swapper.join();
  EXPECT_GT(placed, 0);
  EXPECT_TRUE(t.OutsideEmpty()) << placed << " placed, " << refused << " refused";
}

TEST(EarlierFiles, APairIsSetAsideTogetherAndPutBackWhole) {
  Trees t;
  toltest::WriteFile(t.Out("a/e.txt"), "v1");
  toltest::WriteFile(t.Out("a/e.txt.p7s"), "sig1");
  const std::vector<wxString> pair = {t.W(t.Out("a/e.txt")), t.W(t.Out("a/e.txt.p7s")),
                                      t.W(t.Out("a/missing.bak"))};
  EarlierFiles earlier;
  ASSERT_TRUE(earlier.Plan(t.trees, pair));
  ASSERT_EQ(2u, earlier.entries().size());
  // Planned, nothing renamed yet: a record of the plan comes first.
  EXPECT_TRUE(toltest::PathExists(t.Out("a/e.txt")));
  const std::vector<EarlierFiles::Entry> record = earlier.entries();
  ASSERT_TRUE(earlier.SetAside(t.trees));
  EXPECT_FALSE(toltest::PathExists(t.Out("a/e.txt")));
  EXPECT_FALSE(toltest::PathExists(t.Out("a/e.txt.p7s")));
  // A new signature was placed, then the document failed: the new file is
  // the caller's to remove; then the earlier pair is back whole.
  toltest::WriteFile(t.Out("a/e.txt.p7s"), "sig2");
  std::vector<EarlierFiles::Entry> staying;
  EXPECT_FALSE(earlier.PutBack(t.trees, &staying));  // its name is taken
  // Never over the file that holds the name: the earlier one waits, named.
  EXPECT_EQ("sig2", toltest::ReadFile(t.Out("a/e.txt.p7s")));
  ASSERT_EQ(1u, staying.size());
  EXPECT_EQ(t.W(t.Out("a/e.txt.p7s")), staying[0].path);
  EXPECT_EQ("sig1", toltest::ReadFile(PathBytes(staying[0].aside)));
  unlink(t.Out("a/e.txt.p7s").c_str());
  // After a crash: the record puts back what is still aside, repeatably.
  EXPECT_TRUE(EarlierFiles::PutBack(t.trees, record));
  EXPECT_TRUE(EarlierFiles::PutBack(t.trees, record));
  EXPECT_EQ("v1", toltest::ReadFile(t.Out("a/e.txt")));
  EXPECT_EQ("sig1", toltest::ReadFile(t.Out("a/e.txt.p7s")));
  // A whole new placement drops the earlier pair.
  ASSERT_TRUE(earlier.Plan(t.trees, pair));
  ASSERT_TRUE(earlier.SetAside(t.trees));
  EXPECT_TRUE(earlier.Settle(t.trees, [](const wxString&) { return true; }));
  size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(t.Out("a"))) {
    (void)entry;
    ++left;
  }
  EXPECT_EQ(0u, left);
}

// A rename that replaces a file never takes a folder's place: the folder
// stays where it is, the renamed file too, as a plain rename would refuse.
TEST(TreeFolder, RenameWithReplaceLeavesAFolderAtTheTargetInPlace) {
  Trees t;
  TreeFolder folder;
  ASSERT_EQ(TreeFolder::Status::Opened, t.trees.OpenFolder(t.W(t.Out("")), &folder));
  toltest::WriteFile(t.Out("a/inside"), "i");
  toltest::WriteFile(t.Out("tmp"), "new");
  EXPECT_FALSE(folder.Rename("tmp", "a", true));
  EXPECT_TRUE(folder.Entry("a").directory);
  EXPECT_EQ("i", toltest::ReadFile(t.Out("a/inside")));
  EXPECT_EQ("new", toltest::ReadFile(t.Out("tmp")));
}

// The folder is moved out of the tree right after a file is opened in it
// for writing: a file that open made is not left behind out there.
TEST(TreeFolder, OpenForWritingInAFolderMovedAwayLeavesNoFileItMade) {
  Trees t;
  TreeFolder folder;
  ASSERT_EQ(TreeFolder::Status::Opened, t.trees.OpenFolder(t.W(t.Out("a")), &folder));
  class MovedAfterOpen : public Tollomar::FileSystem {
   public:
    MovedAfterOpen(std::string from, std::string to)
        : from_(std::move(from)), to_(std::move(to)), previous_(Tollomar::SetFileSystem(this)) {}
    ~MovedAfterOpen() override { Tollomar::SetFileSystem(previous_); }
    int OpenAt(int dir, const Tollomar::EntryName& name, int flags, mode_t mode) override {
      const int fd = Tollomar::FileSystem::OpenAt(dir, name, flags, mode);
      if (fd >= 0 && (flags & O_CREAT) != 0) rename(from_.c_str(), to_.c_str());
      return fd;
    }

   private:
    std::string from_, to_;
    Tollomar::FileSystem* previous_;
  };
  const std::string moved = t.outside() + "/moved";
  {
    MovedAfterOpen mover(t.Out("a"), moved);
    EXPECT_EQ(-1, folder.OpenIn("log.txt", O_WRONLY | O_CREAT | O_APPEND, 0666));
  }
  EXPECT_EQ(ESTALE, folder.error());
  EXPECT_FALSE(toltest::PathExists(moved + "/log.txt")) << "a file made outside the tree";
}

// What stands at a name opened for reading or appending is never waited
// for and only a regular file is handed out: a FIFO or a folder put there
// is refused at once, for either kind of open.
TEST(TreeFolder, OpenInRefusesAnythingButARegularFileWithoutWaiting) {
  Trees t;
  TreeFolder folder;
  ASSERT_EQ(TreeFolder::Status::Opened, t.trees.OpenFolder(t.W(t.Out("a")), &folder));
  const toltest::FifoWithDeadline fifo(t.Out("a/fifo"));
  ASSERT_TRUE(fifo.made());
  mkdir(t.Out("a/sub").c_str(), 0755);
  toltest::WriteFile(t.Out("a/log"), "x");
  const auto start = std::chrono::steady_clock::now();
  for (const char* name : {"fifo", "sub"}) {
    for (int flags : {O_RDONLY, O_WRONLY | O_APPEND, O_WRONLY | O_APPEND | O_CREAT}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(flags));
      EXPECT_EQ(-1, folder.OpenIn(name, flags, 0666));
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const int fd = folder.OpenIn("log", O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(1, write(fd, "y", 1));
  close(fd);
  EXPECT_EQ("xy", toltest::ReadFile(t.Out("a/log")));
}

// A sweep of stale temporaries removes nothing from a folder moved away
// once it was opened (out of the tree, or elsewhere in it), as no other
// removal through a tree folder does.
TEST(TreeFolder, SweepRemovesNothingFromAFolderMovedAway) {
  const std::string stale = ".x.tmp-0123456789ab";
  for (bool outOfTree : {true, false}) {
    SCOPED_TRACE(outOfTree);
    Trees t;
    TreeFolder folder;
    ASSERT_EQ(TreeFolder::Status::Opened, t.trees.OpenFolder(t.W(t.Out("a")), &folder));
    toltest::WriteFile(t.Out("a/" + stale), "half");
    const std::string moved = outOfTree ? t.outside() + "/moved" : t.Out("moved");
    ASSERT_EQ(0, rename(t.Out("a").c_str(), moved.c_str()));
    Tollomar::SweepTemporaries(folder);
    EXPECT_EQ("half", toltest::ReadFile(moved + "/" + stale));
    // Back at its place, it is swept.
    ASSERT_EQ(0, rename(moved.c_str(), t.Out("a").c_str()));
    Tollomar::SweepTemporaries(folder);
    EXPECT_FALSE(toltest::PathExists(t.Out("a/" + stale)));
  }
}

// The start's sweep takes the temporaries of unfinished writes in every
// folder of the trees, at any depth: not one a writer still holds (in
// this process or another), not a document under its removal name, not
// what lies behind a link, not other hidden files.
TEST(TreeFolder, SweepTreesTakesOnlyStaleTemporaries) {
  Trees t;
  mkdir(t.Out("a/b").c_str(), 0755);
  mkdir(t.Out("a/b/c").c_str(), 0755);
  mkdir(t.Out(".hidden").c_str(), 0755);
  // A root inside another is swept once.
  t.trees.Add(t.W(t.Out("a/b")));
  const struct {
    std::string path;
    bool swept;
  } rows[] = {
      {t.Out(".a.txt.tol-1a2b.tmp"), true},
      {t.Out("a/b/c/.deep.p7s.tol-77.tmp"), true},
      {t.Out(".hidden/.x.pdf.tmp-0123456789ab"), true},
      {t.Out("a/.held.txt.tol-42.tmp"), false},
      {t.Out("a/.tol-rm-0badf00d-doc.tmp"), false},
      {t.Out("a/.notes.tmp"), false},
      {t.outside() + "/.outside.txt.tol-1.tmp", false},
  };
  for (const auto& row : rows) toltest::WriteFile(row.path, "left");
  // Its writer runs on.
  const int writer = open(t.Out("a/.held.txt.tol-42.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, flock(writer, LOCK_EX));
  Tollomar::SweepTrees(t.trees);
  for (const auto& row : rows) EXPECT_EQ(!row.swept, toltest::PathExists(row.path)) << row.path;
  close(writer);

  // Writes in progress while a sweep runs, of the atomic writer and of a
  // staged placement, are whole after it.
  for (const bool staged : {false, true}) {
    TreeFolder folder;
    ASSERT_EQ(TreeFolder::Status::Opened, t.trees.OpenFolder(t.W(t.Out("a")), &folder));
    Tollomar::AtomicFileOptions options;
    options.replace = staged;
    ASSERT_TRUE(folder.WriteInWith(
        "w.txt",
        [&](int fd) {
          Tollomar::SweepTrees(t.trees);
          return write(fd, "whole", 5) == 5;
        },
        options));
    EXPECT_EQ("whole", toltest::ReadFile(t.Out("a/w.txt")));
    unlink(t.Out("a/w.txt").c_str());
  }
}

// A stop asked before each folder ends the sweep there: what it reached is
// swept, nothing after, and the sweep says it did not end.
TEST(TreeFolder, AStopEndsTheSweepOfTheTreesBeforeTheNextFolder) {
  Trees t;
  mkdir(t.Out("a/b").c_str(), 0755);
  const std::string top = t.Out(".top.txt.tol-1.tmp");
  const std::string deep = t.Out("a/b/.deep.txt.tol-2.tmp");
  const struct {
    int stopAfter;  // folders begun before the stop; -1: none comes
    bool topSwept, deepSwept, whole;
  } rows[] = {{0, false, false, false}, {1, true, false, false}, {-1, true, true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stopAfter);
    toltest::WriteFile(top, "left");
    toltest::WriteFile(deep, "left");
    int asked = 0;
    const bool whole =
        Tollomar::SweepTrees(t.trees, [&] { return row.stopAfter >= 0 && asked++ >= row.stopAfter; });
    EXPECT_EQ(row.whole, whole);
    EXPECT_EQ(row.topSwept, !toltest::PathExists(top));
    EXPECT_EQ(row.deepSwept, !toltest::PathExists(deep));
  }
}

// What a failed placement made, and the earlier files it set aside, are
// taken back and put back in the folder they went into, wherever that
// folder is by then; a file that took a name meanwhile stays.
TEST(PlacedFiles, AreTakenBackInTheirFolderWhereverItWent) {
  const struct {
    const char* name;
    std::function<std::string(Trees&)> move;  // where out/a ends
  } cases[] = {
      {"in place", [](Trees& t) { return t.Out("a"); }},
      {"moved within the tree",
       [](Trees& t) {
         rename(t.Out("a").c_str(), t.Out("moved").c_str());
         return t.Out("moved");
       }},
      {"moved out of the tree",
       [](Trees& t) {
         rename(t.Out("a").c_str(), (t.outside() + "/a").c_str());
         return t.outside() + "/a";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trees t;
    toltest::WriteFile(t.Out("a/e.txt"), "v1");
    toltest::WriteFile(t.Out("a/e.txt.p7s"), "sig1");
    EarlierFiles earlier;
    ASSERT_TRUE(earlier.Plan(t.trees, {t.W(t.Out("a/e.txt")), t.W(t.Out("a/e.txt.p7s"))}));
    ASSERT_TRUE(earlier.SetAside(t.trees));
    TreeFolder folder;
    ASSERT_EQ(TreeFolder::Status::Opened, t.trees.OpenFolder(t.W(t.Out("a")), &folder));
    Tollomar::PlacedFiles placed;
    FileIdentity made;
    ASSERT_TRUE(folder.MoveIn(t.WorkFolder(), t.WorkName("sig2"), "e.txt.p7s", false, Tollomar::StopToken::Never(), &made));
    placed.Add(folder, "e.txt.p7s", made);
    ASSERT_TRUE(folder.MoveIn(t.WorkFolder(), t.WorkName("other"), "x.txt", false, Tollomar::StopToken::Never(), &made));
    placed.Add(folder, "x.txt", made);
    const std::string now = c.move(t);
    // Another file took one name meanwhile.
    toltest::WriteFile(now + "/x.new", "someone else's");
    rename((now + "/x.new").c_str(), (now + "/x.txt").c_str());

    EXPECT_FALSE(placed.TakeBack());
    EXPECT_TRUE(earlier.PutBack(t.trees));
    EXPECT_EQ("v1", toltest::ReadFile(now + "/e.txt"));
    EXPECT_EQ("sig1", toltest::ReadFile(now + "/e.txt.p7s"));
    EXPECT_EQ("someone else's", toltest::ReadFile(now + "/x.txt"));
    size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(now)) left += entry.exists() ? 1 : 0;
    EXPECT_EQ(3u, left);
  }
}
