// The Capture-XML batch records, the entry parser and the reading of
// whole index files (fixtures in tests/data/capture/xml), with the checks
// on what an index may name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "CaptureTestSupport.h"
#include "engines/CaptureXml/CCaptureXmlBatchDocument.h"
#include "engines/CaptureXml/CCaptureXmlIndexEntry.h"
#include "engines/CaptureXml/CCaptureXmlIndexParser.h"
#include "engines/CaptureXml/CCaptureXmlIndexReader.h"

using namespace capturetest;

namespace {

CCaptureXmlBatchDocument* DocumentAt(CCaptureXmlBatch& batch, int index) {
  return static_cast<CCaptureXmlBatchDocument*>(batch.GetDocuments()->Item(static_cast<size_t>(index))->GetData());
}

}  // namespace

TEST(CaptureXmlRecords, BatchOwnsCopiesOfItsEntriesInOrder) {
  CCaptureXmlBatch batch;
  EXPECT_EQ(0, batch.GetBatchSize());
  EXPECT_EQ(0, batch.GetDocumentCount());
  EXPECT_TRUE(batch.GetBatchName().empty());
  EXPECT_FALSE(batch.GetProcessingStart().IsValid());

  batch.SetBatchSize(7);
  CCaptureXmlIndexEntry entry;
  for (const char* id : {"0001", "0002", "0003"}) {
    entry.SetDocId(id);
    entry.SetDocClass("Invoice");
    entry.SetPath(wxString("/in/") + id + ".pdf");
    batch.AddDocument(&entry);
  }
  entry.SetPath("/changed.pdf");
  batch.AddDocument(nullptr);

  ASSERT_EQ(4, batch.GetDocumentCount());
  EXPECT_EQ(7, batch.GetBatchSize());
  for (int i = 0; i < 3; ++i) {
    CCaptureXmlBatchDocument* document = DocumentAt(batch, i);
    EXPECT_EQ(&batch, document->GetBatch());
    EXPECT_EQ(wxString::Format("/in/%04d.pdf", i + 1), document->GetPath());
    EXPECT_EQ(static_cast<ICaptureDocument*>(document), batch.GetCaptureDocument(i));
  }
  CCaptureXmlBatchDocument* first = DocumentAt(batch, 0);
  EXPECT_EQ("0001", first->GetDocumentId());
  EXPECT_EQ("Invoice", first->GetDocumentClass());
  EXPECT_EQ(4, first->GetSignatureResult());
  EXPECT_EQ(4, first->GetExtendedResult());
  EXPECT_TRUE(first->IsAuthentic());
  EXPECT_FALSE(first->IsReviewed() || first->IsDetachedSignature() || first->IsConvertedDocument() ||
               first->IsProcessed() || first->IsSelectedForReview());
  EXPECT_TRUE(DocumentAt(batch, 3)->GetPath().empty());

  first->SetConvertedDocument(true, "/in/scan.tif.pdf");
  EXPECT_TRUE(first->IsConvertedDocument());
  EXPECT_EQ("/in/scan.tif.pdf", first->GetConvertedPath());
  first->SetConvertedDocument(false, "");
  EXPECT_FALSE(first->IsConvertedDocument());
  EXPECT_TRUE(first->GetConvertedPath().empty());

  batch.StartProcessing();
  EXPECT_TRUE(batch.GetProcessingStart().IsValid());
}

