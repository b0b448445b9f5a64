// The Kodak engine on the capture core: the Kodak rows of a batch (events,
// backup of documents then index, index with its batch), the location
// test, the folders removed after a batch, the output levels, the review
// sampling of PDFs (as configured: a start refuses it), the folder checks
// and the engine object.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../Capture/CaptureTestSupport.h"
#include "KodakTestSupport.h"
#include "core/CMsg.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "engines/KodakCP/CKodakBatchDocument.h"
#include "engines/KodakCP/CKodakIndexParser.h"
#include "engines/KodakCP/KodakMessages.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "support/FailingFolderSyncs.h"
#include "support/LoopImage.h"
#include "support/MissingSoftware.h"

using namespace kodaktest;
using hotfolder::Outcome;
using hotfolder::Put;
using hotfolder::Road;
using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

std::string NameOf(CTaskDescriptor* task) { return S(task->getDocumentDescriptor()->getFilename()); }
std::string Original(const std::string& name) { return "document " + name + "\n"; }

// Signs embedded, except the documents named, which fail.
ScriptedKodak::Script FailOn(const std::set<std::string>& failing) {
  return [failing](CTaskDescriptor* task, SignResultDescriptor* result) {
    return Road(failing.count(NameOf(task)) ? Outcome::Failed : Outcome::Embedded)(task, result);
  };
}

int CountText(const hotfolder::Events& events, const wxString& text, std::vector<std::string>* files = nullptr) {
  int n = 0;
  for (const hotfolder::Event& event : events.All())
    if (event.message == S(text)) {
      ++n;
      if (files != nullptr) files->push_back(event.file);
    }
  return n;
}

TEST_F(KodakTest, StoresTheBatchWithItsIndexAndRemovesTheBatchFolder) {
  ASSERT_TRUE(Start());
  engine->script = Road(Outcome::Embedded);
  auto batch = Batch("B7/Images", {"a.pdf", "b.pdf", "c.txt"});
  ASSERT_TRUE(batch);
  EXPECT_EQ(0, engine->ProcessBatch(batch.get()));

  EXPECT_EQ((List{"B7/Images/a.pdf", "B7/Images/b.pdf", "B7/Images/c.txt", "b7.xml"}), Files("out"));
  EXPECT_EQ(Original("a.pdf") + "%signed\n", toltest::ReadFile(Out("B7/Images/a.pdf")));
  EXPECT_EQ(List{}, Files("in"));
  EXPECT_FALSE(toltest::PathExists(In("B7")));
  EXPECT_EQ((List{"B7/Images/a.pdf", "B7/Images/b.pdf", "B7/Images/c.txt", "b7.xml"}), Files("bak"));
  EXPECT_EQ(Original("c.txt"), toltest::ReadFile(Bak("B7/Images/c.txt")));

  // Announced, the documents backed up and then the index, each document
  // named with its place, stored.
  EXPECT_EQ((std::vector<int>{10340, 11014, 10164, 10164, 10164, 10164, 11015, 11015, 11015, 10226, 10227}),
            capturetest::IdsAmong(events.All(), {10340, 11014, 10164, 11015, 10226, 10227}));
  const auto backups = events.Of(10164);
  ASSERT_EQ(4u, backups.size());
  EXPECT_EQ(In("b7.xml"), backups.back().file);
  const auto start = events.Of(10340);
  EXPECT_EQ(MODULE_SIGNATURE, start[0].module);
  EXPECT_EQ("b7.xml", start[0].file);
  const auto announce = events.Of(11014);
  EXPECT_EQ(EVENT_INFO, announce[0].severity);
  EXPECT_EQ(MODULE_KODAK, announce[0].module);
  const auto third = events.Of(11015).back();
  EXPECT_EQ(MODULE_KODAK, third.module);
  EXPECT_NE(std::string::npos, third.message.find("belongs to batch B7. It is document 3 of 3 documents."));
  EXPECT_EQ(MODULE_KODAK, events.Of(10227)[0].module);
  EXPECT_EQ(0, events.Count(11016));
}

