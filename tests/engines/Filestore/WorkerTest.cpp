// The worker: batches of a large delivery, and its life cycle with the
// engine (stop waits for the document in progress, pause, a new start).
#include <atomic>
#include <filesystem>
#include <thread>

#include "HotFolderTestSupport.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "core/TollomarCore.h"

using namespace hotfolder;
using Tollomar::Configuration::CConfiguration;

namespace {

size_t CountFiles(const std::string& folder) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace

// 1,200 documents delivered at once arrive in batches of 500, 500 and 200,
// through the signing road with a scripted document API.
TEST_F(HotFolderTest, LargeDeliveryInBatches) {
  const int total = 1200;
  ASSERT_TRUE(Start(
      [](CConfiguration& c, CFilestoreProperties& p) {
        c.GetSignatureMode()->SetBinaryMode(10);
        p.SetBatchsize(500);
      },
      [](ScriptedFilestore& e) {
        e.runWorker = true;
        auto* api = new enginetest::ScriptedApi();
        for (int i = 0; i < 1200; ++i) api->statuses.push_back(ostrelapi::core::CSignatureStatus(0, "", 0));
        e.SetDocumentApi(api);
      }));
  // Delivered under a transfer semaphore, then released in one step.
  toltest::WriteFile(In(".upload"), "");
  ASSERT_TRUE(WaitFor([&] { return events.Count(10169) == 1; }, std::chrono::seconds(60)));
  for (int i = 0; i < total; ++i) {
    const std::string name = In("doc" + std::to_string(i) + ".txt");
    toltest::WriteFile(name, "document " + std::to_string(i) + "\n");
    Age(name);
  }
  std::remove(In(".upload").c_str());
  ASSERT_TRUE(
      WaitFor([&] { return CountFiles(home.path() + "/out") == 2 * total; }, std::chrono::seconds(240)))
      << CountFiles(home.path() + "/out");
  ASSERT_TRUE(WaitFor([&] { return events.Count(10129) == 3; }, std::chrono::seconds(60)));

  std::vector<std::string> starts, ends, statistics;
  for (const Event& e : events.Of(10340)) starts.push_back(e.message.substr(e.message.find(", containing")));
  for (const Event& e : events.Of(10128)) ends.push_back(e.message.substr(e.message.find(" is finished")));
  for (const Event& e : events.Of(10130)) statistics.push_back(e.message);
  EXPECT_EQ(
      (std::vector<std::string>{", containing 500 documents starts.", ", containing 500 documents starts.",
                                ", containing 200 documents starts."}),
      starts);
  EXPECT_EQ((std::vector<std::string>{" is finished, 500 documents succesfully signed, 0 documents failed.",
                                      " is finished, 500 documents succesfully signed, 0 documents failed.",
                                      " is finished, 200 documents succesfully signed, 0 documents failed."}),
            ends);
  EXPECT_EQ("Statistics: 0 embedded signatures, 200  detached signatures, 0  skipped or ignored documents.",
            statistics.back());
  EXPECT_EQ(1, events.Count(10170));
  EXPECT_EQ(0u, CountFiles(home.path() + "/in"));
  EXPECT_EQ(total, events.Count(10302));
}

TEST_F(HotFolderTest, StopWaitsForTheDocumentInProgress) {
  std::atomic<int> entered{0};
  auto shape = [&](ScriptedFilestore& e) {
    e.runWorker = true;
    e.script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
      if (++entered == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return Road(Outcome::Detached)(task, result);
    };
  };
  ASSERT_TRUE(Start([](CConfiguration&, CFilestoreProperties& p) { p.SetBatchsize(1); }, shape));
  Put(In("a.txt"), "first\n");
  Age(In("a.txt"));
  ASSERT_TRUE(WaitFor([&] { return entered == 1; }, std::chrono::seconds(60)));
  Put(In("b.txt"), "second\n");
  Age(In("b.txt"));
  core->Stop();
  // Stored before Stop returned; nothing else taken.
  EXPECT_TRUE(toltest::PathExists(Out("a.txt")));
  EXPECT_TRUE(toltest::PathExists(Out("a.txt.p7s")));
  EXPECT_FALSE(toltest::PathExists(In("a.txt")));
  EXPECT_TRUE(toltest::PathExists(In("b.txt")));
  EXPECT_EQ(1, entered.load());
  EXPECT_FALSE(toltest::PathExists(In(".running.in")));

  // A new start takes up what was left, once.
  core->Start(true, "");
  ASSERT_TRUE(WaitFor([&] { return toltest::PathExists(Out("b.txt.p7s")); }, std::chrono::seconds(60)));
  EXPECT_EQ(2, entered.load());

  // Nothing is taken while paused.
  ASSERT_EQ(0, core->Pause());
  Put(In("c.txt"), "third\n");
  Age(In("c.txt"));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(toltest::PathExists(In("c.txt")));
  ASSERT_EQ(0, core->Resume());
  EXPECT_TRUE(WaitFor([&] { return toltest::PathExists(Out("c.txt.p7s")); }, std::chrono::seconds(60)));
  EXPECT_EQ(3, entered.load());
}
