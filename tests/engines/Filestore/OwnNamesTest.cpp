// The hot folder's own names in the trees (running markers, removal names)
// are known by what the service recorded when it made them: a restart
// clears and puts back what a killed run left, and a depositor's hidden
// files of the same names are never removed, renamed or taken; nor are
// another user's files named like the service's temporaries.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "HotFolderTestSupport.h"
#include "engines/Kofax/KofaxIndexSplit.h"
#include "engines/base/common/TreeFiles.h"
#include "support/PowerCut.h"
#include "util/OpenedFile.h"
#include "util/OwnEntries.h"
#include "util/UniqueFd.h"

using namespace hotfolder;
using List = std::vector<std::string>;

namespace {

class OwnNames : public HotFolderTest {
 public:
  // Records `path` as made by a run of this home that was killed.
  void MadeByAKilledRun(const std::string& path, const std::string& content) {
    Put(path, content);
    Age(path);
    const std::shared_ptr<Tollomar::OwnEntries> record = Tollomar::OwnEntries::ForHome(W(home.path()));
    ASSERT_TRUE(record);
    const size_t slash = path.rfind('/');
    const Tollomar::UniqueFd folder(open(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(record->Note(folder.get(), path.substr(slash + 1), FileIdentity::Of(W(path))));
  }
};

}  // namespace

TEST_F(OwnNames, OnlyWhatTheServiceMadeIsRemovedOrPutBack) {
  // A killed run left its output marker and a document under a removal
  // name; depositors keep hidden files of the same look.
  MadeByAKilledRun(Out(".running.out"), "");
  MadeByAKilledRun(In(".tol-rm-1234abcd-k.txt"), "document k\n");
  Put(In(".running.in"), "a depositor's file");
  Put(In(".tol-rm-0badf00d-y.txt"), "a depositor's hidden file");
  ASSERT_TRUE(Start(nullptr, [](ScriptedFilestore& e) { e.script = Road(Outcome::Detached); }));
  EXPECT_FALSE(toltest::PathExists(Out(".running.out")));

  Put(In("a.txt"), "document a\n");
  Age(In("a.txt"));
  // A pass puts the removal name back, a later one takes it.
  for (int pass = 0; pass < 3; ++pass) Pass();
  EXPECT_EQ((List{"a.txt", "a.txt.p7s", "k.txt", "k.txt.p7s"}), Files("out"));
  EXPECT_EQ("document k\n", toltest::ReadFile(Out("k.txt")));
  EXPECT_EQ((List{".running.in", ".tol-rm-0badf00d-y.txt"}), Files("in"));
  EXPECT_EQ("a depositor's file", toltest::ReadFile(In(".running.in")));
  EXPECT_EQ("a depositor's hidden file", toltest::ReadFile(In(".tol-rm-0badf00d-y.txt")));
  // The service's own markers came and went with the documents.
  EXPECT_FALSE(toltest::PathExists(Out(".running.out")));
}

// A temporary's name alone is no reason to remove a file: in a folder
// others write, a file of that name made by another user is theirs.
TEST(OwnTemporaries, SweepsTakeOnlyTheServiceUsersOwnFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  const struct {
    const char* sweep;
    std::string own;
    std::string theirs;
    std::function<void(const std::string& folder)> run;
  } rows[] = {
      {"atomic writer's", ".a.txt.tol-1234abcd.tmp", ".b.txt.tol-1234abcd.tmp",
       [](const std::string& folder) {
         Tollomar::PlacementTrees trees;
         trees.Add(W(folder));
         Tollomar::SweepTemporaries(trees, W(folder));
       }},
      {"index split's", ".tol-kofax-split-99ab-0", ".tol-kofax-split-99ab-1",
       [](const std::string& folder) {
         KofaxIndexSplit::SweepTemporaries({W(folder), W(folder), W(folder), W(folder), nullptr});
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sweep);
    toltest::TempDir folder("tol-sweep");
    const std::string own = folder.file(row.own);
    const std::string theirs = folder.file(row.theirs);
    toltest::WriteFile(own, "left by a killed run");
    toltest::WriteFile(theirs, "a depositor's");
    ASSERT_EQ(0, chown(theirs.c_str(), 65534, 65534));
    row.run(folder.path());
    EXPECT_FALSE(toltest::PathExists(own));
    EXPECT_EQ("a depositor's", toltest::ReadFile(theirs));
  }
}

namespace {

// Where a pass's unlink of a document's removal name fails (or never
// comes: the name stays as a kill before the pass's end leaves it).
class RemovalNamesStay : public Tollomar::FileSystem {
 public:
  int UnlinkAt(int folder, const char* name) override {
    const std::string original = Tollomar::OpenedFile::OriginalName(name);
    if (original == "a.txt" || original == "b.txt") {
      errno = EIO;
      return -1;
    }
    return FileSystem::UnlinkAt(folder, name);
  }
};

}  // namespace

// A pass that, like the worker's, leaves the unlink of the sources of
// signed PDFs to its end: a document reported signed stays signed once.
// Its source's unlink failing at the end is told (as a failed removal is)
// and neither signs it again at the next pass nor, once a newer document
// took its name, puts it in the error tree.
TEST_F(OwnNames, ASourceLeftUnderItsRemovalNameAtThePassEndIsNotSignedAgain) {
  int signings = 0;
  ASSERT_TRUE(Start(nullptr, [&signings](ScriptedFilestore& e) {
    const ScriptedFilestore::Script road = Road(Outcome::Embedded);
    e.script = [road, &signings](CTaskDescriptor* task, SignResultDescriptor* result) {
      ++signings;
      return road(task, result);
    };
  }));
  Put(In("a.txt"), "document a\n");
  Put(In("b.txt"), "document b\n");
  Age(In("a.txt"));
  Age(In("b.txt"));
  RemovalNamesStay fs;
  for (int pass = 0; pass < 3; ++pass) {
    const FileSystemScope scope(&fs);
    Tollomar::DeferredRemovals removals;
    {
      const Tollomar::DeferredRemovals::Active later(&removals);
      Pass();
    }
    removals.Flush();
    // A depositor's newer b.txt after the first pass.
    if (pass == 0) {
      Put(In("b.txt"), "newer document b\n");
      Age(In("b.txt"));
    }
  }
  // a.txt, the first b.txt and the newer one: once each.
  EXPECT_EQ(3, signings);
  EXPECT_EQ(List{}, Files("err"));
  EXPECT_EQ(0, events.Count(DISPLACED));
  // Each of the three is told once, and kept out while it stays.
  EXPECT_EQ(3, events.Count(SOURCE_NOT_REMOVED));
}

// What a run cut short by a power cut left in either tree, as its record
// holds it: the start removes running markers left under their removal
// names in the output and input roots, drops the line of a name that
// no longer exists, and leaves a marker of the same name the service did
// not make. A pass then notes every removal name on disk before making it.
TEST_F(OwnNames, AStartSettlesEveryNameTheRecordHoldsAndAPassRecordsOnDiskFirst) {
  MadeByAKilledRun(Out(".tol-rm-00c0ffee-.running.out"), "");
  MadeByAKilledRun(In(".tol-rm-00c0ffee-.running.in"), "");
  MadeByAKilledRun(In(".tol-rm-0000beef-gone.txt"), "gone meanwhile");
  ASSERT_EQ(0, unlink(In(".tol-rm-0000beef-gone.txt").c_str()));
  Put(Out(".running.out"), "a depositor's file");
  const std::string record = home.path() + "/state/" + Tollomar::OwnEntries::kFileName;
  ASSERT_TRUE(Start(nullptr, [](ScriptedFilestore& e) { e.script = Road(Outcome::Embedded); }));
  EXPECT_EQ(List{}, Files("in"));
  EXPECT_EQ(List{".running.out"}, Files("out"));
  EXPECT_EQ("a depositor's file", toltest::ReadFile(Out(".running.out")));
  EXPECT_EQ("tollomar-own-entries 1\n", toltest::ReadFile(record));

  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    Put(In(name), std::string("document ") + name);
    Age(In(name));
  }
  toltest::PowerCut fs(std::filesystem::canonical(record).string());
  {
    const FileSystemScope scope(&fs);
    Tollomar::DeferredRemovals removals;
    {
      const Tollomar::DeferredRemovals::Active later(&removals);
      Pass();
    }
    removals.Flush();
  }
  EXPECT_EQ(List{}, Files("in"));
  EXPECT_EQ(0, fs.unrecorded);
  EXPECT_EQ("tollomar-own-entries 1\n", toltest::ReadFile(record));
}
