// The Capture-XML batch records, the entry parser and the reading of
// whole index files (fixtures in tests/data/capture/xml), with the checks
// on what an index may name and on its form, and the reading of an index
// of the largest size: memory, and a stop in the middle of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "CaptureTestSupport.h"
#include "engines/CaptureXml/CCaptureXmlBatchDocument.h"
#include "engines/CaptureXml/CCaptureXmlIndexEntry.h"
#include "engines/CaptureXml/CCaptureXmlIndexParser.h"
#include "engines/CaptureXml/CCaptureXmlIndexReader.h"
#include "util/Limits.h"

using namespace capturetest;

namespace {

// The cast is unchecked: it relies on the batch's list holding nothing but
// CCaptureXmlBatchDocument items. The index must lie below the document count, because the found
// node is dereferenced at once.
CCaptureXmlBatchDocument* DocumentAt(CCaptureXmlBatch& batch, int index) {
  return static_cast<CCaptureXmlBatchDocument*>(batch.GetDocuments()->Item(static_cast<size_t>(index))->GetData());
}

// The index file at `path` read as the signer thread reads it: below its
// folder's descriptor.
CCaptureXmlIndexReader::Result ReadIndexAt(const std::string& path, const Tollomar::ServiceFiles& own,
                                           std::string* bytes) {
  // The path must contain a slash: "/tmp/x/index.xml" is split into the folder "/tmp/x" and the
  // name "index.xml".
  const size_t slash = path.rfind('/');
  // Held in a local so that the descriptor is still open while ReadBytesAt looks up the name below
  // it. O_DIRECTORY makes the open fail on anything but a folder.
  const Tollomar::UniqueFd folder(open(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return CCaptureXmlIndexReader::ReadBytesAt(folder.get(), path.substr(slash + 1), own, bytes);
}

}  // namespace

// Covers a new batch's empty state, the copying of entries, the link from each document back to
// its batch, and the defaults of a new document.
TEST(CaptureXmlRecords, BatchOwnsCopiesOfItsEntriesInOrder) {
  CCaptureXmlBatch batch;
  EXPECT_EQ(0, batch.GetBatchSize());
  EXPECT_EQ(0, batch.GetDocumentCount());
  EXPECT_TRUE(batch.GetBatchName().empty());
  EXPECT_FALSE(batch.GetProcessingStart().IsValid());

  // The size is a figure that is set, not counted: it stays 7 below although four documents are
  // added.
  batch.SetBatchSize(7);
  // One entry object serves all three additions, so a batch that kept the pointer instead of a
  // copy would show the last values three times.
  CCaptureXmlIndexEntry entry;
  for (const char* id : {"0001", "0002", "0003"}) {
    entry.SetDocId(id);
    entry.SetDocClass("Invoice");
    entry.SetPath(wxString("/in/") + id + ".pdf");
    batch.AddDocument(&entry);
  }
  // A change after the addition must not reach the batch: the loop below still expects
  // "/in/0001.pdf" to "/in/0003.pdf".
  entry.SetPath("/changed.pdf");
  // A null entry still adds a document, one with an empty path, which is why the count is 4 and
  // not 3.
  batch.AddDocument(nullptr);

  ASSERT_EQ(4, batch.GetDocumentCount());
  EXPECT_EQ(7, batch.GetBatchSize());
  for (int i = 0; i < 3; ++i) {
    CCaptureXmlBatchDocument* document = DocumentAt(batch, i);
    EXPECT_EQ(&batch, document->GetBatch());
    EXPECT_EQ(wxString::Format("/in/%04d.pdf", i + 1), document->GetPath());
    // Both ways of access must give the same object. The cast brings the list's pointer to the
    // interface type before the two are compared.
    EXPECT_EQ(static_cast<ICaptureDocument*>(document), batch.GetCaptureDocument(i));
  }
  CCaptureXmlBatchDocument* first = DocumentAt(batch, 0);
  EXPECT_EQ("0001", first->GetDocumentId());
  EXPECT_EQ("Invoice", first->GetDocumentClass());
  // Nothing has set a result yet, so these are the starting values: 4 in both results, and
  // authentic until something says otherwise.
  EXPECT_EQ(4, first->GetSignatureResult());
  EXPECT_EQ(4, first->GetExtendedResult());
  EXPECT_TRUE(first->IsAuthentic());
  EXPECT_FALSE(first->IsReviewed() || first->IsDetachedSignature() || first->IsConvertedDocument() ||
               first->IsProcessed() || first->IsSelectedForReview());
  EXPECT_TRUE(DocumentAt(batch, 3)->GetPath().empty());

  // The flag and the path are set in one call, so going back to "not converted" also has to clear
  // the path.
  first->SetConvertedDocument(true, "/in/scan.tif.pdf");
  EXPECT_TRUE(first->IsConvertedDocument());
  EXPECT_EQ("/in/scan.tif.pdf", first->GetConvertedPath());
  first->SetConvertedDocument(false, "");
  EXPECT_FALSE(first->IsConvertedDocument());
  EXPECT_TRUE(first->GetConvertedPath().empty());

  batch.StartProcessing();
  EXPECT_TRUE(batch.GetProcessingStart().IsValid());
}

// Goes through spellings of one node: where the id is missing, empty or spelled in another case,
// or the node is not well formed, ParseEntry must return null instead of a half-filled entry.
TEST(CaptureXmlIndexParser, ReadsTheNodesOwnAttributes) {
  // A missing class and an empty one both come out as "unknown". Attribute names are
  // case-sensitive, so "DocID" counts as no id, and text in a comment is not taken for an
  // attribute.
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
      {"<kfx:DOCUMENT DOCID= \"0008\"\n DOCUMENTCLASSNAME='Letter'></kfx:DOCUMENT>", "0008", "Letter"},
      {"<kfx:DOCUMENT DOCID=\"a&amp;b\"/>", "a&b", "unknown"},
      {"<kfx:DOCUMENT></kfx:DOCUMENT>", nullptr, nullptr},
      {"<kfx:DOCUMENT DOCID=\"0009\">", nullptr, nullptr},
      {"not a node", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  // One parser serves all rows, so nothing of one node, accepted or refused, may carry over into
  // the next.
  CCaptureXmlIndexParser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    // The caller owns the returned entry, hence the unique_ptr.
    std::unique_ptr<CCaptureXmlIndexEntry> entry(parser.ParseEntry(c.node));
    if (c.id == nullptr) {
      EXPECT_FALSE(entry);
      continue;
    }
    ASSERT_TRUE(entry);
    EXPECT_EQ(c.id, entry->GetDocId());
    EXPECT_EQ(c.documentClass, entry->GetDocClass());
    // The path is made from the unescaped id alone: "a&amp;b" gives "a&b.pdf". It has no folder in
    // it at this stage.
    EXPECT_EQ(wxString(c.id) + ".pdf", entry->GetPath());
    // A node tells nothing about its batch, so these fields must stay empty rather than be filled
    // with a guess.
    EXPECT_TRUE(entry->GetBatchName().empty() && entry->GetBatchClass().empty() && entry->GetOperator().empty());
    EXPECT_EQ(0, entry->GetBatchSize());
  }
  // Equal text must still give two separate objects; a shared one would be deleted twice here.
  std::unique_ptr<CCaptureXmlIndexEntry> a(parser.ParseEntry("<d DOCID=\"1\"/>"));
  std::unique_ptr<CCaptureXmlIndexEntry> b(parser.ParseEntry("<d DOCID=\"1\"/>"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
}

// Holds one folder for the documents and another for the index files, with settings that fit the
// kfx fixtures. A test changes the settings before it calls ReadFile, which builds a new reader
// from them each time.
class CaptureXmlIndexReading : public ::testing::Test {
 protected:
  CaptureXmlIndexReading() {
    // The result is ignored, so it does no harm if the folder is already there.
    mkdir(docs.path().c_str(), 0755);
    // The last step "@ID" names an attribute of the batch class; the document path below ends in
    // an element instead.
    settings.xpathBatch = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/@ID";
    settings.xpathDoc = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/kfx:DOCUMENTS/kfx:DOCUMENT";
    settings.docInDir = W(docs.path());
  }

  // Writes the index file and reads it as the signer thread does.
  CCaptureXmlIndexReader::Result ReadFile(const std::string& bytes, CCaptureXmlBatch* batch) {
    const std::string path = scratch.file("index.xml");
    toltest::WriteFile(path, bytes);
    std::string read;
    CCaptureXmlIndexReader::Result result = ReadIndexAt(path, none, &read);
    // A refusal at the byte stage is returned as it is and the parse never runs, so an expected
    // INDEX_INVALID or INDEX_EMPTY may come from either stage.
    if (result != CCaptureXmlIndexReader::INDEX_VALID) return result;
    return CCaptureXmlIndexReader(settings).Read(read, batch);
  }
  // Runs the byte stage only, on a file the test has prepared itself. Nothing is parsed, so the
  // result speaks of the file and not of its content.
  CCaptureXmlIndexReader::Result ReadBytesOf(const std::string& name) {
    std::string bytes;
    return ReadIndexAt(scratch.file(name), none, &bytes);
  }

  // No files of the service's here.
  const Tollomar::ServiceFiles none;
  toltest::TempDir docs{"tol-capture-docs"};
  toltest::TempDir scratch{"tol-capture-index"};
  CCaptureXmlIndexReader::Settings settings;
};

// The first table checks the result for each fixture; the second part follows one fixture through
// to the names, folders and classes in the batch.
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
      {"blank-after-equals.xml", false, CCaptureXmlIndexReader::INDEX_VALID},
      // Still being written: left for later.
      {"truncated.xml", false, CCaptureXmlIndexReader::INDEX_EMPTY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + (c.subdirs ? " in batch subfolders" : ""));
    settings.docsInBatchSubdir = c.subdirs;
    // Set in the rows without subfolders too, where it must have no effect.
    settings.subdirPrefix = "B_";
    CCaptureXmlBatch batch;
    ASSERT_EQ(c.result, ReadFile(Fixture(c.fixture), &batch));
    if (c.result != CCaptureXmlIndexReader::INDEX_VALID) continue;
    // The reader sets the size itself, to the number of documents it has added.
    EXPECT_EQ(batch.GetDocumentCount(), batch.GetBatchSize());
  }

  // The example of the index format, with and without batch subfolders.
  for (bool subdirs : {true, false}) {
    settings.docsInBatchSubdir = subdirs;
    CCaptureXmlBatch batch;
    ASSERT_EQ(CCaptureXmlIndexReader::INDEX_VALID, ReadFile(Fixture("utf16le-crlf.xml"), &batch));
    EXPECT_EQ("815", batch.GetBatchName());
    // With subfolders the prefix and the id are joined, "B_" and "815" to "B_815". Without them
    // the subfolder stays empty although the id has been read.
    EXPECT_EQ(subdirs ? "B_815" : "", batch.GetBatchSubdir());
    ASSERT_EQ(2, batch.GetBatchSize());
    const std::string folder = docs.path() + (subdirs ? "/B_815/" : "/");
    EXPECT_EQ(W(folder + "0001.pdf"), batch.GetCaptureDocument(0)->GetPath());
    EXPECT_EQ(W(folder + "0002.pdf"), batch.GetCaptureDocument(1)->GetPath());
    EXPECT_EQ("Invoice", static_cast<CCaptureXmlBatchDocument*>(batch.GetCaptureDocument(0))->GetDocumentClass());
    // The second document gets the same "unknown" that the entry parser gives a node without a
    // class.
    EXPECT_EQ("unknown", static_cast<CCaptureXmlBatchDocument*>(batch.GetCaptureDocument(1))->GetDocumentClass());
  }
}

TEST_F(CaptureXmlIndexReading, WithoutBatchIdTheDocumentsLieInTheInputFolder) {
  settings.docsInBatchSubdir = true;
  // The prefix alone must not become a folder: without an id no "in-" is looked for.
  settings.subdirPrefix = "in-";
  // A batch path that matches nothing is no error; the read stays valid and the batch has no name.
  settings.xpathBatch = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/@NOSUCH";
  CCaptureXmlBatch batch;
  ASSERT_EQ(CCaptureXmlIndexReader::INDEX_VALID, ReadFile(Fixture("default.xml"), &batch));
  EXPECT_TRUE(batch.GetBatchName().empty());
  EXPECT_TRUE(batch.GetBatchSubdir().empty());
  EXPECT_EQ(W(docs.path() + "/0001.pdf"), batch.GetCaptureDocument(0)->GetPath());
}

// Each case must be refused for its own reason, so each has a batch of its own and as little else
// out of the ordinary as possible.
TEST_F(CaptureXmlIndexReading, RefusesWhatWouldLeadOutOfTheInputFolder) {
  settings.docsInBatchSubdir = true;
  settings.subdirPrefix = "B_";
  // A batch subfolder that is a link to elsewhere.
  toltest::TempDir elsewhere("tol-capture-elsewhere");
  // "B_" and the id "815" lead exactly to this link, so the documents would be taken from the
  // other folder.
  ASSERT_EQ(0, symlink(elsewhere.path().c_str(), (docs.path() + "/B_815").c_str()));
  CCaptureXmlBatch linked;
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadFile(IndexText("815", {"0001"}), &linked));

  // Subfolders are turned off from here on; otherwise the B_815 link would refuse the following
  // cases by itself and hide what they check.
  settings.docsInBatchSubdir = false;
  // A document file that is a link.
  ASSERT_EQ(0, symlink((elsewhere.path() + "/x.pdf").c_str(), (docs.path() + "/0009.pdf").c_str()));
  CCaptureXmlBatch link;
  // The link's target "x.pdf" was never created: being a link is enough for the refusal, wherever
  // it leads.
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadFile(IndexText("815", {"0009"}), &link));
  // A document named twice.
  CCaptureXmlBatch twice;
  // The repeated id is not next to its first use, so a comparison of neighbours alone would miss
  // it.
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadFile(IndexText("815", {"0001", "0002", "0001"}), &twice));
  // A name with a control character, and one that is a folder level.
  CCaptureXmlBatch control;
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadFile(IndexText("815", {"a\x01"}), &control));
  CCaptureXmlBatch nested;
  // Joined to the input folder, this id would give "sub/0001.pdf", a file one level further down.
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadFile(IndexText("815", {"sub/0001"}), &nested));
}