// While the output folder cannot be synced at the end of a batch, its
// index file is taken back: the batch is not told stored and its record
// stays; the next pass completes it, told stored once, the index file in
// place and the batch folder gone.
TEST_F(KodakTest, ABatchIsToldStoredOnlyOnceItsIndexFileIsOnDisk) {
  ASSERT_TRUE(Start());
  auto batch = Batch("B7/Images", {"a.pdf", "b.pdf"});
  ASSERT_TRUE(batch);
  toltest::FailingFolderSyncs syncs(toltest::FailingFolderSyncs::Of(Out(".")));
  syncs.failing = false;
  int signing = 0;
  // From the end of the last signature on.
  engine->script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
    const int value = Road(Outcome::Embedded)(task, result);
    if (++signing == 2) syncs.failing = true;
    return value;
  };
  EXPECT_EQ(2, engine->ProcessBatch(batch.get()));
  EXPECT_GT(syncs.failed.load(), 0);
  EXPECT_EQ(0, events.Count(10227));
  EXPECT_TRUE(toltest::PathExists(In("b7.xml")));
  EXPECT_EQ(1, CountText(events, wxString::Format(CaptureMessages::Text(CaptureMessages::BATCH_LEFT_NOT_ON_DISK), "B7")));

  syncs.failing = false;
  EXPECT_EQ(2, engine->ProcessBatch(batch.get()));
  EXPECT_EQ(1, events.Count(10227));
  EXPECT_EQ((List{"B7/Images/a.pdf", "B7/Images/b.pdf", "b7.xml"}), Files("out"));
  EXPECT_EQ(List{}, Files("in"));
  EXPECT_FALSE(toltest::PathExists(In("B7")));
  EXPECT_EQ(0, events.Count(10134) + events.Count(10137));
}

// A store a kill cut short, and then the file system of every folder comes
// back at its place under the same or (a reboot) another device number:
// the start completes the batch from its record, which finds the documents
// by their file system, not by the number: none is taken as changed and
// left to be signed again, the index file is placed.
TEST_F(KodakTest, AStoreCutShortIsCompletedAfterItsDeviceIsRenumbered) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
  for (const bool renumber : {false, true}) {
    SCOPED_TRACE(renumber ? "another device number" : "the same device number");
    toltest::TempDir images("tol-kodak-image");
    toltest::LoopImage disk(images.path(), home.path());
    if (disk.missing()) TOL_SKIP_MISSING_SOFTWARE(disk.why());
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    for (const char* folder : {"in", "out", "bak", "err", "tmp"}) mkdir(home.file(folder).c_str(), 0755);
    ASSERT_TRUE(Start());
    engine->script = Road(Outcome::Embedded);
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("doc" + std::to_string(10 + i) + ".pdf");
    auto batch = Batch("B7/Images", names);
    ASSERT_TRUE(batch);
    ASSERT_EQ(9, capturetest::InChild([&] {
                capturetest::KillAfterDecision dying(9);
                Tollomar::SetFileSystem(&dying);
                engine->ProcessBatch(batch.get());
              }));
    const size_t left = Files("in").size();
    ASSERT_GT(left, 1u);
    ASSERT_LT(left, names.size() + 1);
    // The reboot: nothing of the home held open.
    batch.reset();
    core->Stop();
    core.reset();
    engine = nullptr;
    const dev_t before = disk.device();
    ASSERT_TRUE(disk.Remount(renumber)) << disk.why();
    ASSERT_EQ(renumber, disk.device() != before);

    events.Clear();
    ASSERT_TRUE(Start());
    int signedAgain = 0;
    engine->script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
      ++signedAgain;
      return Road(Outcome::Embedded)(task, result);
    };
    engine->RecoverUnfinishedBatch();
    EXPECT_EQ(0, signedAgain);
    EXPECT_EQ(List{}, Files("in"));
    List out;
    for (const std::string& name : names) out.push_back("B7/Images/" + name);
    out.push_back("b7.xml");
    EXPECT_EQ(out, Files("out"));
    for (const std::string& name : names)
      EXPECT_EQ(Original(name) + "%signed\n", toltest::ReadFile(Out("B7/Images/" + name))) << name;
    for (const hotfolder::Event& event : events.All())
      EXPECT_NE(EVENT_WARNING, event.severity) << event.message;
    core->Stop();
    core.reset();
    engine = nullptr;
  }
}

