// The worker: batches of a large delivery, its life cycle with the engine
// (stop waits for the document in progress, pause, a new start), and the
// removals of a pass that does not end.
#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HotFolderTestSupport.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "core/TollomarCore.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/AtomicFile.h"
#include "util/OpenedFile.h"
#include "util/UniqueFd.h"

namespace hotfolder::workertest {

using Tollomar::Configuration::CConfiguration;

namespace {

size_t CountFiles(const std::string& folder) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

// What a failed wait shows: the names under the home's folders other than
// out/, and every warning or error told.
std::string Stray(const std::string& home, const std::vector<Event>& events) {
  std::string text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    const std::string path = entry.path().string();
    if (path.rfind(home + "/out/", 0) != 0 && entry.is_regular_file()) text += path + "\n";
  }
  for (const Event& e : events)
    if (e.severity != EVENT_INFO) text += std::to_string(e.id) + " " + e.file + ": " + e.message + "\n";
  return text;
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
      WaitFor([&] { return CountFiles(home.path() + "/out") == 2 * total; }, std::chrono::seconds(600)))
      << CountFiles(home.path() + "/out") << "\n" << Stray(home.path(), events.All());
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

namespace {

// Notes, as each event about a document is written, whether the document's
// result was in place by then.
class PlacementWitness : public ILogTarget {
 public:
  PlacementWitness(std::string document, std::string result)
      : document_(std::move(document)), result_(std::move(result)) {}
  void Initialize(TollomarCore*) override {}
  void LogEvent(int, int, wxString file, wxString message) override {
    const std::string about(file.utf8_str());
    if (about != document_ && about != result_) return;
    const bool placed = toltest::PathExists(result_);
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.emplace_back(std::string(message.utf8_str()), placed);
  }
  // Whether the result was in place when the first event holding `part` was
  // written; -1 when none was.
  int PlacedAt(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& event : seen_)
      if (event.first.find(part) != std::string::npos) return event.second ? 1 : 0;
    return -1;
  }

 private:
  const std::string document_, result_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, bool>> seen_;
};

}  // namespace

// The signing threads do not wait for each event as they raise it, yet
// what is told of a document (its hash, the transfer of its signature) is
// written before its result is in place; the success after it.
TEST_F(HotFolderTest, WhatIsToldOfADocumentIsWrittenBeforeItsResultIsPlaced) {
  ASSERT_TRUE(Start([](CConfiguration& c, CFilestoreProperties&) { c.GetSignatureMode()->SetBinaryMode(10); },
                    [](ScriptedFilestore& e) {
                      e.runWorker = true;
                      auto* api = new enginetest::ScriptedApi();
                      api->statuses.push_back(ostrelapi::core::CSignatureStatus(0, "", 0));
                      e.SetDocumentApi(api);
                    }));
  PlacementWitness witness(In("a.txt"), Out("a.txt.p7s"));
  core->RegisterEventLogger(&witness);
  Put(In("a.txt"), "document\n");
  Age(In("a.txt"));
  EXPECT_TRUE(WaitFor([&] { return witness.PlacedAt("Signature production was successful") != -1; },
                      std::chrono::seconds(60)));
  EXPECT_EQ(0, witness.PlacedAt("hash value"));
  EXPECT_EQ(0, witness.PlacedAt("attempts to transfer"));
  EXPECT_EQ(1, witness.PlacedAt("Signature production was successful"));
  core->UnregisterEventLogger(&witness);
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

namespace {

// Records when a document's source took its removal name, when that name
// was unlinked, and when the output folder was synced.
class RemovalClock : public Tollomar::FileSystem {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RemovalClock(const std::string& out) : out_(out) {}

  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    const int result = FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    if (result == 0 && Tollomar::OpenedFile::IsRemovalName(to.c_str())) Note("hide " + to.str());
    return result;
  }
  int UnlinkAt(int folder, const Tollomar::EntryName& name) override {
    const int result = FileSystem::UnlinkAt(folder, name);
    if (result == 0 && Tollomar::OpenedFile::IsRemovalName(name.c_str())) Note("unlink " + name.str());
    return result;
  }
  int Fsync(int fd) override {
    if (FileIdentity::OfFd(fd).SameFile(FileIdentity::Of(W(out_)))) Note("sync out");
    return FileSystem::Fsync(fd);
  }
  // What happened to the removal name of `source` (a bare name), in order,
  // with the times; the output folder's syncs among them.
  std::vector<std::pair<std::string, Clock::time_point>> Of(const std::string& source) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, Clock::time_point>> found;
    for (const auto& step : steps_) {
      const std::string what = step.first.substr(0, step.first.find(' '));
      const std::string name = step.first.substr(step.first.find(' ') + 1);
      if (what == "sync")
        found.emplace_back("sync", step.second);
      else if (Tollomar::OpenedFile::OriginalName(name) == source)
        found.emplace_back(what, step.second);
    }
    return found;
  }

 private:
  void Note(const std::string& step) {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.emplace_back(step, Clock::now());
  }

  const std::string out_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Clock::time_point>> steps_;
};

}  // namespace