TEST_F(CaptureXmlIndexReading, ReadsOnlyRegularFilesWithinTheLimits) {
  // A link, even to a good index.
  const std::string good = scratch.file("good.xml");
  // The target holds a good index, so only the link itself can be the cause of the refusal below.
  toltest::WriteFile(good, Fixture("default.xml"));
  ASSERT_EQ(0, symlink(good.c_str(), scratch.file("link.xml").c_str()));
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadBytesOf("link.xml"));
  // A FIFO would block the worker.
  ASSERT_EQ(0, mkfifo(scratch.file("fifo.xml").c_str(), 0600));
  // A plain blocking open of a FIFO waits for a writer, and there is none here, so a reader that
  // did so would hang this test instead of failing it.
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadBytesOf("fifo.xml"));
  // Larger than the limit (sparse).
  const int fd = open(scratch.file("huge.xml").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Growing the file this way writes no data. It ends one byte above the limit; a file of exactly
  // the limit is read in the largest-index test below.
  ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(Tollomar::Limits::kMaxCaptureXmlIndexBytes) + 1));
  close(fd);
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadBytesOf("huge.xml"));
  // This file was never made. A missing file counts as empty, not as invalid.
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_EMPTY, ReadBytesOf("gone.xml"));

  // More documents than the limit.
  std::vector<std::string> many;
  // The "<=" is meant: counting from 0 it gives one id more than the limit.
  for (int i = 0; i <= Tollomar::Limits::kMaxCaptureXmlDocuments; ++i) many.push_back(std::to_string(i));
  CCaptureXmlBatch batch;
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, ReadFile(IndexText("815", many), &batch));
  // The size is set even when the index is refused, so a filled batch does not prove a valid read;
  // the result has to be checked.
  EXPECT_EQ(Tollomar::Limits::kMaxCaptureXmlDocuments + 1, batch.GetBatchSize());
}