TEST_F(KodakTest, RejectTakesOnlyWhatTheBatchBroughtAndMade) {
  ASSERT_TRUE(Start());
  // An earlier batch's result of the same folder, and an output of its
  // own: a reject of a batch without name must leave both.
  Put(Out("B8/Images/old.pdf"), "earlier");
  Put(Out("other.pdf"), "other");
  engine->script = FailOn({"b.pdf"});
  auto batch = Batch("B8/Images", {"a.pdf", "b.pdf", "c.pdf"}, "B8", "b8.xml", "");
  ASSERT_TRUE(batch);
  EXPECT_EQ(1, engine->ProcessBatch(batch.get()));

  EXPECT_EQ((List{"B8/Images/a.pdf", "B8/Images/b.pdf", "B8/Images/c.pdf", "b8.xml"}), Files("err"));
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
    EXPECT_EQ(Original(name), toltest::ReadFile(Err(std::string("B8/Images/") + name)));
  EXPECT_EQ((List{"B8/Images/old.pdf", "other.pdf"}), Files("out"));
  EXPECT_FALSE(toltest::PathExists(In("B8")));
  const auto failed = events.Of(10247);
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(In("B8/Images/b.pdf"), failed[0].file);
  EXPECT_EQ(MODULE_KODAK, failed[0].module);

  // Without an earlier result, the output levels the batch made go too.
  auto second = Batch("B9/Images", {"a.pdf", "b.pdf"}, "B9", "b9.xml", "B9");
  EXPECT_EQ(1, engine->ProcessBatch(second.get()));
  EXPECT_FALSE(toltest::PathExists(Out("B9")));
  EXPECT_TRUE(toltest::PathExists(Out("B8/Images/old.pdf")));
  EXPECT_TRUE(toltest::PathExists(Err("b9.xml")));
}

TEST_F(KodakTest, FilesNoDocumentTookStayWithAWarning) {
  hotfolder::DenyingFileSystem denying;
  ASSERT_TRUE(Start([](CConfiguration&, CKodakEngineDescriptor& d) { d.SetErrorStrategy(1); }));
  engine->script = FailOn({"b.pdf"});
  // The location's own file is in no batch (Images/ is the batch); a
  // hidden file is no document.
  MakeFiles(In("B7"), {"cover.pdf"});
  MakeFiles(In("B7/Images"), {".note"});
  MakeFiles(In("B7/Empty"), {});
  auto batch = Batch("B7/Images", {"a.pdf", "b.pdf"});
  ASSERT_EQ(2, batch->GetDocumentCount());
  // The failed document cannot go to the error folder.
  denying.noWrite = {home.path() + "/err/"};
  {
    hotfolder::FileSystemScope scope(&denying);
    EXPECT_EQ(0, engine->ProcessBatch(batch.get()));
  }
  EXPECT_EQ((List{"B7/Images/a.pdf", "b7.xml"}), Files("out"));
  EXPECT_EQ((List{"B7/Images/.note", "B7/Images/b.pdf", "B7/cover.pdf"}), Files("in"));
  EXPECT_EQ(Original("b.pdf"), toltest::ReadFile(In("B7/Images/b.pdf")));
  EXPECT_FALSE(toltest::PathExists(In("B7/Empty")));
  std::vector<std::string> folders;
  EXPECT_EQ(2, CountText(events, KodakMessages::Text(KodakMessages::FILES_LEFT_IN_BATCH_FOLDER), &folders));
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ((List{In("B7"), In("B7/Images")}), folders);
  for (const auto& event : events.All()) {
    if (event.file == In("B7")) {
      EXPECT_EQ(EVENT_WARNING, event.severity);
    }
  }
  EXPECT_EQ(1, events.Count(10134));
}

TEST_F(KodakTest, OutputLevelsThatCannotBeMadeFailTheDocument) {
  ASSERT_TRUE(Start());
  engine->script = Road(Outcome::Embedded);
  Put(Out("B7"), "a file where the folder would go");
  auto batch = Batch("B7/Images", {"a.pdf", "b.pdf"});
  CKodakBatchDocument* first = batch->GetDocument(0);
  EXPECT_EQ(5, engine->SignDocument(first, 0));
  EXPECT_FALSE(first->IsProcessed());
  EXPECT_EQ(4, first->GetSignatureResult());
  const auto failed = events.Of(10361);
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(MODULE_SIGNATURE, failed[0].module);
  EXPECT_EQ(1, events.Count(10113));

  // REJECT_BATCH: a document never signed does not pass.
  events.Clear();
  EXPECT_EQ(1, engine->ProcessBatch(batch.get()));
  EXPECT_EQ(1, events.Count(10247));
  EXPECT_EQ((List{"B7/Images/a.pdf", "B7/Images/b.pdf", "b7.xml"}), Files("err"));
}

