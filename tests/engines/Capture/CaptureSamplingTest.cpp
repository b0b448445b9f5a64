// Which documents the review sampling of each capture engine's row picks,
// what it reports, and which documents an operator's viewer may open.
#include <memory>

#include "CaptureTestSupport.h"
#include "config/entities/CDocTypeDscr.h"
#include "engines/base/common/ReviewOpenFlags.h"

using namespace capturetest;
using Tollomar::Configuration::CConfiguration;

namespace {

// Checks which documents review sampling marks, what it reports and what a viewer may open. The
// table test builds an in-memory batch and an engine with fixed settings for each row, calls
// PrepareReviewSchedule and reads the marks back from the documents' states. The event test does
// the same on a started engine and looks at the logged messages instead. The last test calls
// ReviewOpenFlags directly and needs neither engine nor batch.
class Document : public ICaptureDocument {
 public:
  explicit Document(const std::string& path) : path_(W(path)) {}
  wxString GetPath() const override { return path_; }
  // Handed out by reference, so a mark the engine sets here is still there when Selected reads it.
  CaptureDocumentState& State() override { return state_; }

 private:
  wxString path_;
  CaptureDocumentState state_;
};

class Batch : public ICaptureBatch {
 public:
  // The size is given apart from the paths, so a row can make the two disagree, such as size 0 or
  // 1000 with a single path.
  Batch(const std::vector<std::string>& paths, int size) : size_(size) {
    for (const std::string& path : paths) documents_.emplace_back(new Document(path));
  }
  wxString GetBatchName() const override { return "815"; }
  wxString GetIdxFile() const override { return "b1.xml"; }
  int GetBatchSize() const override { return size_; }
  wxString GetOperator() const override { return ""; }
  wxString GetBatchSubdir() const override { return ""; }
  int GetDocumentCount() const override { return static_cast<int>(documents_.size()); }
  // The batch keeps ownership. A negative index turns into a huge size_t, so at() throws for it
  // just as for one past the end.
  ICaptureDocument* GetCaptureDocument(int index) override { return documents_.at(static_cast<size_t>(index)).get(); }
  // Walks the list in order, so the indexes come out ascending and can be compared directly with a
  // row's expected list.
  std::vector<int> Selected() {
    std::vector<int> selected;
    for (size_t i = 0; i < documents_.size(); ++i)
      if (documents_[i]->State().selectedForReview) selected.push_back(static_cast<int>(i));
    return selected;
  }

 private:
  int size_;
  std::vector<std::unique_ptr<Document>> documents_;
};

// The core alone with one engine's row and given settings.
class PolicyEngine : public CCaptureBatchEngine {
 public:
  PolicyEngine(const CapturePolicy& policy, const CaptureSettings& settings)
      : CCaptureBatchEngine(policy), settings_(settings) {}
  wxString GetName() override { return "policy"; }
  bool SupportsEnqueuing() override { return false; }
  using CBaseEngine::Sign;
  int Sign(wxString, SignResultDescriptor*) override { return 6; }

 protected:
  // Gives back the settings fixed at construction, so a row needs no configuration and no started
  // core.
  CaptureSettings BatchSettings() const override { return settings_; }
  wxString JournalFolder() const override { return wxString(); }

 private:
  CaptureSettings settings_;
};

}  // namespace

