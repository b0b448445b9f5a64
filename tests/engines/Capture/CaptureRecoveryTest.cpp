// Crash safety of a capture batch: its record (journal) and the end of a
// batch that a kill cut short, at every step of a store or reject. The
// kill is a forked copy of the test process that dies at the chosen point
// (in the signing call, or at the k-th change of the file system after
// the decision); the restart is RecoverUnfinishedBatch in the test itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "CaptureTestSupport.h"
#include "engines/Capture/CaptureJournal.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/base/CDocumentApi.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "ostrelapi/core/CDetachedVerificationResult.h"
#include "ostrelapi/core/CInputDescriptor.h"
#include "ostrelapi/core/CVerificationDescriptor.h"
#include "support/FailingFolderSyncs.h"
#include "support/LoopImage.h"
#include "support/MissingSoftware.h"
#include "util/FileSystem.h"
#include "util/FileSystemAnchor.h"
#include "util/UniqueFd.h"

namespace capturetest::capturerecoverytest {

using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

const char kJournal[] = ".tollomar-capture-batch";

std::string NameOf(CTaskDescriptor* task) { return S(task->getDocumentDescriptor()->getFilename()); }

// Every file below `root` whose name marks an unfinished temporary.
List Temporaries(const std::string& root) {
  List found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tol-") != std::string::npos || name.find(".processing") != std::string::npos)
      found.push_back(entry.path().string());
  }
  return found;
}

class CaptureRecovery : public CaptureTest {
 public:
  void Clean() {
    ClearFolders();
    events.Clear();
  }
  bool JournalExists() const { return toltest::PathExists(Idx("spool", kJournal)); }
  std::string Original(const std::string& name) const { return "document " + name + "\n"; }
};

}  // namespace

TEST(CaptureJournalFormat, ReadsBackWhatItWroteAndRefusesDamage) {
  CaptureJournal journal;
  journal.indexFile = "b1.xml";
  journal.batchName = "815\t%x";
  journal.batchSubdir = "B_815";
  journal.operatorName = "Jörg\nline";
  journal.batchSize = 2;
  journal.decision = CaptureJournal::DECISION_STORE;
  CaptureAttempt attempt;
  attempt.source = "/in/B_815/a b%20.pdf";
  attempt.sourceBefore = FileIdentity::Of("/");
  attempt.inPlace = true;
  attempt.destination = "/out/B_815/a b%20.pdf";
  attempt.before[attempt.destination] = FileIdentity();
  attempt.before["/out/x\r.p7s"] = attempt.sourceBefore;
  attempt.folderBefore = FileIdentity::Of("/tmp");
  Tollomar::EarlierFiles::Entry earlier;
  earlier.path = "/out/x\r.p7s";
  earlier.aside = "/out/x\r.20240101-120000.p7s";
  earlier.file = attempt.sourceBefore;
  attempt.earlier.push_back(earlier);
  journal.indexRead = FileIdentity::Of("/");
  journal.roots.path[CaptureRoots::INPUT] = "/in";
  journal.roots.folder[CaptureRoots::INPUT] = FileIdentity::Of("/tmp");
  journal.roots.path[CaptureRoots::OUTPUT] = "/out\t";
  attempt.processed = true;
  attempt.result = 1;
  attempt.signatureType = 3;
  journal.attempts.push_back(attempt);
  journal.attempts.push_back(CaptureAttempt());
  journal.attempts.back().refused = true;

  const std::string text = journal.Format();
  CaptureJournal read;
  ASSERT_TRUE(read.Parse(text));
  EXPECT_EQ(text, read.Format());
  EXPECT_EQ(journal.operatorName, read.operatorName);
  ASSERT_EQ(2u, read.attempts.size());
  EXPECT_TRUE(read.attempts[0].before.at("/out/x\r.p7s").Same(attempt.sourceBefore));
  EXPECT_FALSE(read.attempts[0].before.at(attempt.destination).exists);
  EXPECT_TRUE(read.attempts[0].folderBefore.Same(attempt.folderBefore));
  ASSERT_EQ(1u, read.attempts[0].earlier.size());
  EXPECT_EQ(earlier.aside, read.attempts[0].earlier[0].aside);
  EXPECT_TRUE(read.attempts[0].earlier[0].file.SameFile(earlier.file));
  EXPECT_TRUE(read.indexRead.Same(journal.indexRead));
  EXPECT_EQ("/out\t", read.roots.path[CaptureRoots::OUTPUT]);
  EXPECT_TRUE(read.roots.folder[CaptureRoots::INPUT].SameFile(FileIdentity::Of("/tmp")));
  EXPECT_FALSE(read.roots.folder[CaptureRoots::OUTPUT].exists);
  // The change time is kept: a file rewritten with its old time put back
  // while the service was down still tells after the restart.
  ASSERT_NE(0, journal.indexRead.changed);
  EXPECT_EQ(journal.indexRead.changed, read.indexRead.changed);
  EXPECT_EQ(attempt.sourceBefore.changed, read.attempts[0].before.at("/out/x\r.p7s").changed);

  // A record of the first version, without the identities of the index
  // file and the documents' folders, is still finished.
  CaptureJournal first;
  ASSERT_TRUE(first.Parse("tollomar-capture-journal 1\nbatch\tb1.xml\t815\t2\t\t\ndecision\t-1\n"
                          "doc\t/in/a.pdf\t0\t0\t-\t/out/a.pdf\t/err/a.pdf\t/bak/a.pdf\t/\t\t\t0\t4\t1\t0\n"
                          "path\t/out/a.pdf\t-\nend\n"));
  ASSERT_EQ(1u, first.attempts.size());
  EXPECT_EQ("/out/a.pdf", first.attempts[0].destination);
  EXPECT_FALSE(first.attempts[0].folderBefore.exists);
  EXPECT_FALSE(first.indexRead.exists);
  // Its folders are what its paths show.
  const char* inferred[] = {"/in", "/out", "/err", "/bak"};
  for (int role = 0; role < CaptureRoots::COUNT; ++role) {
    EXPECT_EQ(inferred[role], first.roots.path[role]);
    EXPECT_FALSE(first.roots.folder[role].exists);
  }
  // One written before the plan was recorded names the dated name only.
  CaptureJournal second;
  ASSERT_TRUE(second.Parse("tollomar-capture-journal 2\nbatch\tb1.xml\t815\t2\t\t\t-\ndecision\t-1\n"
                           "doc\t/in/a.pdf\t0\t0\t-\t/out/a.pdf\t/err/a.pdf\t/bak/a.pdf\t/\t\t\t0\t4\t1\t0\t-\n"
                           "path\t/out/a.pdf\t-\naside\t/out/a.pdf\t/out/a.20240101-120000.pdf\nend\n"));
  ASSERT_EQ(1u, second.attempts[0].earlier.size());
  EXPECT_EQ("/out/a.20240101-120000.pdf", second.attempts[0].earlier[0].aside);
  EXPECT_FALSE(second.attempts[0].earlier[0].file.exists);

  const struct {
    const char* what;
    std::string text;
  } damaged[] = {
      {"empty", ""},
      {"cut short", text.substr(0, text.size() - 4)},
      {"no end line", text.substr(0, text.rfind("end\n"))},
      {"another version", "tollomar-capture-journal 5" + text.substr(text.find('\n'))},
      {"no folders line", std::string(text).erase(text.find("folders\t"),
                                                    text.find("decision") - text.find("folders\t"))},
      {"folders after the decision",
       std::string(text).insert(text.find("doc\t"), text.substr(text.find("folders\t"),
                                                                  text.find("decision") - text.find("folders\t")))},
      {"after the end", text + "doc\n"},
      {"unknown line", text.substr(0, text.rfind("end\n")) + "what\tever\nend\n"},
      {"broken escape", std::string(text).replace(text.find("%09"), 3, "%0G")},
      {"bad decision", std::string(text).replace(text.find("decision\t0"), 10, "decision\t7")},
      {"bad identity", std::string(text).replace(text.find("\t-\n"), 3, "\t1,2\n")},
      // Numbers as they print, nothing else.
      {"a sign", std::string(text).replace(text.find("\t0,1,"), 5, "\t0,+1,")},
      {"a leading zero", std::string(text).replace(text.find("\t0,1,"), 5, "\t0,01,")},
      {"a blank", std::string(text).replace(text.find("\t0,1,"), 5, "\t0, 1,")},
      {"overlong", std::string(text).insert(text.find("\t0,1,") + 5, "99999999999999999999")},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.what);
    CaptureJournal broken;
    EXPECT_FALSE(broken.Parse(d.text));
    EXPECT_TRUE(broken.attempts.empty());
  }
}

