// What a document's attempt tells and leaves behind when it ends: its
// success only once its placement holds against a power cut, and no
// second full copy of it in the backup folder after an attempt cut short.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "HotFolderTestSupport.h"
#include "core/TollomarCore.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "util/AtomicFile.h"
#include "util/FileIdentity.h"
#include "util/OpenedFile.h"
#include "util/UniqueFd.h"

using namespace hotfolder;
using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

class AttemptEnds : public HotFolderTest {
 public:
  // Raises `text` through the core and waits until the events target has
  // it: whatever was raised before it has arrived too.
  void Through(const std::string& text) {
    core->LogEvent(EVENT_INFO, MODULE_SIGNATURE, W(text));
    ASSERT_TRUE(WaitFor([&] { return Told(text) > 0; }, std::chrono::seconds(30)));
  }
  int Told(const std::string& text) const {
    int count = 0;
    for (const Event& event : events.All()) count += event.message == text;
    return count;
  }
};

}  // namespace

// Inside a pass a result's folder is synced with the pass's other
// placements, later: its success is told only after that sync, so that a
// power cut before it, which may take the result back and have the
// document signed again, never leaves a success told twice.
TEST_F(AttemptEnds, ASuccessIsToldOnlyOnceItsPlacementIsOnDisk) {
  ASSERT_TRUE(Start(nullptr, [](ScriptedFilestore& e) {
    const ScriptedFilestore::Script road = Road(Outcome::Detached);
    e.script = [&e, road](CTaskDescriptor* task, SignResultDescriptor* result) {
      const int value = road(task, result);
      e.ReportSigned(task->getDocumentDescriptor()->getSourcefile(), "signed and placed");
      return value;
    };
  }));
  Put(In("a.txt"), "document a\n");
  Age(In("a.txt"));
  {
    // As in the worker's pass: a batch open (its running markers stand to
    // its end, so nothing is removed meanwhile).
    engine->StartSigningBatch("batch", 1);
    Tollomar::DeferredFolderSyncs syncs;
    {
      const Tollomar::DeferredFolderSyncs::Active later(&syncs);
      EXPECT_EQ(1, engine->Handle(In("a.txt")));
    }
    EXPECT_TRUE(toltest::PathExists(Out("a.txt.p7s")));
    Through("placed, not yet synced");
    EXPECT_EQ(0, Told("signed and placed"));
    syncs.Flush();
    Through("synced");
    EXPECT_EQ(1, Told("signed and placed"));
    engine->EndSigningBatch("batch", 1, 0, 1, 0, 0, 0);
  }
  // Outside a pass the placement is synced at once, and so told.
  Put(In("b.txt"), "document b\n");
  Age(In("b.txt"));
  EXPECT_EQ(1, engine->Handle(In("b.txt")));
  Through("b placed");
  EXPECT_EQ(2, Told("signed and placed"));
}

namespace {

// Fails every sync of the folders of the trees below `root` with EIO
// while `failing`.
class TreeFolderSyncsFail : public Tollomar::FileSystem {
 public:
  explicit TreeFolderSyncsFail(std::vector<std::string> folders) : folders_(std::move(folders)) {}
  std::atomic<bool> failing{true};
  std::atomic<int> failed{0};
  int Fsync(int fd) override {
    if (failing) {
      const FileIdentity folder = FileIdentity::OfFd(fd);
      for (const std::string& path : folders_)
        if (folder.directory && folder.SameFile(FileIdentity::Of(W(path)))) {
          ++failed;
          errno = EIO;
          return -1;
        }
    }
    return FileSystem::Fsync(fd);
  }

 private:
  const std::vector<std::string> folders_;
};

}  // namespace

