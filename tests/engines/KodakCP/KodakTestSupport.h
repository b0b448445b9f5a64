// Fixtures of the Kodak tests: the index files of tests/data/capture/kodak
// with their home folder filled in, small batch trees, and the Kodak
// engine with a scripted signing call driven by an in-process service
// instance.
#ifndef TOL_TESTS_ENGINES_KODAKCP_KODAKTESTSUPPORT_H
#define TOL_TESTS_ENGINES_KODAKCP_KODAKTESTSUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "../Filestore/HotFolderTestSupport.h"
#include "config/entities/CConfiguration.h"
#include "config/entities/CKodakEngineDescriptor.h"
#include "core/ApplicationContext.h"
#include "core/TollomarCore.h"
#include "engines/KodakCP/CKodakBatch.h"
#include "engines/KodakCP/CKodakIndexParser.h"
#include "engines/KodakCP/KodakEngine.h"
#include "engines/KodakCP/KodakWorkerThread.h"
#include "support/TestSupport.h"

namespace kodaktest {

using enginetest::S;
using enginetest::W;

// The Kodak engine with a scripted signing call (the base's road when none
// is set) and a worker whose thread does not run unless asked for.
class ScriptedKodak : public CKodakEngine {
 public:
  using CKodakEngine::Sign;
  using Script = std::function<int(CTaskDescriptor*, SignResultDescriptor*)>;
  Script script;
  bool runWorker = false;
  // False: the worker's system thread cannot be made.
  bool workerStarts = true;
  // Runs before every signing call (scripted or not).
  std::function<void(CTaskDescriptor*)> beforeSign;

  int Sign(CTaskDescriptor* task, SignResultDescriptor* result) override;
  CKodakWorkerThread* Worker() { return m_lastWorker; }

 protected:
  CKodakWorkerThread* NewWorker() override;

 private:
  CKodakWorkerThread* m_lastWorker = nullptr;
};

// A service instance in a temporary home: documents in in/, out/, err/,
// bak/; English texts, the test PKI's PKCS#12 signer, priority 1 s, error
// strategy REJECT_BATCH, backups on.
class KodakTest : public ::testing::Test {
 public:
  KodakTest();
  ~KodakTest() override;

  using Change = std::function<void(Tollomar::Configuration::CConfiguration&, CKodakEngineDescriptor&)>;
  // Builds the core and starts a ScriptedKodak through it; `shape` runs on
  // the engine before Initialize. True when it runs.
  bool Start(const Change& change = nullptr, const std::function<void(ScriptedKodak&)>& shape = nullptr);

  std::string In(const std::string& name) const { return home.path() + "/in/" + name; }
  std::string Out(const std::string& name) const { return home.path() + "/out/" + name; }
  std::string Err(const std::string& name) const { return home.path() + "/err/" + name; }
  std::string Bak(const std::string& name) const { return home.path() + "/bak/" + name; }
  // Every file below a folder of the home, as "path relative to it".
  std::vector<std::string> Files(const std::string& folder) const;

  // Writes the documents into in/<folder> ("B7" or "B7/Images") and the
  // index in/<index> naming batch `name` at in/<location>, then reads it
  // as the worker would.
  std::unique_ptr<CKodakBatch> Batch(const std::string& folder, const std::vector<std::string>& names,
                                     const std::string& location = "B7", const std::string& index = "b7.xml",
                                     const std::string& name = "B7");

  toltest::TempDir home{"tol-kodak"};
  ApplicationContext context;
  hotfolder::Events events;
  // The events raised while the engine was made and started.
  std::vector<hotfolder::Event> startEvents;

 private:
  // Outlives the core.
  enginetest::InstanceSeams seams_;

 public:
  std::unique_ptr<TollomarCore> core;
  ScriptedKodak* engine = nullptr;
};

// The KODAK settings with the folders in/, out/, `errorName`, `backupName`
// below `home` (made), priority 1 s.
CKodakEngineDescriptor* Descriptor(const std::string& home, const std::string& errorName,
                                   const std::string& backupName);

// The fixture's bytes with "@HOME@" replaced by `home`: decoded first and
// encoded again as the fixture was (UTF-16LE or UTF-8, with or without
// its byte-order mark; the line ends are kept).
std::string Fixture(const std::string& name, const std::string& home);

// A simple UTF-8 index file (LF) naming batch `name` at `location`.
std::string IndexText(const std::string& name, const std::string& location);

// Makes `folder` (with its parents) and writes each file into it with the
// content "document <name>\n".
void MakeFiles(const std::string& folder, const std::vector<std::string>& names);

// The index file at `path` parsed as the worker parses it: below the
// descriptor of its folder (a new batch for the caller, or null).
CKodakBatch* ParseIndexAt(CKodakIndexParser& parser, const std::string& path,
                          CKodakIndexParser::Refusal* why = nullptr);

}  // namespace kodaktest

#endif