namespace {

// An index text with `before` put in front of its root and `after` behind it.
std::string Around(const std::string& before, const std::string& after) {
  std::string text = IndexText("815", {"0001"});
  // The root tag must stand in the text exactly like this, or substr(root) throws. Inserting here
  // keeps an XML declaration first, where XML requires it.
  const size_t root = text.find("<kfx:XMLRELEASE>");
  return text.substr(0, root) + before + text.substr(root) + after;
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  // Reserving once avoids repeated copying: two million times "<z>" is 6,000,000 bytes.
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace

// The index is one well-formed document or nothing: whatever would make
// it another document, or hide part of it, refuses it whole.
TEST_F(CaptureXmlIndexReading, OnlyOneWellFormedDocumentIsRead) {
  using R = CCaptureXmlIndexReader;
  // Once an external DTD is named, XML no longer treats an undeclared entity as an error of form,
  // and a parser may pass over it. The rows using this text check that the reader refuses it all
  // the same.
  const std::string dtd = "<!DOCTYPE kfx:XMLRELEASE SYSTEM \"release.dtd\">\n";
  // Where a row uses substr(39), it cuts off the XML declaration, which may stand only at the
  // start of a document. The nest above the limit is closed properly, so its depth is its only
  // offence.
  const struct {
    const char* what;
    std::string bytes;
    R::Result result;
  } cases[] = {
      {"a second root listing more documents", Around("", IndexText("816", {"0002"}).substr(39)), R::INDEX_INVALID},
      {"a second root alone", Around("", "<kfx:XMLRELEASE/>"), R::INDEX_INVALID},
      {"text after the root", Around("", "trailing"), R::INDEX_INVALID},
      {"comments, instructions and blanks after the root", Around("", "<!-- end -->\n<?done?>\n\n"),
       R::INDEX_VALID},
      {"an unbalanced quote hiding a deep nest", "<z '>" + Repeat("<z>", 2000000), R::INDEX_INVALID},
      {"nested deeper than the limit",
       Repeat("<z>", Tollomar::Limits::kMaxCaptureXmlNesting + 1) +
           Repeat("</z>", Tollomar::Limits::kMaxCaptureXmlNesting + 1),
       R::INDEX_INVALID},
      {"an entity declared", Around("<!DOCTYPE kfx:XMLRELEASE [<!ENTITY e \"0001\">]>\n", ""), R::INDEX_INVALID},
      {"an attribute value declared",
       Around("<!DOCTYPE kfx:XMLRELEASE [<!ATTLIST kfx:DOCUMENT DOCID CDATA \"0009\">]>\n", ""), R::INDEX_INVALID},
      {"an undeclared entity in a DOCID", dtd + IndexText("815", {"00&x;01"}).substr(39), R::INDEX_INVALID},
      {"an undeclared entity in a text", Around(dtd, "").insert(Around(dtd, "").find("<kfx:DOCUMENTS>"), "&x;"),
       R::INDEX_INVALID},
      {"a second batch class",
       Around("", "").insert(Around("", "").find("</kfx:KOFAXXML>"), "<kfx:BATCHCLASS ID=\"816\"/>"),
       R::INDEX_INVALID},
      {"a control character", IndexText("815", {"a\x01"}), R::INDEX_INVALID},
      {"bytes that are no UTF-8", IndexText("815", {"\xE4"}), R::INDEX_INVALID},
      // Perhaps still being written: left for later.
      {"an empty file", "", R::INDEX_EMPTY},
      {"the declaration only", "<?xml version=\"1.0\"?>\n", R::INDEX_EMPTY},
      {"cut within a tag", IndexText("815", {"0001"}).substr(0, 120), R::INDEX_EMPTY},
      {"no document element", "<kfx:XMLRELEASE/>", R::INDEX_EMPTY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CCaptureXmlBatch batch;
    EXPECT_EQ(c.result, ReadFile(c.bytes, &batch));
  }
}

// Paths name elements from the root, child by child; the batch id may be
// an element's text.
TEST_F(CaptureXmlIndexReading, PathsFollowTheElementsFromTheRoot) {
  // This path ends in an element, so the id comes from that element's own text and not from an
  // attribute.
  settings.xpathBatch = "/index/batch";
  settings.xpathDoc = "/index/documents/document";
  settings.docsInBatchSubdir = true;
  const std::string text =
      "<index><batch>\n  815 <note>not the id</note></batch><documents>"
      "<document DOCID=\"0001\"/><group><document DOCID=\"9999\"/></group><document DOCID=\"0002\"/>"
      "</documents><other><documents><document DOCID=\"9998\"/></documents></other></index>";
  CCaptureXmlBatch batch;
  ASSERT_EQ(CCaptureXmlIndexReader::INDEX_VALID, ReadFile(text, &batch));
  // The line break and blanks around "815" are trimmed, and the text of the child element note is
  // left out.
  EXPECT_EQ("815", batch.GetBatchName());
  // No prefix is set in this test, so the subfolder is the id alone.
  EXPECT_EQ("815", batch.GetBatchSubdir());
  // Only 0001 and 0002 lie on the path: 9999 has a group in between, and 9998 lies below another
  // element.
  ASSERT_EQ(2, batch.GetBatchSize());
  EXPECT_EQ(W(docs.path() + "/815/0002.pdf"), batch.GetCaptureDocument(1)->GetPath());

  // An attribute step anywhere but last matches nothing.
  settings.xpathDoc = "/index/@documents/document";
  // This local hides the fixture's member of the same name; ReadFile still passes the member.
  CCaptureXmlBatch none;
  // A path without a match leaves no documents, which gives the same result as an index that lists
  // none yet.
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_EMPTY, ReadFile(text, &none));
}

// The bytes tell the encoding before the declaration does; without them
// the declaration counts.
TEST_F(CaptureXmlIndexReading, EncodingsGiveTheSameBatch) {
  // The single byte E4 is no valid UTF-8, but in ISO-8859-1 it is U+00E4, expected below as the
  // UTF-8 bytes C3 A4.
  const std::string latin =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + IndexText("815", {"\xE4"}).substr(39);
  // Pads each character with zero bytes: "<" at width 2 becomes 3C 00 in little-endian order and
  // 00 3C in big-endian. This is right for ASCII only, where one byte holds the whole code.
  auto wide = [](const std::string& ascii, bool bigEndian, int width) {
    std::string out;
    for (char c : ascii) {
      std::string unit(static_cast<size_t>(width), '\0');
      unit[bigEndian ? unit.size() - 1 : 0] = c;
      out += unit;
    }
    return out;
  };
  const std::string ascii = IndexText("815", {"0001"});
  // The UTF-32LE mark begins with FF FE, which alone is the UTF-16LE mark, so the longer one has
  // to be tried first. Its literal needs the explicit length 4, as its zero bytes would otherwise
  // end the string.
  const struct {
    const char* what;
    std::string bytes;
    const char* id;
  } cases[] = {
      {"ISO-8859-1 declared", latin, "\xC3\xA4"},
      {"UTF-16LE declared UTF-8, without a mark", wide(ascii, false, 2), "0001"},
      {"UTF-16BE with its mark", "\xFE\xFF" + wide(ascii, true, 2), "0001"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + ascii, "0001"},
      {"UTF-32LE with its mark", std::string("\xFF\xFE\0\0", 4) + wide(ascii, false, 4), "0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CCaptureXmlBatch batch;
    ASSERT_EQ(CCaptureXmlIndexReader::INDEX_VALID, ReadFile(c.bytes, &batch));
    EXPECT_EQ("815", batch.GetBatchName());
    EXPECT_EQ(W(docs.path() + "/" + c.id + ".pdf"), batch.GetCaptureDocument(0)->GetPath());
  }
}

namespace {

// The field is passed with its colon. From "VmRSS:   1234 kB" stoul skips the blanks and stops
// after 1234; a field that is not found gives 0.
size_t StatusKiB(const char* field) {
  const std::string status = toltest::ReadFile("/proc/self/status");
  const size_t at = status.find(field);
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + std::char_traits<char>::length(field)));
}

}  // namespace

// The largest index is read within a small multiple of its size, and a
// stop ends its reading within a few seconds (on a busy machine; a
// fraction of a second on an idle one). Figures on stdout.
TEST_F(CaptureXmlIndexReading, TheLargestIndexInBoundedMemoryAndAStopInTheMiddle) {
  const std::string path = scratch.file("large.xml");
  {
    // The ids and the text live in this block only, so that they are released before the memory
    // measurement starts.
    std::vector<std::string> docids;
    for (int i = 0; i < Tollomar::Limits::kMaxCaptureXmlDocuments; ++i)
      docids.push_back(std::to_string(10000 + i));
    const std::string text = LargestIndex(docids);
    // Exactly the limit, so this is the largest file that is still accepted.
    ASSERT_EQ(Tollomar::Limits::kMaxCaptureXmlIndexBytes, text.size());
    toltest::WriteFile(path, text);
  }
  const size_t fileBytes = static_cast<size_t>(FileIdentity::Of(W(path)).size);

  // Peak resident memory from here on (the peak is reset).
  toltest::WriteFile("/proc/self/clear_refs", "5");
  // After the reset the peak starts from the current resident size, so the later VmHWM less this
  // value is what the read added.
  const size_t before = StatusKiB("VmRSS:") * 1024;
  const auto start = std::chrono::steady_clock::now();
  {
    // The raw bytes stay alive during the parse, so they count in the peak together with the
    // batch.
    std::string bytes;
    ASSERT_EQ(CCaptureXmlIndexReader::INDEX_VALID, ReadIndexAt(path, Tollomar::ServiceFiles(), &bytes));
    CCaptureXmlBatch batch;
    ASSERT_EQ(CCaptureXmlIndexReader::INDEX_VALID, CCaptureXmlIndexReader(settings).Read(bytes, &batch));
    EXPECT_EQ(Tollomar::Limits::kMaxCaptureXmlDocuments, batch.GetDocumentCount());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The block has released its memory by now, but VmHWM keeps the highest value reached.
  const size_t growth = StatusKiB("VmHWM:") * 1024 - before;
  std::printf("index of %zu bytes read in %.2f s, peak memory %zu bytes above the start\n", fileBytes, seconds,
              growth);
#if !defined(__SANITIZE_THREAD__)
  // (ThreadSanitizer's shadow of each byte counts in the resident figure.)
  EXPECT_LT(growth, 8 * fileBytes);
#endif

  // A stop while the reader is in the middle of the file.
  std::string bytes;
  // The bytes are loaded beforehand, so the stop meets the parse and not the reading of the file.
  ASSERT_EQ(CCaptureXmlIndexReader::INDEX_VALID, ReadIndexAt(path, Tollomar::ServiceFiles(), &bytes));
  // These objects are declared before the future. If an assertion leaves the test early, the
  // future goes first and its destructor waits for the thread, which therefore never uses a
  // destroyed object.
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  CCaptureXmlIndexReader reader(settings);
  auto reading = std::async(std::launch::async, [&] {
    CCaptureXmlBatch batch;
    // Read calls this again and again while it works and gives up once it returns true. It runs on
    // the reading thread, hence the atomics.
    return reader.Read(bytes, &batch, [&] {
      ++asked;
      return stop.load();
    });
  });
  // Three calls show that the parse is well under way. The 1 ms wait paces the loop and also ends
  // it if the read finishes before that.
  while (asked < 3 && reading.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  // A read that was already complete would make the check of the stop meaningless.
  ASSERT_NE(std::future_status::ready, reading.wait_for(std::chrono::seconds(0))) << "read before the stop came";
  // Taken before the flag is set, so the measured time covers the whole reaction to the stop.
  const auto stopped = std::chrono::steady_clock::now();
  stop = true;
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_STOPPED, reading.get());
  const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  std::printf("a stop ended the read in %.3f s\n", stopSeconds);
  EXPECT_LT(stopSeconds, 5.0);
}

// The unbalanced quote that once hid a nest of two million levels from a
// byte scan: refused at once, in little memory.
TEST_F(CaptureXmlIndexReading, AHiddenDeepNestIsRefusedAtOnce) {
  // To a scan that tracks quotes, all that follows the lone quote is one attribute value, so the
  // nest would not be seen. Unlike the row in the table above, the levels are closed here.
  const std::string text = "<z '>" + Repeat("<z>", 2000000) + Repeat("</z>", 2000000);
  toltest::WriteFile("/proc/self/clear_refs", "5");
  // The text already exists at this point, so the growth measured is that of Read alone.
  const size_t before = StatusKiB("VmRSS:") * 1024;
  const auto start = std::chrono::steady_clock::now();
  CCaptureXmlBatch batch;
  EXPECT_EQ(CCaptureXmlIndexReader::INDEX_INVALID, CCaptureXmlIndexReader(settings).Read(text, &batch));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The text has 5 + 6,000,000 + 8,000,000 bytes, so the bound is about 56 MB, or some 28 bytes
  // for each level of the nest.
  EXPECT_LT(StatusKiB("VmHWM:") * 1024 - before, 4 * text.size());
}