TEST_F(KodakTest, SamplesPdfsByTheFileNamesLastExtension) {
  ASSERT_TRUE(Start([](CConfiguration&, CKodakEngineDescriptor& d) {
    d.SetProbability(-1);
    d.SetCheckEveryBatch(true);
  }));
  // Sampling as configured: the start refuses review, so it is turned on
  // in the running engine's settings.
  const_cast<CKodakEngineDescriptor*>(engine->GetDescriptor())->SetReviewEnabled(true);
  auto percent = [&] {
    for (const hotfolder::Event& e : events.All())
      if (e.message.rfind("The effective probability of selection in  ", 0) == 0) return e;
    return hotfolder::Event{};
  };
  // "b.1/" is a folder and "scan.2.pdf" a PDF: the one PDF is selected.
  auto batch = Batch("B7/b.1", {"a.txt", "scan.2.pdf", "c.tif"});
  engine->PrepareReviewSchedule(batch.get());
  int selected = 0;
  for (int i = 0; i < batch->GetDocumentCount(); ++i)
    if (batch->GetDocument(i)->IsSelectedForReview()) {
      ++selected;
      EXPECT_TRUE(batch->GetDocument(i)->IsPdf());
    }
  EXPECT_EQ(1, selected);
  EXPECT_NE(std::string::npos, events.Of(10119).at(0).message.find("1 of 3 documents of the batch B7"));
  EXPECT_NE(std::string::npos, percent().message.find("amounts to 100.00 percent"));
  EXPECT_EQ(MODULE_KODAK, percent().module);

  // No PDF at all: nothing to divide by, 0.00.
  events.Clear();
  auto none = Batch("B8", {"a.txt", "b.tif"}, "B8", "b8.xml", "B8");
  engine->PrepareReviewSchedule(none.get());
  EXPECT_NE(std::string::npos, events.Of(10119).at(0).message.find("0 of 2 documents"));
  EXPECT_NE(std::string::npos, percent().message.find("amounts to 0.00 percent"));
}

class KodakLocation : public KodakTest, public ::testing::WithParamInterface<int> {};