// In the worker's passes, while no folder of the trees can be synced, a
// signed document is never told as signed and its source stays (put back
// from its removal name): the placement may be lost. Once syncs work
// again it is signed and told once.
TEST_F(AttemptEnds, NoSuccessIsToldAndNoSourceRemovedWhileTheResultsFolderCannotBeSynced) {
  TreeFolderSyncsFail fs({home.path() + "/in", home.path() + "/out", home.path() + "/err"});
  const FileSystemScope scope(&fs);
  ASSERT_TRUE(Start(nullptr, [this](ScriptedFilestore& e) {
    e.runWorker = true;
    e.workers = 1;
    e.script = [&e, road = Road(Outcome::Embedded), this](CTaskDescriptor* task,
                                                          SignResultDescriptor* result) {
      const int value = road(task, result);
      // As a road that placed its result by a rename: the pass syncs the
      // folder later.
      const Tollomar::UniqueFd out(open(Out("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      Tollomar::AtomicFile::SyncFolderSoon(out.get());
      e.ReportSigned(task->getDocumentDescriptor()->getSourcefile(), "signed and placed");
      return value;
    };
  }));
  const std::string notOnDisk = S(FilestoreMessages::Text(FilestoreMessages::RESULT_NOT_ON_DISK));
  Put(In("a.pdf"), "%PDF-1.4 document a\n");
  Age(In("a.pdf"));
  ASSERT_TRUE(WaitFor([&] { return Told(notOnDisk) >= 2; }, std::chrono::seconds(60)));
  EXPECT_EQ(0, Told("signed and placed"));
  EXPECT_GT(fs.failed.load(), 0);
  // Between the passes: back under its own name, bytes as they were.
  ASSERT_TRUE(WaitFor([&] { return toltest::PathExists(In("a.pdf")); }, std::chrono::seconds(60)));
  EXPECT_EQ("%PDF-1.4 document a\n", toltest::ReadFile(In("a.pdf")));

  fs.failing = false;
  const auto settled = [&] {
    if (toltest::PathExists(In("a.pdf")) || Told("signed and placed") == 0) return false;
    for (const std::string& name : Files("in"))
      if (Tollomar::OpenedFile::IsRemovalName(name.substr(name.rfind('/') + 1).c_str())) return false;
    return true;
  };
  ASSERT_TRUE(WaitFor(settled, std::chrono::seconds(60)));
  core->Stop();
  EXPECT_EQ(1, Told("signed and placed"));
  EXPECT_EQ("%PDF-1.4 document a\n%signed\n", toltest::ReadFile(Out("a.pdf")));
}

// A document of the service user's own, signed detached, goes beside its
// signature in one rename, which is not taken back when the pass cannot
// sync the output folder (the disk may hold it already): it is not told
// as signed, and what is told says where it is, in the output folder.
TEST_F(AttemptEnds, ADocumentMovedBesideItsSignatureIsToldWhereItIs) {
  TreeFolderSyncsFail fs({home.path() + "/out"});
  fs.failing = false;
  const FileSystemScope scope(&fs);
  ASSERT_TRUE(Start(nullptr, [](ScriptedFilestore& e) {
    const ScriptedFilestore::Script road = Road(Outcome::Detached);
    e.script = [&e, road](CTaskDescriptor* task, SignResultDescriptor* result) {
      const int value = road(task, result);
      e.ReportSigned(task->getDocumentDescriptor()->getSourcefile(), "signed and placed");
      return value;
    };
  }));
  Put(In("a.txt"), "document a\n");
  Age(In("a.txt"));
  fs.failing = true;
  {
    engine->StartSigningBatch("batch", 1);
    Tollomar::DeferredFolderSyncs syncs;
    {
      const Tollomar::DeferredFolderSyncs::Active later(&syncs);
      engine->Handle(In("a.txt"));
    }
    syncs.Flush();
    engine->EndSigningBatch("batch", 1, 0, 1, 0, 0, 0);
  }
  fs.failing = false;
  Through("flushed");
  EXPECT_GT(fs.failed.load(), 0);
  EXPECT_EQ((List{"a.txt", "a.txt.p7s"}), Files("out"));
  EXPECT_EQ(List{}, Files("in"));
  EXPECT_EQ(0, Told("signed and placed"));
  EXPECT_EQ(0, Told(S(FilestoreMessages::Text(FilestoreMessages::RESULT_NOT_ON_DISK))));
  EXPECT_EQ(1, Told(S(FilestoreMessages::Text(FilestoreMessages::MOVED_RESULT_NOT_ON_DISK))));
}

// An attempt a stop cuts short takes its backup copy with it (the
// document stays as it was); the copy a killed attempt left of the very
// bytes is the next attempt's backup, not set aside for a second full
// copy beside it. A backup of other bytes (an earlier version) is set
// aside as before, and gives way to the new one.
TEST_F(AttemptEnds, AnAttemptCutShortLeavesNoSecondBackupCopy) {
  ASSERT_TRUE(Start([](CConfiguration&, CFilestoreProperties& p) { p.SetBackupDocuments(true); }));
  Put(In("a.txt"), "document a\n");
  Age(In("a.txt"));
  engine->script = [this](CTaskDescriptor* task, SignResultDescriptor* result) {
    EXPECT_TRUE(toltest::PathExists(Bak("a.txt")));
    core->Abort();
    result->SetSigResult(22);
    return 5;
  };
  EXPECT_EQ(5, engine->Handle(In("a.txt")));
  EXPECT_EQ(List{"a.txt"}, Files("in"));
  EXPECT_EQ(List{}, Files("bak"));
  EXPECT_EQ(1, events.Count(INTERRUPTED));

  for (const bool sameBytes : {true, false}) {
    SCOPED_TRACE(sameBytes ? "a killed attempt's copy" : "an earlier version's copy");
    core->Stop();
    core.reset();
    engine = nullptr;
    ASSERT_TRUE(Start([](CConfiguration&, CFilestoreProperties& p) { p.SetBackupDocuments(true); },
                      [](ScriptedFilestore& e) { e.script = Road(Outcome::Detached); }));
    Put(Bak("a.txt"), sameBytes ? "document a\n" : "earlier document a\n");
    const FileIdentity left = FileIdentity::Of(W(Bak("a.txt")));
    EXPECT_EQ(1, engine->Handle(In("a.txt")));
    EXPECT_EQ(List{}, Files("in"));
    EXPECT_EQ(List{"a.txt"}, Files("bak"));
    EXPECT_EQ("document a\n", toltest::ReadFile(Bak("a.txt")));
    EXPECT_EQ(sameBytes, FileIdentity::Of(W(Bak("a.txt"))).SameFile(left));
    for (const char* name : {"a.txt", "a.txt.p7s"}) std::remove(Out(name).c_str());
    Put(In("a.txt"), "document a\n");
    Age(In("a.txt"));
  }
}