// Moved folders: each path goes with the deepest recorded folder that
// holds it; a folder not moved keeps its paths, and so does a path below
// no folder.
TEST(CaptureJournalFormat, MovedFoldersCarryTheirPathsAlong) {
  CaptureJournal journal;
  journal.roots.path[CaptureRoots::INPUT] = "/h/in";
  journal.roots.path[CaptureRoots::OUTPUT] = "/h/in/out/";
  journal.roots.path[CaptureRoots::ERROR] = "/h/err";
  journal.roots.path[CaptureRoots::BACKUP] = "/h/bak";
  CaptureAttempt attempt;
  attempt.source = "/h/in/B/a.tif";
  attempt.destination = "/h/in/out/B/a.tif";
  attempt.errorFile = "/h/err/B/a.tif";
  attempt.backupFile = "/h/bak/B/a.tif";
  attempt.convertedSource = "/h/in/B/a.tif.pdf";
  attempt.convertedDestination = "/h/in/out/B/a.tif.pdf";
  attempt.before["/h/in/out/B/a.tif.p7s"] = FileIdentity();
  attempt.before["/h/inside/a"] = FileIdentity();
  Tollomar::EarlierFiles::Entry earlier;
  earlier.path = "/h/bak/B/a.tif";
  earlier.aside = "/h/bak/B/a.20240101-120000.tif";
  attempt.earlier.push_back(earlier);
  journal.attempts.push_back(attempt);

  const wxString to[CaptureRoots::COUNT] = {"/g/in", "/g/out", "", "/g/bak/"};
  journal.MoveRoots(to);
  const CaptureAttempt& a = journal.attempts[0];
  EXPECT_EQ("/g/in/B/a.tif", a.source);
  EXPECT_EQ("/g/out/B/a.tif", a.destination);
  EXPECT_EQ("/h/err/B/a.tif", a.errorFile);
  EXPECT_EQ("/g/bak/B/a.tif", a.backupFile);
  EXPECT_EQ("/g/in/B/a.tif.pdf", a.convertedSource);
  EXPECT_EQ("/g/out/B/a.tif.pdf", a.convertedDestination);
  EXPECT_EQ(1u, a.before.count("/g/out/B/a.tif.p7s"));
  EXPECT_EQ(1u, a.before.count("/h/inside/a"));
  EXPECT_EQ("/g/bak/B/a.tif", a.earlier[0].path);
  EXPECT_EQ("/g/bak/B/a.20240101-120000.tif", a.earlier[0].aside);
  EXPECT_EQ("/g/out", journal.roots.path[CaptureRoots::OUTPUT]);
  EXPECT_EQ("/h/err", journal.roots.path[CaptureRoots::ERROR]);
}

