// Review sampling waits for an operator's verdict, which nothing in the
// service can give: every engine that samples refuses to start with it
// on, whatever its probability, and names the setting.
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "Capture/CaptureTestSupport.h"
#include "Capture/KofaxTestSupport.h"
#include "KodakCP/KodakTestSupport.h"
#include "config/entities/CKodakEngineDescriptor.h"
#include "config/entities/CKofaxEngineDescriptor.h"
#include "core/TollomarCore.h"
#include "engines/CaptureXml/CaptureXmlEngine.h"
#include "engines/Filestore/FilestoreEngine.h"
#include "engines/KodakCP/KodakEngine.h"
#include "engines/Kofax/KofaxEngine.h"

using Tollomar::Configuration::CConfiguration;
using enginetest::W;

namespace {

// Starts an engine four ways, each with review sampling switched on, and expects the core not to
// run. A table row pairs a mode with a callback that fills in that engine's settings and a factory
// for the engine object; the test crosses the rows with two probabilities. Each round has its own
// home, context and event store, starts the core on them, then reads the core's status, the events
// told and the waiting input document.
struct Row {
  const char* name;
  int mode;
  // The engine's settings below the home, review sampling on with
  // `probability`.
  std::function<void(CConfiguration&, const std::string& home, int probability)> settings;
  // A factory and not an instance, because a row is started once per probability and each start
  // gets a new engine.
  std::function<ISignatureEngine*()> make;
};

}  // namespace

TEST(ReviewSampling, EveryEngineThatSamplesRefusesToStartWithItOn) {
  const Row rows[] = {
      {"FILESTORE", 0,
       [](CConfiguration& config, const std::string& home, int probability) {
         CFilestoreProperties* p = new CFilestoreProperties();
         for (const char* folder : {"/in", "/out", "/err"}) mkdir((home + folder).c_str(), 0700);
         p->SetInputdir(W(home + "/in"));
         p->SetOutputdir(W(home + "/out"));
         p->SetErrordir(W(home + "/err"));
         p->SetReviewEnabled(true);
         p->SetProbability(probability);
         config.SetFilestoreProperties(p);
       },
       [] { return new FilestoreEngine(); }},
      {"KOFAX_XML", 7,
       [](CConfiguration& config, const std::string& home, int probability) {
         CKofaxXmlEngineDescriptor* d = capturetest::Descriptor(home, "err", "bak");
         d->SetReviewEnabled(true);
         d->SetProbability(probability);
         config.SetKofaxXmlEngineDescriptor(d);
       },
       [] { return new CCaptureXmlEngine(); }},
      {"KODAK", 6,
       [](CConfiguration& config, const std::string& home, int probability) {
         CKodakEngineDescriptor* d = kodaktest::Descriptor(home, "err", "bak");
         d->SetReviewEnabled(true);
         d->SetProbability(probability);
         config.SetKodakEngineDescriptor(d);
       },
       [] { return new CKodakEngine(); }},
      {"KOFAX", 1,
       [](CConfiguration& config, const std::string& home, int probability) {
         CKofaxEngineDescriptor* d = kofaxtest::Descriptor(home);
         d->SetReviewEnabled(true);
         d->SetProbability(probability);
         config.SetKofaxEngineDescriptor(d);
       },
       [] { return new CKofaxEngine(); }},
  };
  for (const Row& row : rows) {
    // The review flag is on for both values, so an engine that looked only at the probability
    // would wrongly start at 0.
    for (const int probability : {0, 100}) {
      SCOPED_TRACE(std::string(row.name) + ", probability " + std::to_string(probability));
      toltest::TempDir home("tol-review");
      ApplicationContext context("Tollomar", "2.4.0.0", W(home.path()));
      enginetest::InstanceSeams seams(home, context);
      hotfolder::Events events;
      // Declared after the home, seams and events it is started with, so it is destroyed before
      // them.
      std::unique_ptr<TollomarCore> core;
      // FILESTORE's settings callback makes this folder again; that second mkdir fails harmlessly,
      // as its result is ignored.
      mkdir((home.path() + "/in").c_str(), 0700);
      // Waiting before the start, so that an engine which ran after all would have a document to
      // touch; the unchanged content is checked below.
      hotfolder::Put(home.path() + "/in/a.pdf", "document\n");
      enginetest::StartCore(
          home, context, row.mode,
          [&](CConfiguration& config) { row.settings(config, home.path(), probability); }, row.make, events,
          core);
      EXPECT_NE(TollomarCore::STATUS_RUNNING, core->GetStatus());
      int told = 0;
      for (const hotfolder::Event& event : events.All())
        if (event.message.find("(reviewdocuments)") != std::string::npos) {
          ++told;
          EXPECT_EQ(EVENT_ERROR, event.severity);
        }
      // Exactly one: 0 would mean the start failed for some other reason, 2 that the same refusal
      // was told twice.
      EXPECT_EQ(1, told);
      EXPECT_EQ("document\n", toltest::ReadFile(home.path() + "/in/a.pdf"));
      core->Stop();
    }
  }
}