TEST(CaptureXmlIndexParser, ReadsTheNodesOwnAttributes) {
  const struct {
    const char* node;
    const char* id;  // null: no entry
    const char* documentClass;
  } cases[] = {
      {"<kfx:DOCUMENT DOCID=\"0001\" DOCUMENTCLASSNAME=\"Invoice\"></kfx:DOCUMENT>", "0001", "Invoice"},
      {"<kfx:DOCUMENT DOCID=\"0002\"></kfx:DOCUMENT>", "0002", "unknown"},
      {"<kfx:DOCUMENT DOCID=\"0003\" DOCUMENTCLASSNAME=\"\"></kfx:DOCUMENT>", "0003", "unknown"},
      // Another document path: the node's own element name.
      {"<doc DOCID=\"0004\" DOCUMENTCLASSNAME=\"Letter\"/>", "0004", "Letter"},
      {"<kfx:DOCUMENT DOCID =\"0005\"></kfx:DOCUMENT>", "0005", "unknown"},
      {"<kfx:DOCUMENT DOCID=\"0006\"><!-- DOCUMENTCLASSNAME=\"Fake\" --></kfx:DOCUMENT>", "0006", "unknown"},
      {"<kfx:DOCUMENT DOCUMENTCLASSNAME=\"Invoice\"></kfx:DOCUMENT>", nullptr, nullptr},
      {"<kfx:DOCUMENT DOCID=\"\" DOCUMENTCLASSNAME=\"Invoice\"></kfx:DOCUMENT>", nullptr, nullptr},
      {"<kfx:DOCUMENT DocID=\"0007\"></kfx:DOCUMENT>", nullptr, nullptr},
      {"<kfx:DOCUMENT DOCID= \"0008\"></kfx:DOCUMENT>", nullptr, nullptr},
      {"<kfx:DOCUMENT></kfx:DOCUMENT>", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  CCaptureXmlIndexParser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    std::unique_ptr<CCaptureXmlIndexEntry> entry(parser.ParseEntry(c.node));
    if (c.id == nullptr) {
      EXPECT_FALSE(entry);
      continue;
    }
    ASSERT_TRUE(entry);
    EXPECT_EQ(c.id, entry->GetDocId());
    EXPECT_EQ(c.documentClass, entry->GetDocClass());
    EXPECT_EQ(wxString(c.id) + ".pdf", entry->GetPath());
    EXPECT_TRUE(entry->GetBatchName().empty() && entry->GetBatchClass().empty() && entry->GetOperator().empty());
    EXPECT_EQ(0, entry->GetBatchSize());
  }
  std::unique_ptr<CCaptureXmlIndexEntry> a(parser.ParseEntry("<d DOCID=\"1\"/>"));
  std::unique_ptr<CCaptureXmlIndexEntry> b(parser.ParseEntry("<d DOCID=\"1\"/>"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
}

class CaptureXmlIndexReading : public ::testing::Test {
 protected:
  CaptureXmlIndexReading() {
    mkdir(docs.path().c_str(), 0755);
    settings.xpathBatch = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/@ID";
    settings.xpathDoc = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/kfx:DOCUMENTS/kfx:DOCUMENT";
    settings.docInDir = W(docs.path());
  }

  // Reads the index file `name` written into the documents' neighbour
  // folder.
  CCaptureXmlIndexReader::Result ReadFile(const std::string& bytes, CCaptureXmlBatch* batch) {
    const std::string path = scratch.file("index.xml");
    toltest::WriteFile(path, bytes);
    wxString text;
    CCaptureXmlIndexReader::Result result = CCaptureXmlIndexReader::ReadText(W(path), &text);
    if (result != CCaptureXmlIndexReader::INDEX_VALID) return result;
    return CCaptureXmlIndexReader(settings).Read(text, batch);
  }

  toltest::TempDir docs{"tol-capture-docs"};
  toltest::TempDir scratch{"tol-capture-index"};
  CCaptureXmlIndexReader::Settings settings;
};

TEST_F(CaptureXmlIndexReading, FixturesGiveTheirBatchOrAreRefused) {
  const struct {
    const char* fixture;
    bool subdirs;
    CCaptureXmlIndexReader::Result result;
  } cases[] = {
      {"default.xml", true, CCaptureXmlIndexReader::INDEX_VALID},
      {"utf16le-crlf.xml", true, CCaptureXmlIndexReader::INDEX_VALID},
      {"blank-before-equals.xml", false, CCaptureXmlIndexReader::INDEX_VALID},
      {"comment-in-node.xml", false, CCaptureXmlIndexReader::INDEX_VALID},
      // A batch id that only names the batch is harmless.
      {"batchid-escape.xml", false, CCaptureXmlIndexReader::INDEX_VALID},
      {"batchid-escape.xml", true, CCaptureXmlIndexReader::INDEX_INVALID},
      {"docid-escape.xml", false, CCaptureXmlIndexReader::INDEX_INVALID},
      {"no-docid.xml", false, CCaptureXmlIndexReader::INDEX_INVALID},
      {"docid-spelling.xml", false, CCaptureXmlIndexReader::INDEX_INVALID},
      {"blank-after-equals.xml", false, CCaptureXmlIndexReader::INDEX_INVALID},
      // Still being written, or foreign: nothing matches, left for later.
      {"truncated.xml", false, CCaptureXmlIndexReader::INDEX_EMPTY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + (c.subdirs ? " in batch subfolders" : ""));
    settings.docsInBatchSubdir = c.subdirs;
    settings.subdirPrefix = "B_";
    CCaptureXmlBatch batch;
    ASSERT_EQ(c.result, ReadFile(Fixture(c.fixture), &batch));
    if (c.result != CCaptureXmlIndexReader::INDEX_VALID) continue;
    EXPECT_EQ(batch.GetDocumentCount(), batch.GetBatchSize());
  }

  // The example of the index format, with and without batch subfolders.
  for (bool subdirs : {true, false}) {
    settings.docsInBatchSubdir = subdirs;
    CCaptureXmlBatch batch;
    ASSERT_EQ(CCaptureXmlIndexReader::INDEX_VALID, ReadFile(Fixture("utf16le-crlf.xml"), &batch));
    EXPECT_EQ("815", batch.GetBatchName());
    EXPECT_EQ(subdirs ? "B_815" : "", batch.GetBatchSubdir());
    ASSERT_EQ(2, batch.GetBatchSize());
    const std::string folder = docs.path() + (subdirs ? "/B_815/" : "/");
    EXPECT_EQ(W(folder + "0001.pdf"), batch.GetCaptureDocument(0)->GetPath());
    EXPECT_EQ(W(folder + "0002.pdf"), batch.GetCaptureDocument(1)->GetPath());
    EXPECT_EQ("Invoice", static_cast<CCaptureXmlBatchDocument*>(batch.GetCaptureDocument(0))->GetDocumentClass());
    EXPECT_EQ("unknown", static_cast<CCaptureXmlBatchDocument*>(batch.GetCaptureDocument(1))->GetDocumentClass());
  }
}

TEST_F(CaptureXmlIndexReading, WithoutBatchIdTheDocumentsLieInTheInputFolder) {
  settings.docsInBatchSubdir = true;
  settings.subdirPrefix = "in-";
  settings.xpathBatch = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/@NOSUCH";
  CCaptureXmlBatch batch;
  ASSERT_EQ(CCaptureXmlIndexReader::INDEX_VALID, ReadFile(Fixture("default.xml"), &batch));
  EXPECT_TRUE(batch.GetBatchName().empty());
  EXPECT_TRUE(batch.GetBatchSubdir().empty());
  EXPECT_EQ(W(docs.path() + "/0001.pdf"), batch.GetCaptureDocument(0)->GetPath());
}

TEST_F(CaptureXmlIndexReading, RefusesWhatWouldLeadOutOfTheInputFolder) {
  settings.docsInBatchSubdir = true;
  settings.subdirPrefix = "B_";
  // A batch subfolder that is a link to elsewhere.
  toltest::TempDir elsewhere("tol-capture-elsewhere");
  ASSERT_EQ(0, symlink(elsewhere.path().c_str(), (docs.path() + "/B_815").c_str()));
  CCaptureXmlBatch linked;
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadFile(IndexText("815", {"0001"}), &linked));

  settings.docsInBatchSubdir = false;
  // A document file that is a link.
  ASSERT_EQ(0, symlink((elsewhere.path() + "/x.pdf").c_str(), (docs.path() + "/0009.pdf").c_str()));
  CCaptureXmlBatch link;
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadFile(IndexText("815", {"0009"}), &link));
  // A document named twice.
  CCaptureXmlBatch twice;
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadFile(IndexText("815", {"0001", "0002", "0001"}), &twice));
  // A name with a control character, and one that is a folder level.
  CCaptureXmlBatch control;
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadFile(IndexText("815", {"a\x01"}), &control));
  CCaptureXmlBatch nested;
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadFile(IndexText("815", {"sub/0001"}), &nested));
}