// A pass's removed source (a signed PDF's) does not wait for the pass's
// end: while a later document of the same batch takes far longer than the
// longest wait, the source is unlinked by itself, not before that wait,
// and only after the output folder holding its result was synced.
TEST_F(HotFolderTest, RemovedSourceGoesWithinTheLongestWaitWhileThePassGoesOn) {
  using Clock = std::chrono::steady_clock;
  RemovalClock fs(home.path() + "/out");
  const FileSystemScope scope(&fs);
  Put(In("a.pdf"), "%PDF-1.4 document a\n");
  Put(In("b.pdf"), "%PDF-1.4 document b\n");
  Age(In("a.pdf"));
  Age(In("b.pdf"));
  std::mutex mutex;
  std::vector<std::string> signedFirst;
  // The slow step: the second document's signing lasts until the first's
  // source is gone, or far longer than the longest wait.
  const auto slowLimit = std::chrono::seconds(30);
  std::atomic<bool> goneDuringSlowStep{false};
  std::atomic<bool> slowStepOver{false};
  ASSERT_TRUE(Start(nullptr, [&](ScriptedFilestore& e) {
    e.runWorker = true;
    e.workers = 1;
    e.script = [&, road = Road(Outcome::Embedded)](CTaskDescriptor* task, SignResultDescriptor* result) {
      const std::string source = S(task->getDocumentDescriptor()->getSourcefile());
      std::string first;
      {
        std::lock_guard<std::mutex> lock(mutex);
        signedFirst.push_back(source.substr(source.rfind('/') + 1));
        if (signedFirst.size() == 2) first = signedFirst[0];
      }
      if (first.empty()) {
        // As a road that placed something by a rename: the pass syncs the
        // folder later.
        const Tollomar::UniqueFd out(open(Out("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        Tollomar::AtomicFile::SyncFolderSoon(out.get());
      } else {
        const auto gone = [&] {
          if (toltest::PathExists(In(first))) return false;
          for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/in"))
            if (Tollomar::OpenedFile::OriginalName(entry.path().filename().string()) == first) return false;
          return true;
        };
        goneDuringSlowStep = WaitFor(gone, slowLimit);
        slowStepOver = true;
      }
      return road(task, result);
    };
  }));
  ASSERT_TRUE(WaitFor([&] { return slowStepOver.load(); }, slowLimit + std::chrono::seconds(60)));
  EXPECT_TRUE(goneDuringSlowStep);
  ASSERT_TRUE(WaitFor([&] { return toltest::PathExists(Out("a.pdf")) && toltest::PathExists(Out("b.pdf")); },
                      std::chrono::seconds(60)));
  // Nothing more goes through the file system under test.
  core->Stop();
  EXPECT_FALSE(toltest::PathExists(In("a.pdf")));
  EXPECT_FALSE(toltest::PathExists(In("b.pdf")));
  for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/in"))
    EXPECT_FALSE(Tollomar::OpenedFile::IsRemovalName(entry.path().filename().c_str())) << entry.path();

  std::string first;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(2u, signedFirst.size());
    first = signedFirst[0];
  }
  const auto steps = fs.Of(first);
  Clock::time_point hidden{}, unlinked{};
  bool syncedBetween = false;
  for (const auto& step : steps) {
    if (step.first == "hide") hidden = step.second;
    if (step.first == "sync" && hidden != Clock::time_point{} && unlinked == Clock::time_point{})
      syncedBetween = true;
    if (step.first == "unlink") unlinked = step.second;
  }
  ASSERT_NE(Clock::time_point{}, hidden);
  ASSERT_NE(Clock::time_point{}, unlinked);
  // A wait never ends before its deadline.
  EXPECT_GE(unlinked - hidden, Tollomar::DeferredRemovals::kLongestWait);
  EXPECT_TRUE(syncedBetween);
}

// TOLLOMAR_SIGNING_WORKERS sets the signing threads only as a whole number
// from 1 to 64; any other value is ignored with a WARNING that names it
// and the threads used instead.
TEST_F(HotFolderTest, SigningWorkersSettingOutOfRangeIsToldAndIgnored) {
  ASSERT_TRUE(Start());
  struct Unset {
    ~Unset() { unsetenv("TOLLOMAR_SIGNING_WORKERS"); }
  } unset;
  const int byCores = std::max(1, std::min(8, static_cast<int>(std::thread::hardware_concurrency())));
  const struct {
    const char* value;
    int workers;  // 0: by the cores, with the WARNING
  } cases[] = {{"1", 1}, {"64", 64}, {"3", 3}, {"65", 0}, {"0", 0}, {"-2", 0}, {"4x", 0}, {" 4", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("TOLLOMAR_SIGNING_WORKERS=") + c.value);
    ASSERT_EQ(0, setenv("TOLLOMAR_SIGNING_WORKERS", c.value, 1));
    events.Clear();
    EXPECT_EQ(c.workers != 0 ? c.workers : byCores, engine->EngineWorkers());
    std::vector<std::string> warnings;
    for (const Event& e : events.All())
      if (e.severity == EVENT_WARNING) warnings.push_back(e.message);
    if (c.workers != 0) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      continue;
    }
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ("The setting TOLLOMAR_SIGNING_WORKERS=" + std::string(c.value) +
                  " is ignored: it takes a whole number from 1 to 64. The hot folder signs on as many threads "
                  "as the machine has cores, at most eight (" +
                  std::to_string(byCores) + ").",
              warnings.front());
  }
}

}  // namespace hotfolder::workertest
