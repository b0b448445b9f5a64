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
    const Tollomar::UniqueFd file(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(record->Note(folder.get(), path.substr(slash + 1), file.get()));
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
  int UnlinkAt(int folder, const Tollomar::EntryName& name) override {
    const std::string original = Tollomar::OpenedFile::OriginalName(name.str());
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
// names in the output and input roots (a start cut short while it removed
// one left a removal name of that name), drops the line of a name that
// no longer exists, and leaves a marker of the same name the service did
// not make. A pass then notes every removal name on disk before making it.
TEST_F(OwnNames, AStartSettlesEveryNameTheRecordHoldsAndAPassRecordsOnDiskFirst) {
  MadeByAKilledRun(Out(".tol-rm-00c0ffee-.running.out"), "");
  MadeByAKilledRun(In(".tol-rm-00c0ffee-.running.in"), "");
  MadeByAKilledRun(In(".tol-rm-0000aaaa-.tol-rm-00c0fffe-.running.in"), "");
  MadeByAKilledRun(In(".tol-rm-0000beef-gone.txt"), "gone meanwhile");
  ASSERT_EQ(0, unlink(In(".tol-rm-0000beef-gone.txt").c_str()));
  Put(Out(".running.out"), "a depositor's file");
  const std::string record = home.path() + "/state/" + Tollomar::OwnEntries::kFileName;
  ASSERT_TRUE(Start(nullptr, [](ScriptedFilestore& e) { e.script = Road(Outcome::Embedded); }));
  EXPECT_EQ(List{}, Files("in"));
  EXPECT_EQ(List{".running.out"}, Files("out"));
  EXPECT_EQ("a depositor's file", toltest::ReadFile(Out(".running.out")));
  EXPECT_EQ("tollomar-own-entries 2\n", toltest::ReadFile(record));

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
  EXPECT_EQ("tollomar-own-entries 2\n", toltest::ReadFile(record));
}

namespace {

// The renames of running markers to their removal names fail.
class MarkersStay : public Tollomar::FileSystem {
 public:
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    const std::string original = Tollomar::OpenedFile::OriginalName(to.str());
    if (original == ".running.in" || original == ".running.out") return errno = EIO, -1;
    return FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }
};

}  // namespace

// A running marker whose removal fails stays the service's: its line is
// kept, and the next start that can remove it does.
TEST_F(OwnNames, AMarkerWhoseRemovalFailsIsRemovedByTheNextStart) {
  const auto shape = [](ScriptedFilestore& e) { e.script = Road(Outcome::Detached); };
  ASSERT_TRUE(Start(nullptr, shape));
  Put(In("a.txt"), "document a\n");
  Age(In("a.txt"));
  {
    MarkersStay fs;
    const FileSystemScope scope(&fs);
    Pass();
    EXPECT_EQ(List{".running.in"}, Files("in"));
    EXPECT_EQ((List{".running.out", "a.txt", "a.txt.p7s"}), Files("out"));
    // Its stop cannot remove them either.
    core->Stop();
    core.reset();
    engine = nullptr;
  }
  EXPECT_EQ(List{".running.in"}, Files("in"));
  ASSERT_TRUE(Start(nullptr, shape));
  EXPECT_EQ(List{}, Files("in"));
  EXPECT_EQ((List{"a.txt", "a.txt.p7s"}), Files("out"));
}

// A running marker that could not be removed when its documents left the
// road goes at the first pass that can remove it, with no document to sign
// and no restart: no marker stands while nothing is on the road.
TEST_F(OwnNames, AMarkerThatStayedGoesAtTheNextPassThatCanRemoveIt) {
  const std::string record = home.path() + "/state/" + Tollomar::OwnEntries::kFileName;
  const auto shape = [](ScriptedFilestore& e) { e.script = Road(Outcome::Detached); };
  std::unique_ptr<MarkersStay> renamesFail;
  const struct {
    const char* cause;
    // Starts the engine with both markers standing and nothing on the road.
    std::function<void()> stay;
    std::function<void()> gone;
  } rows[] = {
      {"the renames of its removal failed",
       [&] {
         ASSERT_TRUE(Start(nullptr, shape));
         Put(In("a.txt"), "document a\n");
         Age(In("a.txt"));
         renamesFail.reset(new MarkersStay());
         const FileSystemScope scope(renamesFail.get());
         Pass();
       },
       [&] { renamesFail.reset(); }},
      {"the record naming a killed run's markers was damaged, then moved aside by the operator",
       [&] {
         MadeByAKilledRun(In(".running.in"), "");
         MadeByAKilledRun(Out(".running.out"), "");
         toltest::WriteFile(record, toltest::ReadFile(record) + "a line damaged since\n");
         ASSERT_TRUE(Start(nullptr, shape));
         // Known, but not removed while the record cannot be used.
         Pass();
       },
       [&] { ASSERT_EQ(0, rename(record.c_str(), (record + ".damaged").c_str())); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cause);
    if (core) {
      core->Stop();
      core.reset();
      engine = nullptr;
    }
    std::filesystem::remove_all(home.path() + "/state");
    for (const char* tree : {"/in", "/out"})
      for (const auto& entry : std::filesystem::directory_iterator(home.path() + tree))
        std::filesystem::remove_all(entry.path());
    row.stay();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(List{".running.in"}, Files("in"));
    ASSERT_TRUE(Exists(Out(".running.out")));
    row.gone();
    Pass();
    EXPECT_EQ(List{}, Files("in"));
    EXPECT_FALSE(Exists(Out(".running.out")));
    EXPECT_EQ("tollomar-own-entries 2\n", toltest::ReadFile(record));
  }
}

namespace {

// What a record that cannot be used meets: a new home whose state folder
// cannot be made (a full disk), or, from `syncsFail` on, syncs that fail.
class RecordTrouble : public Tollomar::FileSystem {
 public:
  int MkdirAt(int folder, const Tollomar::EntryName& name, mode_t mode) override {
    if (fullDisk && name.str() == "state") return errno = ENOSPC, -1;
    return FileSystem::MkdirAt(folder, name, mode);
  }
  int DataSync(int fd) override {
    if (syncsFail) return errno = EIO, -1;
    return FileSystem::DataSync(fd);
  }
  bool fullDisk = false;
  bool syncsFail = false;
};

}  // namespace

// A record of the home that cannot be used is told on the console (an
// ERROR event, once), and the hot folder makes no name it would have to
// hold: signed PDFs are placed, their sources stay (told as kept), no
// running marker stands, nothing is hidden. Once the record can be used
// again the next pass takes the kept sources up, finds their results in
// place and removes them, without a restart and without signing again.
TEST_F(OwnNames, ARecordThatCannotBeUsedIsToldAndNoNameIsMade) {
  enum class Cause { FullDisk, SyncsFail, Damaged };
  for (const Cause cause : {Cause::FullDisk, Cause::SyncsFail, Cause::Damaged}) {
    SCOPED_TRACE(cause == Cause::FullDisk    ? "a new home on a full disk"
                 : cause == Cause::SyncsFail ? "syncs that fail mid-run"
                                             : "a record whose first bytes are damaged");
    const bool atStart = cause != Cause::SyncsFail;
    if (core) {
      core->Stop();
      core.reset();
      engine = nullptr;
      events.Clear();
    }
    std::filesystem::remove_all(home.path() + "/state");
    for (const char* tree : {"/in", "/out"})
      for (const auto& entry : std::filesystem::directory_iterator(home.path() + tree))
        std::filesystem::remove_all(entry.path());
    const std::string record = home.path() + "/state/" + Tollomar::OwnEntries::kFileName;
    if (cause == Cause::Damaged) {
      Put(record, "tollomar-own-entries 2\n");
      std::string bytes = toltest::ReadFile(record);
      toltest::WriteFile(record, bytes.replace(0, 8, "\x01\x02garble"));
    }
    RecordTrouble fs;
    fs.fullDisk = cause == Cause::FullDisk;
    const FileSystemScope scope(&fs);
    bool markers = false;
    int signings = 0;
    // The real road: a result the next pass recognises as made of the
    // source's bytes.
    ASSERT_TRUE(Start(nullptr, [this, &markers, &signings](ScriptedFilestore& e) {
      e.script = [this, &e, &markers, &signings](CTaskDescriptor* task, SignResultDescriptor* result) {
        markers = markers || Exists(In(".running.in")) || Exists(Out(".running.out"));
        ++signings;
        return e.FilestoreEngine::Sign(task, result);
      };
    }));
    EXPECT_EQ(atStart ? 1 : 0,
              static_cast<int>(std::count(startIds.begin(), startIds.end(), OWN_ENTRIES_UNUSABLE)));
    fs.syncsFail = !atStart;
    for (const char* name : {"a.pdf", "b.pdf"}) {
      enginetest::WritePdf(In(name));
      Age(In(name));
    }
    Pass();
    EXPECT_FALSE(markers);
    EXPECT_EQ((List{"a.pdf", "b.pdf"}), Files("in"));
    EXPECT_EQ((List{"a.pdf", "b.pdf"}), Files("out"));
    EXPECT_EQ(2, events.Count(SOURCE_NOT_REMOVED));
    for (const Event& told : events.Of(OWN_ENTRIES_UNUSABLE)) EXPECT_EQ(EVENT_ERROR, told.severity);
    EXPECT_EQ(atStart ? 0 : 1, events.Count(OWN_ENTRIES_UNUSABLE));
    EXPECT_EQ(2, signings);

    // The cause gone (room on the disk, syncs that work, the damaged
    // record moved aside by the operator).
    fs.fullDisk = false;
    fs.syncsFail = false;
    if (cause == Cause::Damaged) {
      ASSERT_EQ(0, rename(record.c_str(), (record + ".damaged").c_str()));
    }
    Pass();
    EXPECT_EQ(List{}, Files("in"));
    EXPECT_EQ((List{"a.pdf", "b.pdf"}), Files("out"));
    EXPECT_EQ(2, signings);
    EXPECT_EQ(2, events.Count(ALREADY_STORED));
    EXPECT_EQ(2, events.Count(SOURCE_NOT_REMOVED));
  }
}

// Names the record holds on a file system the start does not find (not
// mounted now) stay recorded as they are, and the start says so on the
// console, not only in the diagnostic log.
TEST_F(OwnNames, NamesOnAFileSystemNotFoundAreToldAtTheStart) {
  const std::string record = home.path() + "/state/" + Tollomar::OwnEntries::kFileName;
  Put(record, "tollomar-own-entries 1\n+@ /tol-not-mounted/scans 2 - 0,1,1,2,0,0,0 .tol-rm-0000abcd-a.txt "
              "1,0,1,3,8,1000,1000\n");
  ASSERT_TRUE(Start());
  EXPECT_EQ(1, static_cast<int>(std::count(startIds.begin(), startIds.end(), OWN_ENTRIES_UNFOUND)));
  EXPECT_NE(std::string::npos, toltest::ReadFile(record).find(" .tol-rm-0000abcd-a.txt "));
}

// tollomard whose home's record of its names cannot be read says so on
// the console and in syslog, not only in its diagnostic log; it signs the
// PDF and leaves its source where it is, with no hidden name and no
// running marker.
TEST(OwnNamesDaemon, ARecordThatCannotBeReadIsToldOnTheConsoleAndInSyslog) {
  DaemonHome home("tol-hfown");
  home.Configure();
  std::filesystem::create_directories(home.path() + "/state/" + Tollomar::OwnEntries::kFileName);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr();
  enginetest::WritePdf(home.In("invoice.pdf"));
  const std::string kept = "its source could not be removed";
  EXPECT_TRUE(
      WaitFor([&] { return home.Stdout().find(kept) != std::string::npos; }, std::chrono::seconds(60)))
      << home.Stdout();
  EXPECT_TRUE(Exists(home.Out("invoice.pdf")));
  const std::string told = "names the service makes in folders others write cannot be used";
  const std::string console = home.Stdout();
  const size_t line = console.find(told);
  ASSERT_NE(std::string::npos, line) << console;
  EXPECT_NE(std::string::npos, console.rfind("[TOLCORE] ERROR", line)) << console;
  EXPECT_NE(std::string::npos, toltest::ReadFile(home.path() + "/syslog.txt").find(told));
  std::vector<std::string> in;
  for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/in"))
    in.push_back(entry.path().filename());
  EXPECT_EQ(List{"invoice.pdf"}, in);
  EXPECT_TRUE(home.Stop()) << home.Stderr();
}