TEST_F(CaptureXmlIndexReading, ReadsOnlyRegularFilesWithinTheLimits) {
  wxString text;
  // A link, even to a good index.
  const std::string good = scratch.file("good.xml");
  toltest::WriteFile(good, Fixture("default.xml"));
  ASSERT_EQ(0, symlink(good.c_str(), scratch.file("link.xml").c_str()));
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, CCaptureXmlIndexReader::ReadText(W(scratch.file("link.xml")), &text));
  // A FIFO would block the worker.
  ASSERT_EQ(0, mkfifo(scratch.file("fifo.xml").c_str(), 0600));
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, CCaptureXmlIndexReader::ReadText(W(scratch.file("fifo.xml")), &text));
  // Larger than the limit (sparse).
  const int fd = open(scratch.file("huge.xml").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(CCaptureXmlIndexReader::kMaxBytes) + 1));
  close(fd);
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, CCaptureXmlIndexReader::ReadText(W(scratch.file("huge.xml")), &text));
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_EMPTY, CCaptureXmlIndexReader::ReadText(W(scratch.file("gone.xml")), &text));

  // More documents than the limit.
  std::vector<std::string> many;
  for (int i = 0; i <= CCaptureXmlIndexReader::kMaxDocuments; ++i) many.push_back(std::to_string(i));
  CCaptureXmlBatch batch;
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadFile(IndexText("815", many), &batch));
  EXPECT_EQ(CCaptureXmlIndexReader::kMaxDocuments + 1, batch.GetBatchSize());
}
