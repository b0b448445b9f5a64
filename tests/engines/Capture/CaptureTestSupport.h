// Fixtures of the capture tests: the Capture-XML engine with a scripted
// signing call and (unless asked for) an idle worker, an in-process service
// instance driving it through the core, batches built from documents
// written into the input folder, and the index fixtures.
#ifndef TOL_TESTS_ENGINES_CAPTURE_CAPTURETESTSUPPORT_H
#define TOL_TESTS_ENGINES_CAPTURE_CAPTURETESTSUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "../Filestore/HotFolderTestSupport.h"
#include "config/entities/CConfiguration.h"
#include "config/entities/CKofaxXmlEngineDescriptor.h"
#include "core/ApplicationContext.h"
#include "core/TollomarCore.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/base/EngineMessages.h"
#include "engines/CaptureXml/CCaptureXmlBatch.h"
#include "engines/CaptureXml/CCaptureXmlIndexEntry.h"
#include "engines/CaptureXml/CCaptureXmlIndexSignerThread.h"
#include "engines/CaptureXml/CaptureXmlEngine.h"
#include "support/TestSupport.h"
#include "util/FileSystem.h"

namespace capturetest {

using enginetest::S;
using enginetest::W;
using hotfolder::Outcome;
using hotfolder::Put;
using hotfolder::Road;

// The ids among `ids` of the events, in order (an event matching none is
// left out).
std::vector<int> IdsAmong(const std::vector<hotfolder::Event>& events, const std::vector<int>& ids);

// The Capture-XML engine with a scripted signing call (the base's road
// when none is set) and a worker that does not run unless asked for.
class ScriptedCaptureXml : public CCaptureXmlEngine {
 public:
  using CCaptureXmlEngine::Sign;
  using Script = std::function<int(CTaskDescriptor*, SignResultDescriptor*)>;
  Script script;
  bool runWorker = false;
  // False: the worker's system thread cannot be made.
  bool workerStarts = true;
  // Runs before every signing call (scripted or not).
  std::function<void(CTaskDescriptor*)> beforeSign;
  // Workers made so far.
  int workersMade = 0;

  int Sign(CTaskDescriptor* task, SignResultDescriptor* result) override;
  using CCaptureBatchEngine::IsOutputSource;

 protected:
  CCaptureXmlIndexSignerThread* NewSignerThread() override;
};

// A service instance in a temporary home: documents in in/, out/, err/,
// bak/; index files in idx/in, idx/spool, idx/out, idx/err, idx/bak;
// English texts, the test PKI's PKCS#12 signer, poll interval 1 s, error
// strategy REJECT_BATCH, backups on.
class CaptureTest : public ::testing::Test {
 public:
  CaptureTest();
  ~CaptureTest() override;

  using Change = std::function<void(Tollomar::Configuration::CConfiguration&, CKofaxXmlEngineDescriptor&)>;
  // Builds the core and starts a ScriptedCaptureXml through it; `shape`
  // runs on the engine before Initialize. True when it runs.
  bool Start(const Change& change = nullptr, const std::function<void(ScriptedCaptureXml&)>& shape = nullptr);

  std::string In(const std::string& name) const { return home.path() + "/in/" + name; }
  std::string Out(const std::string& name) const { return home.path() + "/out/" + name; }
  std::string Err(const std::string& name) const { return home.path() + "/err/" + name; }
  std::string Bak(const std::string& name) const { return home.path() + "/bak/" + name; }
  std::string Idx(const std::string& folder, const std::string& name) const {
    return home.path() + "/idx/" + folder + "/" + name;
  }
  // Every file below a folder of the home, as "path relative to it".
  std::vector<std::string> Files(const std::string& folder) const;
  // Empties the document and index folders.
  void ClearFolders() const;

  // Writes each document into in/ (below `subdir` when given) with the
  // content "document <name>\n" and an index file idx/in/<index>; returns
  // a batch of them as the signer thread would build it.
  std::unique_ptr<CCaptureXmlBatch> Batch(const std::vector<std::string>& names, const std::string& subdir = "",
                                          const std::string& index = "b1.xml");

  toltest::TempDir home{"tol-capture"};
  ApplicationContext context;
  hotfolder::Events events;
  // The events raised while the engine was made and started.
  std::vector<hotfolder::Event> startEvents;

 private:
  // Outlives the core.
  enginetest::InstanceSeams seams_;

 public:
  std::unique_ptr<TollomarCore> core;
  ScriptedCaptureXml* engine = nullptr;
};

// The KOFAX_XML settings with every folder below `home` (documents in in/,
// out/, error/ or err/ by `errorName`, backup/ or bak/; index files below
// idx/), poll interval 1 s; the folders are made.
CKofaxXmlEngineDescriptor* Descriptor(const std::string& home, const std::string& errorName,
                                      const std::string& backupName);

// The text of a fixture of tests/data/capture/xml with "@FOLDER@" replaced
// by `folder`, in the fixture's own encoding (a UTF-16LE fixture stays
// UTF-16LE with its byte-order mark).
std::string Fixture(const std::string& name, const std::string& folder = "/data/scans");

// An index file of the default layout: batch `id`, one node per DOCID.
std::string IndexText(const std::string& id, const std::vector<std::string>& docids);
// A legal index of exactly Limits::kMaxCaptureXmlIndexBytes, as a capture
// product writes it (with its DTD line): batch 815 with the documents
// `docids`, each with index fields as siblings up to the size.
std::string LargestIndex(const std::vector<std::string>& docids);

// Runs `body` in a forked copy of this process; returns its exit status
// (the body may end it with _exit).
int InChild(const std::function<void()>& body);

// Ends the process (exit status 9) at the k-th rename or removal once the
// batch record has been written `records` times (0: from the start; 2:
// once the decision is on record). The record's own renames count as steps
// after the records before them.
class KillAfterRecords : public Tollomar::FileSystem {
 public:
  KillAfterRecords(int records, int k) : recordsBefore_(records), k_(k) {}
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to,
               unsigned flags) override;
  int UnlinkAt(int folder, const Tollomar::EntryName& name) override;

 private:
  void Step();
  void Renamed(int result, const char* to);
  int recordsBefore_;
  int k_;
  int records_ = 0;
  int steps_ = 0;
};

// KillAfterRecords at the k-th rename or removal after the decision.
class KillAfterDecision : public KillAfterRecords {
 public:
  explicit KillAfterDecision(int k) : KillAfterRecords(2, k) {}
};

// The detached CMS signature verifies over the content up to the test CA
// (in process: the openssl tool once per file takes long).
bool CmsVerifies(const std::string& signature, const std::string& content);

// A text of the capture core or the engine frame as a daemon configured
// for English says it.
std::string English(CaptureMessages::Id id);
std::string English(EngineMessages::Id id);
// How often `what` occurs in `text`.
int Count(const std::string& text, const std::string& what);

}  // namespace capturetest

#endif
