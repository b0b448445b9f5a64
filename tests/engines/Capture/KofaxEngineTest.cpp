// The Kofax engine object: registration, folder checks, life cycle, its
// reports, the Kofax row of the batch core (sampling, refusal, documents
// outside their folder), and both workers carrying an index file to
// signed documents.
#include <errno.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <memory>
#include <thread>

#include "KofaxTestSupport.h"
#include "core/CMsg.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "engines/Kofax/CKofaxBatch.h"
#include "engines/Kofax/CKofaxBatchDocument.h"
#include "engines/Kofax/CKofaxIndexEntry.h"
#include "engines/Kofax/KofaxMessages.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"

using namespace kofaxtest;
using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

const std::vector<int> kFolderIds = {10182, 10183, 10184, 10185, 10186, 10188, 10189, 10192, 10193, 10094};

class KofaxEngineTest : public KofaxTest {
 public:
  // Initialize of a new engine on the running core's configuration, as
  // `change` alters it; the events it raised.
  int InitializeWith(const std::function<void(CConfiguration&)>& change, std::vector<hotfolder::Event>* raised) {
    CConfiguration* copy = new CConfiguration(core->GetConfig());
    change(*copy);
    core->UpdateConfig(copy, false);
    events.Clear();
    CKofaxEngine fresh;
    const int result = fresh.Initialize(core.get());
    *raised = events.All();
    return result;
  }
  // A batch of the documents (written into in/), `size` announced.
  std::unique_ptr<CKofaxBatch> Batch(const std::vector<std::string>& names, int size) {
    std::unique_ptr<CKofaxBatch> batch(new CKofaxBatch());
    batch->SetIdxFile("s.txt");
    batch->SetBatchName("B1");
    batch->SetBatchSize(size);
    for (const std::string& name : names) {
      hotfolder::Put(In(name), "document " + name + "\n");
      CKofaxIndexEntry entry;
      entry.SetPath(W(In(name)));
      batch->AddDocument(&entry);
    }
    return batch;
  }
  std::vector<hotfolder::Event> Percentages() const {
    std::vector<hotfolder::Event> found;
    for (const hotfolder::Event& e : events.All())
      if (e.message.rfind("The effective probability of selection in  ", 0) == 0) found.push_back(e);
    return found;
  }
};

}  // namespace

TEST(KofaxEngineObject, RegistersForModeOneAndRefusesSigningByName) {
  std::unique_ptr<ISignatureEngine> made(CEngineFactory::GetEngine(1));
  ASSERT_NE(nullptr, dynamic_cast<CKofaxEngine*>(made.get()));
  CKofaxEngine engine;
  SignResultDescriptor result;
  EXPECT_EQ(6, engine.Sign(wxString("/in/a.pdf"), &result));
  EXPECT_EQ(22, result.GetSigResult());
  EXPECT_FALSE(engine.SupportsEnqueuing());
  EXPECT_EQ(CBaseEngine::STATUS_CONSTRUCTED, engine.GetStatus());
  // Before any start: no worker is touched.
  EXPECT_EQ(1, engine.Pause());
  EXPECT_EQ(1, engine.Resume());
  EXPECT_EQ(1, engine.Stop());
  const int language = CMsg::m_iLanguage;
  CMsg::m_iLanguage = 1;
  EXPECT_EQ("Kofax Textplus-Konnector", S(engine.GetName()));
  CMsg::m_iLanguage = 0;
  EXPECT_EQ("Kofax textplus connector", S(engine.GetName()));
  CMsg::m_iLanguage = language;
}

