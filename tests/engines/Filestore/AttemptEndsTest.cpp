// What a document's attempt tells and leaves behind when it ends: its
// success only once its placement holds against a power cut, and no
// second full copy of it in the backup folder after an attempt cut short.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "HotFolderTestSupport.h"
#include "core/TollomarCore.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "util/AtomicFile.h"
#include "util/FileIdentity.h"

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