TEST_P(KodakLocation, ABatchOutsideTheInputFolderTouchesNoDocument) {
  const int strategy = GetParam();
  ASSERT_TRUE(Start([strategy](CConfiguration&, CKodakEngineDescriptor& d) { d.SetErrorStrategy(strategy); }));
  // The configuration file has no word for 2 (it reads back as 0): set in
  // the engine's own settings.
  if (strategy == 2) const_cast<CKodakEngineDescriptor*>(engine->GetDescriptor())->SetErrorStrategy(2);
  engine->script = Road(Outcome::Embedded);
  MakeFiles(home.path() + "/inbox/B9", {"sentinel.pdf"});
  MakeFiles(In("B7"), {"a.pdf"});
  MakeFiles(home.path() + "/other", {"x.pdf"});
  const struct {
    const char* index;
    std::string text;
  } cases[] = {
      {"location-beside.xml", Fixture("location-beside.xml", home.path())},
      {"location-is-input.xml", Fixture("location-is-input.xml", home.path())},
      {"dots.xml", IndexText("B7", In("B7/../../other"))},
      {"link.xml", IndexText("L", In("link"))},
  };
  ASSERT_EQ(0, symlink((home.path() + "/other").c_str(), In("link").c_str()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    events.Clear();
    toltest::WriteFile(In(c.index), c.text);
    CKodakIndexParser parser(engine->OwnFiles());
    std::unique_ptr<CKodakBatch> batch(kodaktest::ParseIndexAt(parser, In(c.index)));
    ASSERT_TRUE(batch);
    EXPECT_EQ(1, engine->ProcessBatch(batch.get()));
    const auto refused = events.Of(11016);
    ASSERT_EQ(1u, refused.size());
    EXPECT_EQ(EVENT_FATAL, refused[0].severity);
    EXPECT_EQ(MODULE_KODAK, refused[0].module);
    EXPECT_EQ(S(batch->GetBatchPath()), refused[0].file);
    EXPECT_EQ(0, events.Count(10164));
    EXPECT_EQ(0, events.Count(11015));
    // The index waits (strategy 0, the session ended) or goes aside.
    EXPECT_EQ(strategy == 0, toltest::PathExists(In(c.index)));
    EXPECT_EQ(strategy != 0, toltest::PathExists(Err(c.index)));
    EXPECT_EQ(strategy == 0 ? CBaseEngine::STATUS_STOPPED : CBaseEngine::STATUS_RUNNING, engine->GetStatus());
    if (strategy == 0) break;
  }
  EXPECT_EQ(Original("sentinel.pdf"), toltest::ReadFile(home.path() + "/inbox/B9/sentinel.pdf"));
  EXPECT_EQ(Original("x.pdf"), toltest::ReadFile(home.path() + "/other/x.pdf"));
  EXPECT_EQ(Original("a.pdf"), toltest::ReadFile(In("B7/a.pdf")));
  EXPECT_EQ(List{}, Files("out"));
  EXPECT_EQ(List{}, Files("bak"));
}

INSTANTIATE_TEST_SUITE_P(Strategies, KodakLocation, ::testing::Values(0, 1, 2));

TEST_F(KodakTest, InitializeRefusesMissingFoldersAndTheInputFolderAsATarget) {
  const std::string h = home.path();
  struct Case {
    const char* what;
    std::function<void(CKodakEngineDescriptor&)> change;
    std::vector<int> ids;
    // The text besides the catalogue's (in the language the start set).
    std::function<wxString()> text;
  } cases[] = {
      {"all missing",
       [&](CKodakEngineDescriptor& d) {
         d.SetDocInDir(W(h + "/no-in"));
         d.SetDocErrorDir(W(h + "/no-err"));
         d.SetDocOutDir("");
         d.SetDocBackupDir(W(h + "/no-bak"));
       },
       {11003, 11001, 11002, 11000, 10094},
       nullptr},
      {"backup off: not tested", [&](CKodakEngineDescriptor& d) {
         d.SetEnableBackup(false);
         d.SetDocBackupDir(W(h + "/in"));
         d.SetDocOutDir(W(h + "/no-out"));
       },
       {11002, 10094}, nullptr},
      {"error folder is the input folder", [&](CKodakEngineDescriptor& d) { d.SetDocErrorDir(W(h + "/in/")); },
       {10094}, [] { return CaptureMessages::Text(CaptureMessages::ERROR_DIR_IS_SOURCE); }},
      {"backup folder is the input folder", [&](CKodakEngineDescriptor& d) { d.SetDocBackupDir(W(h + "/in")); },
       {10094}, [] { return CaptureMessages::Text(CaptureMessages::BACKUP_DIR_IS_SOURCE); }},
      {"output folder is the input folder", [&](CKodakEngineDescriptor& d) { d.SetDocOutDir(W(h + "/./in")); },
       {10094}, [] { return KodakMessages::Text(KodakMessages::OUTPUT_DIR_IS_INPUT); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(Start([&](CConfiguration&, CKodakEngineDescriptor& d) { c.change(d); }));
    EXPECT_EQ(c.ids, capturetest::IdsAmong(startEvents, {11003, 11001, 11002, 11000, 10094}));
    if (c.text) {
      int found = 0;
      for (const auto& event : startEvents) found += event.message == S(c.text()) ? 1 : 0;
      EXPECT_EQ(1, found);
    }
    core.reset();
  }
}

TEST_F(KodakTest, OneInstancePerInputFolderUntilItStops) {
  ASSERT_TRUE(Start());
  events.Clear();
  {
    CKodakEngine second;
    EXPECT_EQ(2, second.Initialize(core.get()));
  }
  ASSERT_EQ(1u, events.All().size());
  const wxString inUse = FilestoreMessages::Text(FilestoreMessages::INPUT_IN_USE);
  EXPECT_EQ(S(wxString::Format(inUse, W(home.path() + "/in"))), events.All()[0].message);
  engine->Stop();
  CKodakEngine third;
  EXPECT_EQ(1, third.Initialize(core.get()));
}

TEST_F(KodakTest, EngineObjectAndFolderLevels) {
  ASSERT_TRUE(Start());
  EXPECT_EQ("Kodak Capture Pro connector", S(engine->GetName()));
  EXPECT_FALSE(engine->SupportsEnqueuing());
  SignResultDescriptor result;
  EXPECT_EQ(6, engine->Sign(W(In("a.pdf")), &result));
  EXPECT_EQ(22, result.GetSigResult());

  engine->ReportBatchExtracted("B7", "Invoices", 3, "b7.xml");
  const auto extracted = events.Of(10998);
  ASSERT_EQ(1u, extracted.size());
  EXPECT_EQ(MODULE_KODAK, extracted[0].module);
  EXPECT_NE(std::string::npos, extracted[0].message.find("batch B7 (batch class: Invoices) with 3 documents"));
  engine->EndSigningBatch("B7", "b7.xml", 3, 0, 2, 1, 4, 5, 6);
  for (int id : {10128, 10130, 10129}) EXPECT_EQ(MODULE_SIGNATURE, events.Of(id).at(0).module);

  EXPECT_TRUE(engine->CheckPath(W(home.path() + "/out"), "/a/b"));
  EXPECT_TRUE(toltest::PathExists(Out("a")));
  EXPECT_FALSE(toltest::PathExists(Out("a/b")));
}

TEST_F(KodakTest, AWorkerThatCannotStartLeavesNoSession) {
  EXPECT_FALSE(Start(nullptr, [](ScriptedKodak& e) { e.workerStarts = false; }));
  ASSERT_NE(nullptr, engine);
  EXPECT_NE(CBaseEngine::STATUS_RUNNING, engine->GetStatus());
}

}  // namespace