TEST_F(KofaxEngineTest, InitializeChecksEveryFolder) {
  ASSERT_TRUE(Start());
  for (const auto& e : startEvents) EXPECT_NE(EVENT_ERROR, e.severity) << e.message;

  std::vector<hotfolder::Event> raised;
  EXPECT_EQ(6, InitializeWith([](CConfiguration& c) { c.SetKofaxEngineDescriptor(nullptr); }, &raised));
  EXPECT_TRUE(raised.empty());

  const std::string root = home.path();
  // One instance per index folder: the running engine holds it until it
  // stops.
  const auto same = [&](CConfiguration& c) { c.SetKofaxEngineDescriptor(Descriptor(root)); };
  EXPECT_EQ(2, InitializeWith(same, &raised));
  const wxString inUse = FilestoreMessages::Text(FilestoreMessages::INPUT_IN_USE);
  ASSERT_EQ(1u, raised.size());
  EXPECT_EQ(S(wxString::Format(inUse, W(root + "/idx/in"))), raised[0].message);
  engine->Stop();

  const std::string overlap = S(KofaxMessages::Text(KofaxMessages::FOLDERS_OVERLAP));
  for (const char* folder : {"in/spool", "in/index", "idx/out/docs/kept"})
    std::filesystem::create_directories(root + "/" + folder);
  const auto nestedIn = [](const std::string& folder, const char* setting, const std::string& documents) {
    return S(wxString::Format(CaptureMessages::Text(CaptureMessages::FOLDERS_NESTED), W(folder), setting,
                              W(documents)));
  };
  const auto nested = [&](const std::string& folder, const char* setting) {
    return nestedIn(folder, setting, root + "/in");
  };
  struct Case {
    const char* what;
    std::function<void(CKofaxEngineDescriptor&)> change;
    int result;
    std::vector<int> ids;
    List own;
  };
  const Case cases[] = {
      {"all there", [](CKofaxEngineDescriptor&) {}, 1, {}, {}},
      {"index input and document error folder missing",
       [&](CKofaxEngineDescriptor& d) {
         d.SetIdxSrcDir(W(root + "/gone1"));
         d.SetDocErrDir(W(root + "/gone2"));
       },
       2, {10189, 10183, 10094}, {}},
      {"document input folder missing", [&](CKofaxEngineDescriptor& d) { d.SetDocSrcDir(W(root + "/gone")); }, 2,
       {10185, 10094}, {}},
      {"index backup missing, not used",
       [&](CKofaxEngineDescriptor& d) {
         d.SetIdxBkupDir(W(root + "/gone"));
         d.SetBackupIndex(false);
       },
       1, {}, {}},
      {"document backup missing", [&](CKofaxEngineDescriptor& d) { d.SetDocBkupDir(W(root + "/gone")); }, 2,
       {10182, 10094}, {}},
      {"spool folder is the index input folder",
       [&](CKofaxEngineDescriptor& d) { d.SetIdxSpoolDir(W(root + "/idx/in/")); }, 2, {10094}, {overlap}},
      {"index output folder is the spool folder",
       [&](CKofaxEngineDescriptor& d) { d.SetIdxOutDir(W(root + "/idx/../idx/spool")); }, 2, {10094}, {overlap}},
      {"document error folder is the input folder",
       [&](CKofaxEngineDescriptor& d) { d.SetDocErrDir(W(root + "/in/.")); }, 2, {10094},
       {S(CaptureMessages::Text(CaptureMessages::ERROR_DIR_IS_SOURCE))}},
      // The engine's index, spool and record files would be named as
      // documents: refused, naming both folders and the setting.
      {"spool folder is the document input folder",
       [&](CKofaxEngineDescriptor& d) { d.SetIdxSpoolDir(W(root + "/in")); }, 2, {10094},
       {nested(root + "/in", "index/spool")}},
      {"spool folder lies in the document input folder",
       [&](CKofaxEngineDescriptor& d) { d.SetIdxSpoolDir(W(root + "/in/spool")); }, 2, {10094},
       {nested(root + "/in/spool", "index/spool")}},
      {"index input folder lies in the document input folder",
       [&](CKofaxEngineDescriptor& d) { d.SetIdxSrcDir(W(root + "/in/index")); }, 2, {10094},
       {nested(root + "/in/index", "index/in")}},
      {"document input folder lies in the index output folder",
       [&](CKofaxEngineDescriptor& d) {
         d.SetDocSrcDir(W(root + "/idx/out/docs"));
         d.SetIdxBkupDir(W(root + "/idx/out/docs/kept"));
       },
       2, {10094}, {nestedIn(root + "/idx/out", "index/out", root + "/idx/out/docs"),
                    nestedIn(root + "/idx/out/docs/kept", "index/backup", root + "/idx/out/docs")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, InitializeWith([&](CConfiguration& config) {
                CKofaxEngineDescriptor* d = Descriptor(root);
                c.change(*d);
                config.SetKofaxEngineDescriptor(d);
              }, &raised));
    EXPECT_EQ(c.ids, capturetest::IdsAmong(raised, kFolderIds));
    List own;
    for (const auto& e : raised)
      if (capturetest::IdsAmong({e}, kFolderIds).empty()) own.push_back(e.message);
    EXPECT_EQ(c.own, own);
    for (const auto& e : raised) EXPECT_EQ(MODULE_CONFIGURATION, e.module);
  }
}

TEST_F(KofaxEngineTest, AWorkerThatCannotStartClosesTheSession) {
  EXPECT_FALSE(Start(nullptr, [](ScriptedKofax& e) { e.signerStarts = false; }));
  EXPECT_EQ(CBaseEngine::STATUS_STOPPED, engine->GetStatus());
}

TEST_F(KofaxEngineTest, Reports) {
  ASSERT_TRUE(Start());
  engine->EndSigningBatch("B1", "i.txt", 5, 9, 3, 2, 1, 0, 4);
  const auto all = events.All();
  ASSERT_EQ(3u, all.size());
  EXPECT_EQ("The processing  for the batch B1 is finished, 5 documents succesfully signed, 1 documents failed.",
            all[0].message);
  EXPECT_EQ("Statistics: 3 embedded signatures, 2  detached signatures, 0  skipped or ignored documents.",
            all[1].message);
  EXPECT_EQ("For 4 documents the authenticity was comfirmed by the operator.", all[2].message);
  for (const auto& e : all) {
    EXPECT_EQ("i.txt", e.file);
    EXPECT_EQ(MODULE_SIGNATURE, e.module);
    EXPECT_EQ(EVENT_SUCCESS, e.severity);
  }
}

TEST_F(KofaxEngineTest, SamplingHasNoFallbackBeyondTheListAndNoneForSizeZero) {
  ASSERT_TRUE(Start([](CConfiguration&, CKofaxEngineDescriptor& d) {
    d.SetProbability(-1);
    d.SetCheckEveryBatch(true);
  }));
  // Sampling as configured: the start refuses review, so it is turned on
  // in the running engine's settings.
  const_cast<CKofaxEngineDescriptor*>(engine->GetDescriptor())->SetReviewEnabled(true);
  for (int size : {0, -3, INT_MAX}) {
    SCOPED_TRACE(size);
    events.Clear();
    auto batch = Batch({"a.pdf", "b.pdf"}, size);
    engine->PrepareReviewSchedule(batch.get());
    EXPECT_FALSE(batch->GetDocument(0)->IsSelectedForReview());
    EXPECT_FALSE(batch->GetDocument(1)->IsSelectedForReview());
    const auto percent = Percentages();
    ASSERT_EQ(1u, percent.size());
    EXPECT_NE(std::string::npos, percent[0].message.find("amounts to 0.00 percent"));
    EXPECT_EQ(MODULE_KOFAX, percent[0].module);
    EXPECT_EQ(1, events.Count(10119));
  }
  // A size equal to the list: the fallback selects exactly one.
  auto batch = Batch({"a.pdf", "b.pdf"}, 2);
  engine->PrepareReviewSchedule(batch.get());
  EXPECT_EQ(1, batch->GetDocument(0)->IsSelectedForReview() + batch->GetDocument(1)->IsSelectedForReview());
}

TEST_F(KofaxEngineTest, ADocumentOutsideItsFolderIsFailedAndNeverTouched) {
  ASSERT_TRUE(Start());
  engine->script = hotfolder::Road(hotfolder::Outcome::Detached);
  hotfolder::Put(home.path() + "/outside.pdf", "not the service's");
  auto batch = Batch({"a.txt"}, 2);
  CKofaxIndexEntry outside;
  outside.SetPath(W(home.path() + "/in/../outside.pdf"));
  batch->AddDocument(&outside);
  EXPECT_EQ(1, engine->ProcessBatch(batch.get()));
  EXPECT_EQ("not the service's", toltest::ReadFile(home.path() + "/outside.pdf"));
  EXPECT_EQ(List{"a.txt"}, Files("err"));
  EXPECT_EQ(List{"a.txt"}, Files("bak"));
}

// The engine's records lie in the spool folder, away from the documents
// (a spool folder in the document folder refuses the start): an index
// that names one of them by its path has it refused as outside the
// document folder, never signed, backed up nor moved.
TEST_F(KofaxEngineTest, TheEnginesRecordsAreNeverDocuments) {
  ASSERT_TRUE(Start());
  engine->script = hotfolder::Road(hotfolder::Outcome::Detached);
  const std::string spool = home.path() + "/idx/spool";
  hotfolder::Put(spool + "/.tol-kofax-split", "split record");
  for (const char* name : {".tollomar-capture-batch", ".tol-kofax-split"}) {
    SCOPED_TRACE(name);
    events.Clear();
    auto batch = Batch({"a.txt"}, 2);
    CKofaxIndexEntry record;
    record.SetPath(W(spool + "/" + name));
    batch->AddDocument(&record);
    EXPECT_EQ(1, engine->ProcessBatch(batch.get()));
    EXPECT_EQ(List{}, Files("out"));
    EXPECT_EQ(List{"a.txt"}, Files("bak"));
    EXPECT_EQ(List{"a.txt"}, Files("err"));
    EXPECT_EQ("split record", toltest::ReadFile(spool + "/.tol-kofax-split"));
    toltest::RunCommand("rm -f " + toltest::ShellQuote(home.path()) + "/bak/* " +
                        toltest::ShellQuote(home.path()) + "/err/*");
  }
}

// Both workers, as the core runs them: an index file dropped in carries
// its complete batch to signed documents, its incomplete one stays; a
// stop while paused ends at once.
TEST_F(KofaxEngineTest, TheWorkersCarryAnIndexFileToSignedDocuments) {
  ASSERT_TRUE(Start(nullptr, [](ScriptedKofax& e) {
    e.runWorkers = true;
    e.script = hotfolder::Road(hotfolder::Outcome::Detached);
  }));
  const std::string b1 = Documents("B1", {"1.txt", "2.txt"});
  const std::string b2 = Documents("B2", {"3.txt"}, 2);
  hotfolder::Put(Idx("in", "release.txt"), b2 + b1);
  // The batch record goes last, after the spool file has been placed.
  ASSERT_TRUE(hotfolder::WaitFor(
      [&] { return Files("idx/out").size() == 1 && Files("out").size() == 4 && Files("idx/spool").empty(); },
      std::chrono::seconds(60)));
  EXPECT_EQ((List{"B1/1.txt", "B1/1.txt.p7s", "B1/2.txt", "B1/2.txt.p7s"}), Files("out"));
  EXPECT_EQ(b2, toltest::ReadFile(Idx("in", "release.txt")));
  EXPECT_EQ(b1, toltest::ReadFile(Idx("bak", "release.txt")));
  EXPECT_EQ(List{}, Files("idx/spool"));

  ASSERT_EQ(0, core->Pause());
  const auto before = std::chrono::steady_clock::now();
  core->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(CBaseEngine::STATUS_STOPPED, engine->GetStatus());
}

namespace {

// Documents leave `folder` as across file systems (a copy, then the source
// removed). With `stopping` set the first copy stops that engine first;
// with `waitForStop` the first copy waits for its stop (at most 15 s)
// before it copies.
class AcrossFileSystems : public Tollomar::FileSystem {
 public:
  explicit AcrossFileSystems(const std::string& folder)
      : folder_(FileIdentity::Of(W(folder))), previous_(Tollomar::SetFileSystem(this)) {}
  ~AcrossFileSystems() override { Tollomar::SetFileSystem(previous_); }
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    if (fromFolder != toFolder && FileIdentity::OfFd(fromFolder).SameFile(folder_)) {
      errno = EXDEV;
      return -1;
    }
    return Tollomar::FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }
  bool CopyData(int from, int to, const Tollomar::StopToken& stop) override {
    if (CBaseEngine* engine = stopping.exchange(nullptr)) engine->Stop();
    copying = true;
    if (waitForStop.exchange(false))
      hotfolder::WaitFor([&] { return stop.stopped(); }, std::chrono::seconds(15));
    return Tollomar::FileSystem::CopyData(from, to, stop);
  }
  int Clone(int, int) override {
    errno = EOPNOTSUPP;
    return -1;
  }

  std::atomic<CBaseEngine*> stopping{nullptr};
  std::atomic<bool> waitForStop{false};
  std::atomic<bool> copying{false};

 private:
  FileIdentity folder_;
  Tollomar::FileSystem* previous_;
};

}  // namespace