TEST(CaptureSampling, EachRowPicksItsDocuments) {
  // Expected indexes count the whole list, not just the eligible documents: with PDFs at 1 and 3
  // of five files, Kodak's first and last are {1, 3}. The check flag acts differently by policy:
  // alone it yields one drawn document for XML, but the first and last PDF for Kodak. Where first
  // and last are the same document, it is expected once.
  const struct {
    const char* what;
    const CapturePolicy& policy;
    int probability;
    bool first, last, check;
    std::vector<std::string> paths;
    int size;
    std::vector<int> selected;  // -1: exactly one, any
  } cases[] = {
      {"XML, p 100: all", CapturePolicy::CaptureXml(), 100, false, false, false, {"a.pdf", "b.pdf", "c.pdf"}, 3, {0, 1, 2}},
      {"XML, p 0, first and last", CapturePolicy::CaptureXml(), 0, true, true, false, {"a.pdf", "b.pdf", "c.pdf"}, 3, {0, 2}},
      {"XML, p 0, nothing", CapturePolicy::CaptureXml(), 0, false, false, false, {"a.pdf", "b.pdf"}, 2, {}},
      {"XML, p 0, check every batch", CapturePolicy::CaptureXml(), 0, false, false, true, {"a.pdf", "b.pdf", "c.pdf"}, 3, {-1}},
      {"XML, one document, first and last", CapturePolicy::CaptureXml(), 0, true, true, false, {"a.pdf"}, 1, {0}},
      {"XML, batch size 0", CapturePolicy::CaptureXml(), 100, true, true, true, {"a.pdf"}, 0, {}},
      // The fallback draw beyond the list takes the first.
      {"XML, size above the list", CapturePolicy::CaptureXml(), 0, false, false, true, {"a.pdf"}, 1000, {0}},
      {"Kodak, PDFs only", CapturePolicy::Kodak(), 100, false, false, false, {"a.tif", "b.pdf", "c.PDF"}, 3, {1, 2}},
      // A negative probability: no draw selects (0 would, one in 10000).
      {"Kodak, first and last PDF", CapturePolicy::Kodak(), -1, false, false, true, {"a.tif", "b.pdf", "c.txt", "d.pdf", "e.tif"}, 5, {1, 3}},
      {"Kodak, one PDF", CapturePolicy::Kodak(), -1, true, true, true, {"a.tif", "b.pdf", "c.txt"}, 3, {1}},
      {"Kofax, p 100", CapturePolicy::Kofax(), 100, false, false, false, {"a.tif", "b.pdf"}, 2, {0, 1}},
      {"Kofax, no first or last", CapturePolicy::Kofax(), -1, true, true, false, {"a.pdf", "b.pdf"}, 2, {}},
      {"Kofax, batch size 0", CapturePolicy::Kofax(), -1, true, true, true, {"a.pdf", "b.pdf"}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureSettings settings;
    settings.reviewEnabled = true;
    settings.probability = c.probability;
    settings.reviewFirst = c.first;
    settings.reviewLast = c.last;
    settings.checkEveryBatch = c.check;
    // Engine and batch are new for each row, so no mark from an earlier row can carry over.
    PolicyEngine engine(c.policy, settings);
    Batch batch(c.paths, c.size);
    engine.PrepareReviewSchedule(&batch);
    // The draw may land on any of the three documents, so only the number of picks can be checked
    // here.
    if (c.selected == std::vector<int>{-1})
      EXPECT_EQ(1u, batch.Selected().size());
    else
      EXPECT_EQ(c.selected, batch.Selected());
  }
  // Every row above turns reviewEnabled on; settings left at their defaults must pick nothing.
  CaptureSettings off;
  PolicyEngine engine(CapturePolicy::CaptureXml(), off);
  Batch batch({"a.pdf"}, 1);
  engine.PrepareReviewSchedule(&batch);
  EXPECT_TRUE(batch.Selected().empty());
}

class CaptureSamplingEvents : public CaptureTest {
 public:
  // 10120 ("%3.2f" is no pattern of the catalogue matcher).
  std::vector<hotfolder::Event> Percentages() const {
    std::vector<hotfolder::Event> found;
    // With a start position of 0, rfind tests only for a prefix. The two spaces at its end are
    // part of the text to match.
    for (const hotfolder::Event& e : events.All())
      if (e.message.rfind("The effective probability of selection in  ", 0) == 0) found.push_back(e);
    return found;
  }
};

TEST_F(CaptureSamplingEvents, ReportsCountAndPercentage) {
  // A probability of 100 takes chance out of the test: all three documents are picked, which gives
  // the 3 of 3 and 100.00 expected below.
  ASSERT_TRUE(Start([](CConfiguration&, CKofaxXmlEngineDescriptor& d) { d.SetProbability(100); }));
  // Sampling as configured: the start refuses review, so it is turned on
  // in the running engine's settings.
  const_cast<CKofaxXmlEngineDescriptor*>(engine->GetDescriptor())->SetReviewEnabled(true);
  // Inside the fixture this name finds the inherited helper, which returns an owning pointer, and
  // not the class of the same name above.
  auto all = Batch({"a.pdf", "b.pdf", "c.pdf"});
  engine->PrepareReviewSchedule(all.get());
  const auto count = events.Of(10119);
  const auto percent = Percentages();
  ASSERT_EQ(1u, count.size());
  ASSERT_EQ(1u, percent.size());
  EXPECT_NE(std::string::npos, count[0].message.find("3 of 3 documents of the batch 815"));
  EXPECT_NE(std::string::npos, percent[0].message.find("amounts to 100.00 percent"));
  EXPECT_EQ("b1.xml", percent[0].file);
  EXPECT_EQ(MODULE_CAPTURE_XML, percent[0].module);

  // Without this the first batch's reports would still be counted below.
  events.Clear();
  auto none = Batch({"a.pdf"});
  // The list still holds one document, but a size of 0 must end sampling with neither the count
  // nor the percentage reported.
  none->SetBatchSize(0);
  engine->PrepareReviewSchedule(none.get());
  EXPECT_EQ(0, events.Count(10119));
  EXPECT_TRUE(Percentages().empty());
}

// A document may open only if its type is set to open and its extension is viewable; opening at
// once also needs openDocuments. Case does not matter, as Pdf passes, and a .pdf in the folder
// name does not count.
TEST(CaptureReviewOpenFlags, OnlyViewableDocumentsOfTypesConfiguredToOpen) {
  CDocTypeDscr open, disabled;
  open.SetOpenMode(1);
  disabled.SetOpenMode(2);
  const struct {
    const char* document;
    const CDocTypeDscr* type;
    bool openDocuments;
    bool mayOpen, openNow;
  } cases[] = {
      {"/in/invoice.Pdf", &open, true, true, true},
      {"/in/invoice.pdf", &open, false, true, false},
      {"/in/invoice.pdf", &disabled, true, false, false},
      {"/in/invoice.pdf", nullptr, true, false, false},
      // A type configured to open does not make a program viewable.
      {"/in/scan.EXE", &open, true, false, false},
      {"/in/script.sh", &open, true, false, false},
      {"/in.pdf/noextension", &open, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    // Both start as true, so a call that left an output unset would fail the rows that expect
    // false.
    bool mayOpen = true, openNow = true;
    Tollomar::ReviewOpenFlags(c.type, c.openDocuments, c.document, &mayOpen, &openNow);
    EXPECT_EQ(c.mayOpen, mayOpen);
    EXPECT_EQ(c.openNow, openNow);
  }
}
