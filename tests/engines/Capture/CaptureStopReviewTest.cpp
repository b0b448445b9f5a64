// A capture batch that a stop or a pause ends or holds: rollback to the
// state before the batch (also when the output folder is the input
// folder).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CaptureTestSupport.h"
#include "engines/CaptureXml/CCaptureXmlBatchDocument.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"

namespace capturetest::capturestopreviewtest {

using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

std::string NameOf(CTaskDescriptor* task) { return S(task->getDocumentDescriptor()->getFilename()); }

class CaptureStop : public CaptureTest {
 public:
  std::string Original(const std::string& name) const { return "document " + name + "\n"; }
};

}  // namespace

TEST_F(CaptureStop, StopMidBatchRollsEverythingBack) {
  ASSERT_TRUE(Start([](CConfiguration&, CKofaxXmlEngineDescriptor& d) {
    d.SetDocsInBatchSubdir(true);
    d.SetRemoveEmptyBachtSubdir(true);
  }));
  Put(Bak("B_815/c.txt"), "an older backup");
  int calls = 0;
  engine->script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
    if (++calls == 2) core->Stop();
    return Road(hotfolder::Outcome::Detached)(task, result);
  };
  auto batch = Batch({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}, "B_815");
  EXPECT_EQ(2, engine->ProcessBatch(batch.get()));
  EXPECT_EQ(2, calls);

  const auto aborted = events.Of(10296);
  ASSERT_EQ(1u, aborted.size());
  EXPECT_NE(std::string::npos, aborted[0].message.find("after the 2 document of 5"));
  EXPECT_EQ(1, events.Count(10224));
  EXPECT_EQ(1, events.Count(10225));
  EXPECT_EQ((List{"B_815/a.txt", "B_815/b.txt", "B_815/c.txt", "B_815/d.txt", "B_815/e.txt"}), Files("in"));
  for (const char* name : {"a.txt", "e.txt"}) EXPECT_EQ(Original(name), toltest::ReadFile(In(std::string("B_815/") + name)));
  EXPECT_EQ(List{}, Files("out"));
  // The batch's backups go, an older one of the same name (set aside for
  // the batch's copy) is back; the index file's stays.
  EXPECT_EQ((List{"B_815/c.txt", "b1.xml"}), Files("bak"));
  EXPECT_EQ("an older backup", toltest::ReadFile(Bak("B_815/c.txt")));
  EXPECT_EQ((List{"b1.xml"}), Files("idx/in"));
  EXPECT_EQ(List{}, Files("idx/spool"));
}

TEST_F(CaptureStop, OutputFolderThatIsTheInputFolderIsRestoredFromTheBackup) {
  // The same folder under another name.
  ASSERT_EQ(0, symlink((home.path() + "/in").c_str(), (home.path() + "/in-too").c_str()));
  ASSERT_TRUE(Start([this](CConfiguration&, CKofaxXmlEngineDescriptor& d) {
    d.SetDocOutDir(W(home.path() + "/in-too/"));
  }));
  EXPECT_TRUE(engine->IsOutputSource());

  // Stored: signed in place, nothing moved or removed.
  engine->script = [](CTaskDescriptor* task, SignResultDescriptor* result) {
    return Road(NameOf(task) == "b.txt" ? hotfolder::Outcome::Detached : hotfolder::Outcome::Embedded)(task, result);
  };
  auto stored = Batch({"a.pdf", "b.txt"});
  EXPECT_EQ(0, engine->ProcessBatch(stored.get()));
  EXPECT_EQ((List{"a.pdf", "b.txt", "b.txt.p7s"}), Files("in"));
  EXPECT_EQ(Original("a.pdf") + "%signed\n", toltest::ReadFile(In("a.pdf")));

  // Rolled back: the document signed over itself comes back from its backup.
  ClearFolders();
  int calls = 0;
  engine->script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
    if (++calls == 2) core->Stop();
    return Road(hotfolder::Outcome::Embedded)(task, result);
  };
  auto rolled = Batch({"c.pdf", "d.pdf", "e.pdf"}, "", "b2.xml");
  EXPECT_EQ(2, engine->ProcessBatch(rolled.get()));
  EXPECT_EQ((List{"c.pdf", "d.pdf", "e.pdf"}), Files("in"));
  for (const char* name : {"c.pdf", "d.pdf", "e.pdf"}) EXPECT_EQ(Original(name), toltest::ReadFile(In(name)));
  EXPECT_EQ((List{"b2.xml"}), Files("bak"));
}

TEST_F(CaptureStop, PauseHoldsTheBatchAndAStopEndsThePause) {
  ASSERT_TRUE(Start());
  engine->script = Road(hotfolder::Outcome::Detached);

  // Resumed: the batch goes on.
  auto first = Batch({"a.txt", "b.txt"});
  ASSERT_EQ(0, core->Pause());
  // Taken before the resuming thread starts: the batch waits at least its
  // whole sleep.
  const auto start = std::chrono::steady_clock::now();
  std::thread resume([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    core->Resume();
  });
  EXPECT_EQ(0, engine->ProcessBatch(first.get()));
  resume.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ((List{"a.txt", "a.txt.p7s", "b.txt", "b.txt.p7s"}), Files("out"));

  // Stopped while paused: the wait ends within a second, the batch rolls back.
  auto second = Batch({"c.txt"}, "", "b2.xml");
  ASSERT_EQ(0, core->Pause());
  std::atomic<int> result{-1};
  std::thread worker([&] { result = engine->ProcessBatch(second.get()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto stopped = std::chrono::steady_clock::now();
  core->Stop();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
  EXPECT_EQ(2, result.load());
  EXPECT_EQ((List{"c.txt"}), Files("in"));
}

TEST_F(CaptureStop, StopAfterIndexEndsTheSessionAfterAStoredBatchOnly) {
  ASSERT_TRUE(Start([](CConfiguration&, CKofaxXmlEngineDescriptor& d) {
    d.SetStopAfterIndex(true);
    d.SetErrorStrategy(0);
  }));
  engine->script = [](CTaskDescriptor* task, SignResultDescriptor* result) {
    return Road(NameOf(task) == "bad.txt" ? hotfolder::Outcome::Failed : hotfolder::Outcome::Detached)(task, result);
  };
  auto rejected = Batch({"bad.txt"});
  EXPECT_EQ(1, engine->ProcessBatch(rejected.get()));
  EXPECT_EQ(0, events.Count(10105));
  EXPECT_EQ(CBaseEngine::STATUS_RUNNING, engine->GetStatus());

  auto stored = Batch({"good.txt"}, "", "b2.xml");
  EXPECT_EQ(0, engine->ProcessBatch(stored.get()));
  const auto limit = events.Of(10105);
  ASSERT_EQ(1u, limit.size());
  EXPECT_EQ(MODULE_SIGNATURE_SESSION, limit[0].module);
  EXPECT_EQ(CBaseEngine::STATUS_STOPPED, engine->GetStatus());
  EXPECT_EQ(TollomarCore::STATUS_STOPPED, core->GetStatus());
}

}  // namespace capturetest::capturestopreviewtest