// A start finishes the batch a stop left on a worker, never on the thread
// that starts the engine: the start returns at once, and a stop that
// comes meanwhile ends the recovery's copy in progress and leaves the
// record for the next start, which finishes the store.
TEST_F(KofaxEngineTest, AStopEndsTheRecoveryOfAnEarlierBatchThatTheStartBegan) {
  ASSERT_TRUE(Start([](CConfiguration&, CKofaxEngineDescriptor& d) { d.SetEnableBackup(false); }));
  engine->script = hotfolder::Road(hotfolder::Outcome::Detached);
  const List names = {"1.txt", "2.txt"};
  hotfolder::Put(Idx("spool", "s.txt"), Documents("B1", names));
  const std::string record = Idx("spool", ".tollomar-capture-batch");
  {
    // The store is cut short by a stop in its first copy.
    AcrossFileSystems across(In("B1"));
    across.stopping = engine;
    PassSigner signer(engine, descriptor());
    signer.ProcessIndex(W("s.txt"));
  }
  ASSERT_TRUE(toltest::PathExists(record));

  engine->runWorkers = true;
  {
    AcrossFileSystems across(In("B1"));
    across.waitForStop = true;
    events.Clear();
    const auto starting = std::chrono::steady_clock::now();
    ASSERT_EQ(1, engine->Start(true, ""));
    EXPECT_LT(std::chrono::steady_clock::now() - starting, std::chrono::seconds(5));
    ASSERT_TRUE(hotfolder::WaitFor([&] { return across.copying.load(); }, std::chrono::seconds(60)));
    const auto stopping = std::chrono::steady_clock::now();
    engine->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
  }
  for (const hotfolder::Event& e : events.All()) EXPECT_LT(e.severity, EVENT_ERROR) << e.message;
  EXPECT_TRUE(toltest::PathExists(record));
  EXPECT_EQ("document 1.txt\n", toltest::ReadFile(In("B1/1.txt")));

  // The next start finishes the store.
  ASSERT_EQ(1, engine->Start(true, ""));
  ASSERT_TRUE(hotfolder::WaitFor([&] { return !toltest::PathExists(record); }, std::chrono::seconds(60)));
  engine->Stop();
  EXPECT_EQ((List{"B1/1.txt", "B1/1.txt.p7s", "B1/2.txt", "B1/2.txt.p7s"}), Files("out"));
  for (const std::string& name : names)
    EXPECT_EQ("document " + name + "\n", toltest::ReadFile(Out("B1/" + name)));
  EXPECT_EQ(List{}, Files("in"));
}
