// Reloading the configuration while other threads read it, raise events
// and run an engine: nothing they hold is freed under them (run under
// AddressSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CoreFixture.h"

using namespace coretest;
using Tollomar::Configuration::CConfiguration;

TEST_F(CoreTest, ReloadWhileThreadsReadTheConfiguration) {
  // Log targets keep a pointer into the configuration they were
  // initialised with and read it on every event, as the e-mail target does
  // with its account.
  seams.shapeTarget = [](RecordingTarget& t) {
    auto account = std::make_shared<const CEmailAccountDescriptor*>(nullptr);
    t.onInitialize = [account](TollomarCore* core) { *account = core->GetConfig()->GetEmailAccount(); };
    t.onEvent = [account] {
      if (*account != nullptr) (void)(*account)->GetServer().length();
    };
  };
  // The engine reads the configuration it was given on its own thread,
  // which its Stop joins.
  struct Worker {
    std::atomic<bool> stop{false};
    std::thread thread;
  };
  auto worker = std::make_shared<Worker>();
  seams.shapeEngine = [worker](FakeEngine& e) {
    e.onStop = [worker] {
      worker->stop = true;
      if (worker->thread.joinable()) worker->thread.join();
    };
  };
  Configure([](CConfiguration& c) { c.SetLogLocation("/var/log/one"); });
  StartCore();
  ASSERT_EQ(0, core->Start());
  CConfiguration* engineConfig = core->GetConfig();
  worker->thread = std::thread([worker, engineConfig] {
    while (!worker->stop) (void)engineConfig->GetFilestoreProperties()->GetInputdir().length();
  });

  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!worker->stop) {
        std::shared_ptr<const CConfiguration> snapshot = core->GetConfigSnapshot();
        const wxString location = snapshot->GetLogLocation();
        EXPECT_TRUE(location == "/var/log/one" || location == "/var/log/two");
        core->LogEvent(3, 1, "/in/doc.pdf", location);
        ++reads;
      }
    });
  }
  for (int i = 0; i < 30; ++i) {
    // The previous configuration stays valid for a raw pointer until the
    // next reload.
    CConfiguration* raw = core->GetConfig();
    core->LoadConfig(true);
    EXPECT_FALSE(raw->GetLogLocation().empty());
    if (i == 10) Configure([](CConfiguration& c) { c.SetLogLocation("/var/log/two"); });
  }
  core->Stop();
  for (std::thread& t : readers) t.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ("/var/log/two", S(core->GetConfigSnapshot()->GetLogLocation()));
}
