// The common fixture of the core tests: seams installed, an instance with
// a quiet configuration (system store, no command interface, no automatic
// start), a registered recording target and the core under test.
#ifndef TOL_TESTS_CORE_COREFIXTURE_H
#define TOL_TESTS_CORE_COREFIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "CoreTestSupport.h"

namespace coretest {

class CoreTest : public ::testing::Test {
 protected:
  // The quiet configuration, then `change`.
  void Configure(const std::function<void(Tollomar::Configuration::CConfiguration&)>& change = nullptr) {
    instance.Configure([&](Tollomar::Configuration::CConfiguration& c) {
      c.SetCSPMode(0);
      c.GetRemoteConnDescriptor()->SetActivated(false);
      c.SetAutostart(false);
      if (change) change(c);
    });
  }
  // Builds the core, registers the recording target and runs StartApp;
  // the start-up events are cleared unless `keepStartupEvents`.
  void StartCore(bool keepStartupEvents = false) {
    core.reset(new TollomarCore(instance.context(), nullptr));
    core->RegisterEventLogger(&registered);
    core->StartApp(true);
    if (!keepStartupEvents) log->Clear();
  }
  std::vector<int> Ids() const { return log->Ids("registered"); }

  Seams seams;
  Instance instance;
  LanguageGuard language;
  std::shared_ptr<EventLog> log = seams.log;
  // Declared before the core: it must outlive it.
  RecordingTarget registered{seams.log, "registered"};
  std::unique_ptr<TollomarCore> core;
};

}  // namespace coretest

#endif