// What a damaged record still tells of its batch: the index file, when
// its batch line names it whole.
TEST(CaptureJournalFormat, ADamagedRecordNamesItsIndexFileOnlyWhenItsLineSaysItWhole) {
  const struct {
    const char* what;
    std::string text;
    const char* index;
  } rows[] = {
      {"whole", "tollomar-capture-journal 3\nbatch\tb1.xml\t815\t2\t\t\t-\nfolders\t", "b1.xml"},
      {"header spoiled", "tollomar-capture-jour\x01\nbatch\ts%20b.txt\t815\t2\n", "s b.txt"},
      {"cut in the name", "tollomar-capture-journal 3\nbatch\tb1.x", nullptr},
      {"cut after the name", "tollomar-capture-journal 1\nbatch\tb1.xml", nullptr},
      {"no batch line", "tollomar-capture-journal 3\ndoc\t/in/a\t0\n", nullptr},
      {"a path, not a name", "tollomar-capture-journal 3\nbatch\t../b1.xml\t815\n", nullptr},
      {"a bad escape", "tollomar-capture-journal 3\nbatch\tb%zz\t815\n", nullptr},
      {"nothing", "", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    wxString index;
    EXPECT_EQ(row.index != nullptr, CaptureJournal::IndexFileOf(row.text, &index));
    if (row.index != nullptr) EXPECT_EQ(row.index, S(index));
  }
}

// The file systems of the record's device numbers, each by a folder on it:
// read back as written, and after a reboot that gave a file system another
// number (here: the record's number is one it never had) every identity
// of that number takes the number it has now; an anchor whose folder is
// not there, or another folder, changes nothing.
TEST(CaptureJournalFormat, ItsFileSystemsAreFoundUnderTheirDeviceNumbersNow) {
  toltest::TempDir dir;
  const FileIdentity folder = FileIdentity::Of(W(dir.path()));
  const Tollomar::UniqueFd held(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Tollomar::FileSystemAnchor anchor, gone;
  ASSERT_TRUE(Tollomar::FileSystemAnchor::Of(held.get(), dir.path(), &anchor));
  gone = anchor;
  gone.path = dir.file("gone");
  const dev_t was = folder.device + 4099, other = folder.device + 4100;
  FileIdentity document = FileIdentity::Of(W(dir.path()));
  document.device = was;
  FileIdentity elsewhere = document;
  elsewhere.device = other;
  CaptureJournal journal;
  journal.indexFile = "b1.xml";
  journal.indexRead = document;
  journal.roots.path[CaptureRoots::INPUT] = W(dir.path());
  journal.roots.folder[CaptureRoots::INPUT] = document;
  journal.anchors[was] = anchor;
  journal.anchors[other] = gone;
  CaptureAttempt attempt;
  attempt.source = W(dir.file("a.txt"));
  attempt.sourceBefore = document;
  attempt.folderBefore = document;
  attempt.before[W(dir.file("out"))] = elsewhere;
  Tollomar::EarlierFiles::Entry earlier;
  earlier.path = W(dir.file("b"));
  earlier.aside = W(dir.file("b.1"));
  earlier.file = document;
  attempt.earlier.push_back(earlier);
  journal.attempts.push_back(attempt);

  CaptureJournal read;
  ASSERT_TRUE(read.Parse(journal.Format()));
  ASSERT_EQ(2u, read.anchors.size());
  EXPECT_TRUE(read.anchors.at(was) == anchor);
  read.FindDevices();
  for (const FileIdentity* id : {&read.indexRead, &read.roots.folder[CaptureRoots::INPUT],
                                 &read.attempts[0].sourceBefore, &read.attempts[0].folderBefore,
                                 &read.attempts[0].earlier[0].file})
    EXPECT_EQ(folder.device, id->device);
  EXPECT_EQ(other, read.attempts[0].before.begin()->second.device);
  EXPECT_EQ((std::vector<dev_t>{folder.device, other}),
            (std::vector<dev_t>{read.anchors.begin()->first, std::next(read.anchors.begin())->first}));
  // Found where it is: nothing to change.
  const std::string again = read.Format();
  read.FindDevices();
  EXPECT_EQ(again, read.Format());
}

// A file system mounted at another path since the record was written (its
// folders carried over, MoveRoots) and renumbered: an anchor whose path is
// gone is found at a root's path now when that is its very folder (the
// same inode and birth time or mark), never by the inode alone, which
// another file system's folder may have there.
TEST(CaptureJournalFormat, AFileSystemMountedElsewhereIsFoundAtItsFoldersPathNow) {
  toltest::TempDir dir;
  const FileIdentity folder = FileIdentity::Of(W(dir.path()));
  const Tollomar::UniqueFd held(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Tollomar::FileSystemAnchor here;
  ASSERT_TRUE(Tollomar::FileSystemAnchor::Of(held.get(), dir.path(), &here));
  Tollomar::PlacementTrees trees;
  trees.Add(W(dir.path()));
  const auto moved = [&](Tollomar::FileSystemAnchor anchor) {
    anchor.path = dir.path() + "-before";
    return anchor;
  };
  Tollomar::FileSystemAnchor otherBirth = moved(here), otherMark = moved(here), unmarked = moved(here);
  otherBirth.born = here.born != 0 ? here.born + 1 : 0;
  otherBirth.mark = here.born != 0 ? here.mark : here.mark + "0";
  otherMark.born = 0;
  otherMark.mark = "0.0:00";
  unmarked.born = 0;
  unmarked.mark.clear();
  const struct {
    const char* what;
    Tollomar::FileSystemAnchor anchor;
    bool found;
  } cases[] = {{"its very folder", moved(here), true},
               {"another birth time", otherBirth, false},
               {"another mark", otherMark, false},
               {"the inode alone", unmarked, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const dev_t was = folder.device + 4099;
    FileIdentity document = folder;
    document.device = was;
    CaptureJournal journal;
    journal.indexFile = "b1.xml";
    journal.roots.path[CaptureRoots::INPUT] = W(dir.path());
    journal.roots.folder[CaptureRoots::INPUT] = document;
    journal.anchors[was] = c.anchor;
    CaptureAttempt attempt;
    attempt.source = W(dir.file("a.txt"));
    attempt.sourceBefore = document;
    journal.attempts.push_back(attempt);
    journal.FindDevices();
    EXPECT_EQ(was, journal.attempts[0].sourceBefore.device);
    journal.FindDevices(&trees);
    EXPECT_EQ(c.found ? folder.device : was, journal.attempts[0].sourceBefore.device);
    EXPECT_EQ(c.found ? folder.device : was, journal.roots.folder[CaptureRoots::INPUT].device);
    ASSERT_EQ(1u, journal.anchors.size());
    // Named where it is now, for the record written again.
    if (c.found) EXPECT_TRUE(journal.anchors.begin()->second == here);
  }
  // At its path, known by the inode alone: taken for a number no file
  // system has now, not for one another file system has (mounted there).
  struct stat proc;
  ASSERT_EQ(0, stat("/proc/self", &proc));
  ASSERT_NE(folder.device, proc.st_dev);
  for (const dev_t was : {folder.device + 4099, proc.st_dev}) {
    CaptureJournal journal;
    Tollomar::FileSystemAnchor atPath = here;
    atPath.born = 0;
    atPath.mark.clear();
    journal.anchors[was] = atPath;
    journal.indexRead = folder;
    journal.indexRead.device = was;
    journal.FindDevices();
    EXPECT_EQ(was == proc.st_dev ? was : folder.device, journal.indexRead.device);
  }
}

// A FIFO put at the record's name is no record, and reading it never
// waits for a writer (recovery would hang).
TEST(CaptureJournalFormat, AFifoIsNoRecordAndIsNotWaitedFor) {
  toltest::TempDir dir;
  const toltest::FifoWithDeadline fifo(dir.file(kJournal));
  ASSERT_TRUE(fifo.made());
  const auto start = std::chrono::steady_clock::now();
  CaptureJournal journal;
  EXPECT_FALSE(journal.Read(W(dir.file(kJournal))));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The index file's name is Latin-1 bytes: the record keeps them.
TEST_F(CaptureRecovery, KillWhileSigningIsRolledBackBeforeTheIndexIsReadAgain) {
  ASSERT_TRUE(Start([](CConfiguration&, CKofaxXmlEngineDescriptor& d) { d.SetDocsInBatchSubdir(true); }));
  const std::string index = "b1-M\xFCller.xml";
  auto batch = Batch({"a.txt", "b.txt", "c.txt", "d.txt"}, "B_815", index);
  Put(Out("B_815/b.txt.p7s"), "an earlier batch's signature");
  const int status = InChild([&] {
    int calls = 0;
    engine->script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
      if (++calls == 3) _exit(9);
      return Road(hotfolder::Outcome::Detached)(task, result);
    };
    engine->ProcessBatch(batch.get());
  });
  ASSERT_EQ(9, status);
  ASSERT_TRUE(JournalExists());
  // The earlier signature was set aside for the batch's own.
  const List killed = Files("out");
  ASSERT_EQ(3u, killed.size()) << ::testing::PrintToString(killed);
  EXPECT_EQ("B_815/a.txt.p7s", killed[0]);
  EXPECT_EQ("an earlier batch's signature", toltest::ReadFile(Out(killed[1])));

  engine->RecoverUnfinishedBatch();
  EXPECT_FALSE(JournalExists());
  // What the batch wrote goes; the earlier signature is back.
  EXPECT_EQ((List{"B_815/b.txt.p7s"}), Files("out"));
  EXPECT_EQ("an earlier batch's signature", toltest::ReadFile(Out("B_815/b.txt.p7s")));
  EXPECT_EQ((List{index}), Files("bak"));
  EXPECT_EQ((List{"B_815/a.txt", "B_815/b.txt", "B_815/c.txt", "B_815/d.txt"}), Files("in"));
  EXPECT_EQ((List{index}), Files("idx/in"));
  EXPECT_EQ(1, events.Count(10224));
  EXPECT_EQ(0, events.Count(10226));

  // Read again, the batch is signed once; the earlier signature is kept
  // under a dated name.
  engine->script = Road(hotfolder::Outcome::Detached);
  EXPECT_EQ(0, engine->ProcessBatch(batch.get()));
  List own, earlier;
  for (const std::string& name : Files("out"))
    (toltest::ReadFile(Out(name)) == "an earlier batch's signature" ? earlier : own).push_back(name);
  EXPECT_EQ((List{"B_815/a.txt", "B_815/a.txt.p7s", "B_815/b.txt", "B_815/b.txt.p7s", "B_815/c.txt",
                  "B_815/c.txt.p7s", "B_815/d.txt", "B_815/d.txt.p7s"}),
            own);
  ASSERT_EQ(1u, earlier.size());
  EXPECT_EQ(0u, earlier[0].rfind("B_815/b.txt.", 0));
  // Nothing left to do at the next start.
  events.Clear();
  engine->RecoverUnfinishedBatch();
  EXPECT_TRUE(events.All().empty());
}

// A later batch names documents stored before (a DOCID used again): their
// earlier results and backups are set aside, and the dated names are on
// record before the first of them is renamed. Killed at each step from the
// record's write to the last set-aside and one beyond, or while signing
// and then again at each step of the next start, the start puts every
// earlier file back on its name; read again and rejected, the batch leaves
// them there, the earlier backups too (its own under dated names).
TEST_F(CaptureRecovery, EveryEarlierResultIsBackOnItsNameAfterAKillAndTheReject) {
  ASSERT_TRUE(Start());
  const List names{"a.txt", "b.txt", "c.txt"};
  auto sign = [](CTaskDescriptor* task, SignResultDescriptor* result) {
    return Road(NameOf(task) == "c.txt" ? hotfolder::Outcome::Failed : hotfolder::Outcome::Detached)(task, result);
  };
  List earlierOut;
  for (const std::string& name : names) {
    earlierOut.push_back(name);
    earlierOut.push_back(name + ".p7s");
  }
  auto releaseAgain = [&] {
    Clean();
    for (const std::string& name : names) {
      Put(Out(name), "earlier " + name);
      Put(Out(name + ".p7s"), "earlier signature " + name);
      Put(Bak(name), "earlier backup " + name);
    }
    return Batch(names);
  };
  auto expectEarlierBack = [&] {
    EXPECT_FALSE(JournalExists());
    EXPECT_EQ(earlierOut, Files("out"));
    for (const std::string& name : names) {
      EXPECT_EQ("earlier " + name, toltest::ReadFile(Out(name)));
      EXPECT_EQ("earlier signature " + name, toltest::ReadFile(Out(name + ".p7s")));
      EXPECT_EQ("earlier backup " + name, toltest::ReadFile(Bak(name)));
    }
    for (const std::string& file : Files("bak"))
      EXPECT_TRUE(file == "b1.xml" || std::count(names.begin(), names.end(), file) == 1) << file;
    EXPECT_EQ(names, Files("in"));
    EXPECT_EQ(List{}, Temporaries(home.path()));
  };

  // Step 1 is the record's own rename; nine earlier files follow.
  for (int k = 1; k <= 11; ++k) {
    SCOPED_TRACE("batch killed at step " + std::to_string(k));
    auto batch = releaseAgain();
    ASSERT_EQ(9, InChild([&] {
                engine->script = sign;
                KillAfterRecords dying(0, k);
                Tollomar::SetFileSystem(&dying);
                engine->ProcessBatch(batch.get());
              }));
    EXPECT_EQ(k > 1, JournalExists());
    engine->RecoverUnfinishedBatch();
    expectEarlierBack();
  }

  // Killed while signing c (a and b signed, backups written), then the
  // start killed at each of its steps before the one that finishes.
  bool recovered = false;
  for (int j = 1; !recovered; ++j) {
    SCOPED_TRACE("start killed at step " + std::to_string(j));
    ASSERT_LT(j, 40);
    auto batch = releaseAgain();
    ASSERT_EQ(9, InChild([&] {
                engine->script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
                  if (NameOf(task) == "c.txt") _exit(9);
                  return sign(task, result);
                };
                engine->ProcessBatch(batch.get());
              }));
    const int status = InChild([&] {
      KillAfterRecords dying(0, j);
      Tollomar::SetFileSystem(&dying);
      engine->RecoverUnfinishedBatch();
    });
    recovered = status == 0;
    if (!recovered) {
      ASSERT_EQ(9, status);
    }
    engine->RecoverUnfinishedBatch();
    expectEarlierBack();
  }

  // Read again and rejected: the earlier results stay on their names with
  // their backups; the rejected batch's backups stay under dated names.
  auto batch = releaseAgain();
  engine->script = sign;
  EXPECT_EQ(1, engine->ProcessBatch(batch.get()));
  EXPECT_EQ(earlierOut, Files("out"));
  for (const std::string& name : names) {
    EXPECT_EQ("earlier " + name, toltest::ReadFile(Out(name)));
    EXPECT_EQ("earlier signature " + name, toltest::ReadFile(Out(name + ".p7s")));
    EXPECT_EQ(Original(name), toltest::ReadFile(Err(name)));
    EXPECT_EQ("earlier backup " + name, toltest::ReadFile(Bak(name)));
  }
  EXPECT_EQ(7u, Files("bak").size()) << ::testing::PrintToString(Files("bak"));
  for (const std::string& name : names) {
    int dated = 0;
    for (const std::string& file : Files("bak"))
      dated += file != name && toltest::ReadFile(Bak(file)) == Original(name) ? 1 : 0;
    EXPECT_EQ(1, dated) << name;
  }
}

// Signed detached, embedded and time-stamped, and one failure: stored
// (REJECT_DOCUMENT) or rejected (REJECT_BATCH), killed at each step.
class CaptureRecoverySteps : public CaptureRecovery, public ::testing::WithParamInterface<int> {
 public:
  static int Sign(CTaskDescriptor* task, SignResultDescriptor* result) {
    const std::string name = NameOf(task);
    if (name == "c.txt") return Road(hotfolder::Outcome::FailedWithOutput)(task, result);
    if (name == "b.pdf") return Road(hotfolder::Outcome::Embedded)(task, result);
    if (name == "d.txt") return Road(hotfolder::Outcome::Timestamp)(task, result);
    return Road(hotfolder::Outcome::Detached)(task, result);
  }
};

TEST_P(CaptureRecoverySteps, KillAtEveryStepOfTheEndIsCompletedAtStart) {
  const int strategy = GetParam();
  ASSERT_TRUE(Start([=](CConfiguration&, CKofaxXmlEngineDescriptor& d) { d.SetErrorStrategy(strategy); }));
  engine->script = &CaptureRecoverySteps::Sign;
  const List names{"a.txt", "b.pdf", "c.txt", "d.txt"};
  bool finished = false;
  for (int k = 1; !finished; ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    ASSERT_LT(k, 20);
    Clean();
    auto batch = Batch(names);
    Put(Idx("in", "b1.dtd"), "dtd");
    const int status = InChild([&] {
      KillAfterDecision dying(k);
      Tollomar::SetFileSystem(&dying);
      engine->ProcessBatch(batch.get());
    });
    // 0: the batch ended before step k.
    finished = status == 0;
    if (!finished) {
      ASSERT_EQ(9, status);
    }
    engine->RecoverUnfinishedBatch();
    EXPECT_FALSE(JournalExists());
    EXPECT_EQ(List{}, Files("in"));
    EXPECT_EQ(List{}, Files("idx/in"));
    EXPECT_EQ((List{"b1.dtd", "b1.xml"}), Files(strategy == 1 ? "idx/out" : "idx/err"));
    if (strategy == 1) {
      EXPECT_EQ((List{"a.txt", "a.txt.p7s", "b.pdf", "d.txt", "d.txt.tsr"}), Files("out"));
      EXPECT_EQ((List{"c.txt"}), Files("err"));
      EXPECT_EQ(Original("b.pdf") + "%signed\n", toltest::ReadFile(Out("b.pdf")));
    } else {
      EXPECT_EQ(List{}, Files("out"));
      EXPECT_EQ(names, Files("err"));
      for (const std::string& name : names) EXPECT_EQ(Original(name), toltest::ReadFile(Err(name)));
    }
    EXPECT_EQ(List{}, Temporaries(home.path()));
  }
}

INSTANTIATE_TEST_SUITE_P(Strategies, CaptureRecoverySteps, ::testing::Values(1, 0));

// Kept aside and told by the name it is kept under; while it lies there,
// the batch it names is not processed (nor, when it names none, any
// batch); removed, the hold ends.
TEST_F(CaptureRecovery, DamagedRecordIsKeptAsideAndHoldsItsBatch) {
  const struct {
    const char* what;
    std::string record;
    bool otherHeld;
  } rows[] = {
      {"names its index file", "tollomar-capture-journal 3\nbatch\tb1.xml\t815\t2\t\t\t-\nfolders\n", false},
      {"names none", "tollomar-capture-journal 1\nbatch\tb1.xml", true},
  };
  ASSERT_TRUE(Start());
  engine->script = Road(hotfolder::Outcome::Detached);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Clean();
    auto batch = Batch({"a.txt"});
    auto other = Batch({"z.txt"}, "", "b2.xml");
    Put(Idx("spool", kJournal), row.record);
    engine->RecoverUnfinishedBatch();
    EXPECT_FALSE(JournalExists());
    const List spool = Files("idx/spool");
    ASSERT_EQ(1u, spool.size());
    EXPECT_EQ(0u, spool[0].rfind(std::string(kJournal) + ".broken-", 0));
    EXPECT_EQ((List{"a.txt", "z.txt"}), Files("in"));
    const auto all = events.Take();
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(EVENT_ERROR, all[0].severity);
    EXPECT_NE(std::string::npos, all[0].message.find("it is kept as " + Idx("spool", spool[0]) + "."))
        << all[0].message;

    EXPECT_EQ(2, engine->ProcessBatch(batch.get()));
    EXPECT_EQ(row.otherHeld ? 2 : 0, engine->ProcessBatch(other.get()));
    EXPECT_EQ(row.otherHeld ? List{} : (List{"z.txt", "z.txt.p7s"}), Files("out"));
    EXPECT_EQ(row.otherHeld ? (List{"a.txt", "z.txt"}) : (List{"a.txt"}), Files("in"));
    events.Clear();
    ASSERT_TRUE(std::filesystem::remove(Idx("spool", spool[0])));
    EXPECT_EQ(0, engine->ProcessBatch(batch.get()));
    EXPECT_EQ(row.otherHeld ? (List{"z.txt"}) : List{}, Files("in"));
  }
}

// A file at the record's name that is not the service's own (here a
// second name of someone's file) is no record: it is kept aside, told by
// the name it is kept under, and holds no batch.
TEST_F(CaptureRecovery, AnotherFileAtTheRecordsNameIsKeptAsideAndHoldsNothing) {
  ASSERT_TRUE(Start());
  engine->script = Road(hotfolder::Outcome::Detached);
  auto batch = Batch({"a.txt"});
  const std::string theirs = home.path() + "/theirs";
  toltest::WriteFile(theirs, "tollomar-capture-journal 3\nbatch\tb1.xml\t815\t2\t\t\t-\nfolders\n");
  ASSERT_EQ(0, link(theirs.c_str(), Idx("spool", kJournal).c_str()));
  events.Clear();
  engine->RecoverUnfinishedBatch();
  EXPECT_FALSE(JournalExists());
  const List spool = Files("idx/spool");
  ASSERT_EQ(1u, spool.size());
  EXPECT_EQ(0u, spool[0].rfind(std::string(kJournal) + ".broken-", 0));
  const std::string kept = Idx("spool", spool[0]);
  const auto all = events.Take();
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(EVENT_ERROR, all[0].severity);
  EXPECT_EQ(kept, all[0].file);
  EXPECT_EQ(S(wxString::Format(CaptureMessages::Text(CaptureMessages::JOURNAL_BROKEN), W(kept))), all[0].message);

  EXPECT_EQ(0, engine->ProcessBatch(batch.get()));
  EXPECT_EQ((List{"a.txt", "a.txt.p7s"}), Files("out"));
  EXPECT_EQ(toltest::ReadFile(theirs), toltest::ReadFile(kept));
}

// 200 documents signed for real; the kill falls on a rename in the middle
// of the store.
TEST_F(CaptureRecovery, KillDuringTheStoreOfTwoHundredDocuments) {
  ASSERT_TRUE(Start([](CConfiguration&, CKofaxXmlEngineDescriptor& d) { d.SetEnableBackup(false); }));
  const int total = 200;
  std::vector<std::string> names;
  for (int i = 0; i < total; ++i) names.push_back("doc" + std::to_string(1000 + i) + ".txt");
  for (int k : {117}) {
    SCOPED_TRACE(k);
    Clean();
    auto batch = Batch(names);
    ASSERT_EQ(9, InChild([&] {
                KillAfterDecision dying(k);
                Tollomar::SetFileSystem(&dying);
                engine->ProcessBatch(batch.get());
              }));
    engine->RecoverUnfinishedBatch();

    EXPECT_EQ(List{}, Files("in"));
    EXPECT_EQ(List{}, Files("err"));
    EXPECT_EQ((List{"b1.xml"}), Files("idx/out"));
    EXPECT_EQ(List{}, Files("idx/in"));
    EXPECT_EQ(List{}, Temporaries(home.path()));
    ASSERT_EQ(static_cast<size_t>(2 * total), Files("out").size());
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      ASSERT_EQ(Original(name), toltest::ReadFile(Out(name)));
      ostrelapi::core::CVerificationDescriptor verification;
      verification.setVerificationModel(1);
      verification.setVerificationObject(1);
      const Tollomar::HeldFile document(Tollomar::UniqueFd(open(Out(name).c_str(), O_RDONLY | O_CLOEXEC)));
      const Tollomar::HeldFile signature(
          Tollomar::UniqueFd(open(Out(name + ".p7s").c_str(), O_RDONLY | O_CLOEXEC)));
      std::unique_ptr<ostrelapi::core::CDetachedVerificationResult> result(
          engine->GetDocumentApi()->CheckDetachedSignature(document, signature, &verification,
                                                           ostrelapi::core::StopToken::Never()));
      ASSERT_TRUE(result && result->getResult() == 0);
    }
  }
  std::string output;
  EXPECT_TRUE(hotfolder::CmsValid(Out(names[7] + ".p7s"), Out(names[7]), &output)) << output;
}

// The decision is renamed into place but the sync of its folder fails:
// the disk may hold it or the record before it, so nothing of the batch is
// undone and nothing done on it. Completed by the next pass, or after a cut
// that left either record, the batch ends whole: every document signed
// once beside its signature, the index file placed, stored told once.
TEST_F(CaptureRecovery, ADecisionThatMayNotBeOnDiskIsNeverUndone) {
  ASSERT_TRUE(Start());
  engine->script = Road(hotfolder::Outcome::Detached);
  const List names{"a.txt", "b.txt", "c.txt"};
  const std::string left = S(wxString::Format(CaptureMessages::Text(CaptureMessages::BATCH_LEFT_NOT_ON_DISK), "815"));
  const auto told = [this](const std::string& text) {
    int count = 0;
    for (const hotfolder::Event& event : events.All()) count += event.message == text;
    return count;
  };
  enum class Then { NextPass, CutAsWritten, CutAsBefore };
  const struct {
    const char* name;
    Then then;
  } rows[] = {{"the next pass", Then::NextPass},
              {"a cut leaves the record as written", Then::CutAsWritten},
              {"a cut leaves the record before it", Then::CutAsBefore}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Clean();
    auto batch = Batch(names);
    {
      // The second sync of the spool folder: the decision's.
      const FileIdentity spool = FileIdentity::Of(W(Idx("spool", ".")));
      int spoolSyncs = 0;
      toltest::FailingFolderSyncs syncs(
          [&](int, const FileIdentity& folder) { return folder.SameFile(spool) && ++spoolSyncs == 2; });
      EXPECT_EQ(2, engine->ProcessBatch(batch.get()));
      ASSERT_EQ(1, syncs.failed.load());
    }
    // Nothing undone: the signatures stand, the record holds the decision.
    ASSERT_TRUE(JournalExists());
    CaptureJournal journal;
    ASSERT_TRUE(journal.Parse(toltest::ReadFile(Idx("spool", kJournal))));
    EXPECT_EQ(CaptureJournal::DECISION_STORE, journal.decision);
    EXPECT_EQ((List{"a.txt.p7s", "b.txt.p7s", "c.txt.p7s"}), Files("out"));
    EXPECT_EQ(names, Files("in"));
    EXPECT_EQ(0, events.Count(10227));
    EXPECT_EQ(1, told(left));

    if (row.then == Then::NextPass) {
      // The batch handed in is read again at the pass after.
      EXPECT_EQ(2, engine->ProcessBatch(batch.get()));
    } else {
      if (row.then == Then::CutAsBefore) {
        journal.decision = CaptureJournal::DECISION_NONE;
        toltest::WriteFile(Idx("spool", kJournal), journal.Format());
      }
      engine->RecoverUnfinishedBatch();
      // Rolled back: signed anew from its index.
      if (row.then == Then::CutAsBefore) {
        EXPECT_EQ(0, engine->ProcessBatch(batch.get()));
      }
    }
    EXPECT_FALSE(JournalExists());
    EXPECT_EQ(List{}, Files("in"));
    EXPECT_EQ((List{"b1.xml"}), Files("idx/out"));
    EXPECT_EQ((List{"a.txt", "a.txt.p7s", "b.txt", "b.txt.p7s", "c.txt", "c.txt.p7s"}), Files("out"));
    for (const std::string& name : names)
      EXPECT_EQ("p7s of " + Original(name), toltest::ReadFile(Out(name + ".p7s"))) << name;
    EXPECT_EQ(1, events.Count(10227));
    EXPECT_EQ(1, told(left));
  }
}

// While the index output folder cannot be synced, a stored batch's index
// file is taken back where it was read: the batch is not told stored, its
// record stays, and no other batch begins; a pass that still cannot sync
// tells nothing new. The first pass that can completes it: told stored
// once, the index file placed, every document signed once, nothing left
// for the next start.
TEST_F(CaptureRecovery, ABatchIsToldStoredOnlyOnceItsIndexFileIsOnDisk) {
  ASSERT_TRUE(Start());
  engine->script = Road(hotfolder::Outcome::Detached);
  auto batch = Batch({"a.txt", "b.txt"});
  auto other = Batch({"z.txt"}, "", "b2.xml");
  std::vector<hotfolder::Event> stillFailing;
  {
    toltest::FailingFolderSyncs syncs(toltest::FailingFolderSyncs::Of(Idx("out", ".")));
    EXPECT_EQ(2, engine->ProcessBatch(batch.get()));
    EXPECT_EQ(0, events.Count(10227));
    EXPECT_EQ((List{"b1.xml", "b2.xml"}), Files("idx/in"));
    EXPECT_TRUE(JournalExists());
    EXPECT_EQ(2, engine->ProcessBatch(other.get()));
    events.Clear();
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(2, engine->ProcessBatch(other.get()));
    stillFailing = events.Take();
    EXPECT_GT(syncs.failed.load(), 1);
  }
  EXPECT_EQ(List{"z.txt"}, Files("in"));
  // Told once: the retries that cannot complete it tell nothing more.
  for (const hotfolder::Event& event : stillFailing) ADD_FAILURE() << event.message;
  EXPECT_EQ(2, engine->ProcessBatch(other.get()));
  EXPECT_EQ(1, events.Count(10227));
  EXPECT_EQ((List{"b1.xml"}), Files("idx/out"));
  EXPECT_EQ((List{"a.txt", "a.txt.p7s", "b.txt", "b.txt.p7s"}), Files("out"));
  EXPECT_FALSE(JournalExists());
  EXPECT_EQ(0, engine->ProcessBatch(other.get()));
  EXPECT_EQ((List{"b1.xml", "b2.xml"}), Files("idx/out"));
  events.Clear();
  engine->RecoverUnfinishedBatch();
  EXPECT_TRUE(events.All().empty());
}

// A store a kill cut short, and then the file system of every folder comes
// back at its place under the same or (a reboot) another device number,
// or renumbered where the folders are configured now while the record was
// written at another mount path, or by a version that named no file
// system: the start completes the batch from its record, which finds the
// files by their file system (or their folders' place), not by the number:
// no document is taken as changed and left to be signed again, the index
// file is placed.
TEST_F(CaptureRecovery, AStoreCutShortIsCompletedAfterItsDeviceIsRenumbered) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
  const struct {
    bool renumber;
    bool elsewhere;
    bool unanchored;
  } cases[] = {{false, false, false}, {true, false, false}, {true, true, false}, {true, false, true}};
  for (const auto& c : cases) {
    const bool renumber = c.renumber;
    SCOPED_TRACE(std::string(renumber ? "another device number" : "the same device number") +
                 (c.elsewhere ? ", recorded at another mount path" : "") +
                 (c.unanchored ? ", a record without anchors" : ""));
    toltest::TempDir images("tol-capture-image");
    // Every folder of the home on a file system of its own.
    toltest::LoopImage disk(images.path(), home.path());
    if (disk.missing()) TOL_SKIP_MISSING_SOFTWARE(disk.why());
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    for (const char* folder : {"in", "out", "bak", "err", "tmp"}) mkdir(home.file(folder).c_str(), 0755);
    ASSERT_TRUE(Start());
    engine->script = Road(hotfolder::Outcome::Detached);
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("doc" + std::to_string(10 + i) + ".txt");
    auto batch = Batch(names);
    batch->SetIndexRead(FileIdentity::Of(W(Idx("in", "b1.xml"))));
    ASSERT_EQ(9, InChild([&] {
                KillAfterDecision dying(9);
                Tollomar::SetFileSystem(&dying);
                engine->ProcessBatch(batch.get());
              }));
    const size_t left = Files("in").size();
    ASSERT_GT(left, 0u);
    ASSERT_LT(left, names.size());
    // The reboot: nothing of the home held open.
    batch.reset();
    core->Stop();
    core.reset();
    engine = nullptr;
    const dev_t before = disk.device();
    ASSERT_TRUE(disk.Remount(renumber)) << disk.why();
    ASSERT_EQ(renumber, disk.device() != before);
    if (c.elsewhere) {
      // As written while the disk was mounted at a path gone now.
      std::string text = toltest::ReadFile(Idx("spool", kJournal));
      const std::string real = std::filesystem::canonical(home.path()).string();
      for (const std::string& at : {real, home.path()})
        for (size_t i = text.find(at + "/"); i != std::string::npos; i = text.find(at + "/", i + at.size() + 8))
          text.replace(i, at.size(), at + "-before");
      ASSERT_EQ(std::string::npos, text.find(home.path() + "/"));
      toltest::WriteFile(Idx("spool", kJournal), text);
    }
    if (c.unanchored) {
      std::string text = toltest::ReadFile(Idx("spool", kJournal));
      ASSERT_EQ(0u, text.find("tollomar-capture-journal 4\n"));
      text.replace(0, text.find('\n'), "tollomar-capture-journal 3");
      for (size_t at = text.find("\nanchor\t"); at != std::string::npos; at = text.find("\nanchor\t"))
        text.erase(at + 1, text.find('\n', at + 1) - at);
      toltest::WriteFile(Idx("spool", kJournal), text);
    }

    events.Clear();
    ASSERT_TRUE(Start());
    int signedAgain = 0;
    engine->script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
      ++signedAgain;
      return Road(hotfolder::Outcome::Detached)(task, result);
    };
    engine->RecoverUnfinishedBatch();
    EXPECT_EQ(0, signedAgain);
    EXPECT_FALSE(JournalExists());
    EXPECT_EQ(List{}, Files("in"));
    EXPECT_EQ(List{}, Files("idx/in"));
    EXPECT_EQ((List{"b1.xml"}), Files("idx/out"));
    EXPECT_EQ(2 * names.size(), Files("out").size());
    for (const std::string& name : names) {
      EXPECT_EQ(Original(name), toltest::ReadFile(Out(name))) << name;
      EXPECT_EQ("p7s of " + Original(name), toltest::ReadFile(Out(name + ".p7s"))) << name;
    }
    for (const hotfolder::Event& event : events.All())
      EXPECT_NE(EVENT_WARNING, event.severity) << event.message;
    core->Stop();
    core.reset();
    engine = nullptr;
  }
}

}  // namespace capturetest::capturerecoverytest
