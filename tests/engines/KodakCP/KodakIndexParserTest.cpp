// The Kodak index reader: the fixtures of tests/data/capture/kodak, the
// argument syntax line by line, the text encodings, the limits, the batch
// tree (last folder with files) and the batch records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KodakTestSupport.h"
#include "engines/KodakCP/CKodakBatch.h"
#include "engines/KodakCP/CKodakBatchDocument.h"
#include "engines/KodakCP/CKodakIndexParser.h"
#include "support/TestSupport.h"
#include "util/Limits.h"

namespace kodakindexparsertest {

namespace {

using kodaktest::Fixture;
using kodaktest::MakeFiles;

std::string S(const wxString& text) { return std::string(text.utf8_str()); }
wxString W(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

std::set<std::string> Paths(const CKodakBatch& batch) {
  std::set<std::string> paths;
  for (int i = 0; i < batch.GetDocumentCount(); ++i) paths.insert(S(batch.GetDocument(i)->GetPath()));
  return paths;
}

class KodakIndexParserTest : public ::testing::Test {
 protected:
  KodakIndexParserTest() { MakeFiles(In("B7"), {"a.pdf", "b.pdf", "c.txt"}); }

  std::string In(const std::string& name) const { return home.path() + "/in/" + name; }

  // The fixture, filled in, as in/<name>; then read.
  std::unique_ptr<CKodakBatch> ParseFixture(const std::string& name) {
    toltest::WriteFile(In(name), Fixture(name, home.path()));
    return std::unique_ptr<CKodakBatch>(kodaktest::ParseIndexAt(parser, In(name)));
  }

  std::unique_ptr<CKodakBatch> ParseText(const std::string& text, const std::string& name = "x.xml") {
    toltest::WriteFile(In(name), text);
    return std::unique_ptr<CKodakBatch>(kodaktest::ParseIndexAt(parser, In(name)));
  }

  toltest::TempDir home{"tol-kodak-index"};
  CKodakIndexParser parser{std::make_shared<Tollomar::ServiceFiles>()};
};

struct FixtureCase {
  const char* fixture;
  const char* batchName;
  const char* batchDate;
  const char* operatorName;
};

TEST_F(KodakIndexParserTest, ReadsEveryFixtureOfTheB7Batch) {
  const FixtureCase cases[] = {
      // All five items; "&amp;" stays in names and values.
      {"utf16le-bom-crlf.xml", "B7", "2024-03-05 14:22:10", "scan &amp; sort"},
      // CR only, and the last line (the location) without a line end.
      {"utf8-bom-cr.xml", "B7", "", "op1"},
      {"utf8-lf-swapped.xml", "B7", "2024-03-05 09:00:00", ""},
      // A later line without value empties the name; a later value wins.
      {"name-without-value.xml", "", "", "second"},
      // name="x" without blanks carries nothing.
      {"no-blanks.xml", "", "", ""},
      // "typename = " is found as the name argument when it comes first.
      {"typename-first.xml", "", "", "op2"},
      // A missing closing quote runs to the end of the line.
      {"missing-quote.xml", "B7 />", "", ""},
  };
  const std::set<std::string> documents = {In("B7/a.pdf"), In("B7/b.pdf"), In("B7/c.txt")};
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::unique_ptr<CKodakBatch> batch = ParseFixture(c.fixture);
    ASSERT_TRUE(batch);
    EXPECT_EQ(S(batch->GetBatchName()), c.batchName);
    EXPECT_EQ(S(batch->GetBatchDate()), c.batchDate);
    EXPECT_EQ(S(batch->GetOperator()), c.operatorName);
    EXPECT_EQ(S(batch->GetBatchPath()), In("B7"));
    EXPECT_EQ(S(batch->GetIdxFile()), c.fixture);
    EXPECT_EQ(batch->GetBatchSize(), 3);
    EXPECT_EQ(Paths(*batch), documents);
    EXPECT_TRUE(batch->GetBatchTime().empty());
    EXPECT_TRUE(batch->GetBatchClass().empty());
  }
}

TEST_F(KodakIndexParserTest, NoBatchWithoutALocationThatHoldsFiles) {
  EXPECT_FALSE(ParseFixture("no-location.xml"));
  EXPECT_FALSE(ParseText(""));
  EXPECT_FALSE(ParseText(kodaktest::IndexText("B1", In("missing"))));
  // Only folders, hidden files and hidden folders.
  MakeFiles(In("B2/.cache"), {"a.pdf"});
  MakeFiles(In("B2/empty"), {".hidden.pdf"});
  EXPECT_FALSE(ParseText(kodaktest::IndexText("B2", In("B2"))));
  EXPECT_EQ(kodaktest::ParseIndexAt(parser, In("no-such.xml")), nullptr);
  // The index itself must be a regular file, not a link to one.
  toltest::WriteFile(In("real.xml"), kodaktest::IndexText("B7", In("B7")));
  ASSERT_EQ(symlink(In("real.xml").c_str(), In("link.xml").c_str()), 0);
  EXPECT_EQ(kodaktest::ParseIndexAt(parser, In("link.xml")), nullptr);
  EXPECT_TRUE(std::unique_ptr<CKodakBatch>(kodaktest::ParseIndexAt(parser, In("real.xml"))));
}

TEST_F(KodakIndexParserTest, TheLastFolderWithFilesIsTheBatch) {
  // Files in the location and in Images/: only Images/ is the batch. A
  // hidden file, a hidden folder and a link to a file outside never count.
  MakeFiles(In("B8"), {"cover.pdf"});
  MakeFiles(In("B8/Images"), {"a.pdf", "b.pdf", "c.txt", ".thumbs"});
  MakeFiles(In("B8/Images/.cache"), {"z.pdf"});
  MakeFiles(home.path() + "/outside", {"secret.pdf"});
  ASSERT_EQ(symlink((home.path() + "/outside/secret.pdf").c_str(), In("B8/Images/link.pdf").c_str()), 0);
  ASSERT_EQ(symlink((home.path() + "/outside").c_str(), In("B8/Images/linkdir").c_str()), 0);

  std::unique_ptr<CKodakBatch> batch = ParseText(kodaktest::IndexText("B8", In("B8")));
  ASSERT_TRUE(batch);
  EXPECT_EQ(Paths(*batch), (std::set<std::string>{In("B8/Images/a.pdf"), In("B8/Images/b.pdf"), In("B8/Images/c.txt")}));
  EXPECT_EQ(batch->GetBatchSize(), 3);
  EXPECT_EQ(S(batch->GetBatchPath()), In("B8"));
  for (int i = 0; i < batch->GetDocumentCount(); ++i) EXPECT_EQ(batch->GetDocument(i)->GetBatch(), batch.get());

  // A location written with a trailing "/" is joined as written.
  batch = ParseText(kodaktest::IndexText("B7", In("B7/")));
  ASSERT_TRUE(batch);
  EXPECT_EQ(Paths(*batch), (std::set<std::string>{In("B7//a.pdf"), In("B7//b.pdf"), In("B7//c.txt")}));
}

TEST_F(KodakIndexParserTest, LinesCarryItemsByTheArgumentSyntax) {
  struct Case {
    const char* line;
    const char* item;
    const char* expected;  // the value after the line; "old" when left
  };
  const Case cases[] = {
      {"<i name = \"Batch name\" value = \"B1\"/>", "Batch name", "B1"},
      {"<i name = \"Batch name\" value = \"\"/>", "Batch name", ""},
      {"<i name = \"Batch name\"/>", "Batch name", ""},
      // Other case: only when the exact name also stands in the line.
      {"<i name = \"BATCH NAME\" value = \"x\"/>", "Batch name", "old"},
      {"<i name = \"BATCH NAME\" value = \"Batch name\"/>", "Batch name", "Batch name"},
      // The entity must be written as such.
      {"<i name = \"Created date & time\" value = \"x\"/>", "Created date &amp; time", "old"},
      {"<i name = \"Created date &amp; time\" value = \"a &amp; b\"/>", "Created date &amp; time", "a &amp; b"},
      // One pair per line: the second is never read.
      {"<i name = \"Batch name\" value = \"a\"/><i name = \"Output user ID\" value = \"b\"/>", "Output user ID",
       "old"},
      // Blanks around "=" are part of the key.
      {"<i name= \"Batch name\" value = \"x\"/>", "Batch name", "old"},
      {"<i name =\"Batch name\" value = \"x\"/>", "Batch name", "old"},
      // Text between the key and the quote is skipped.
      {"<i name = x\"Batch name\" value = y\"v\"/>", "Batch name", "v"},
      // The first quote after the key is the value's: the name reads "x".
      {"<i name = Batch name value = \"x\"/>", "Batch name", "old"},
      {"<i value = \"v\" name = \"Batch Location\"", "Batch Location", "v"},
      {"Batch Location", "Batch Location", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    wxString line = W(c.line);
    wxString value = "old";
    parser.GetItemFromLine(line, value, W(c.item));
    EXPECT_EQ(S(value), c.expected);
  }
  wxString line = "a name = \"x\" value = \"y";
  EXPECT_EQ(S(parser.GetLineArg(line, "value")), "y");
  EXPECT_EQ(S(parser.GetLineArg(line, "name")), "x");
  EXPECT_EQ(S(parser.GetLineArg(line, "other")), "");
}

TEST_F(KodakIndexParserTest, DecodesEveryTextForm) {
  const std::string text = "<i name = \"Batch name\" value = \"B\xC3\xA4" "7\"/>\r\n";
  auto utf16 = [&](bool little, bool bom) {
    wxString wide = wxString::FromUTF8(text.c_str());
    std::string out = bom ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
    for (wxUniChar c : wide) {
      const unsigned v = static_cast<unsigned>(c.GetValue());
      out += static_cast<char>(little ? v & 0xFF : v >> 8);
      out += static_cast<char>(little ? v >> 8 : v & 0xFF);
    }
    return out;
  };
  auto utf32le = [&]() {
    std::string out("\xFF\xFE\x00\x00", 4);
    for (wxUniChar c : wxString::FromUTF8(text.c_str())) {
      const unsigned v = static_cast<unsigned>(c.GetValue());
      for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
    }
    return out;
  };
  std::string latin1 = text;
  latin1.replace(latin1.find("\xC3\xA4"), 2, "\xE4");
  const std::pair<const char*, std::string> forms[] = {
      {"UTF-8", text},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + text},
      {"UTF-16LE with mark", utf16(true, true)},
      {"UTF-16LE", utf16(true, false)},
      {"UTF-16BE with mark", utf16(false, true)},
      {"UTF-32LE with mark", utf32le()},
      {"no UTF-8: Latin-1", latin1},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.first);
    std::vector<wxString> lines;
    ASSERT_TRUE(CKodakIndexParser::SplitLines(form.second, &lines));
    ASSERT_EQ(lines.size(), 1u);
    wxString value;
    parser.GetItemFromLine(lines[0], value, "Batch name");
    EXPECT_EQ(S(value), "B\xC3\xA4" "7");
  }
  // CR, LF and CR LF end lines; empty lines are left out; nothing is trimmed.
  std::vector<wxString> lines;
  ASSERT_TRUE(CKodakIndexParser::SplitLines(" a\rb\n\nc\r\n\r\n d ", &lines));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(S(lines[0]), " a");
  EXPECT_EQ(S(lines[3]), " d ");
}

TEST_F(KodakIndexParserTest, RefusesFilesAndLinesOverTheLimits) {
  const std::string index = kodaktest::IndexText("B7", In("B7"));
  // A line of exactly the limit is read; one character more is not.
  std::string longest(Tollomar::Limits::kMaxKodakIndexLineChars, 'x');
  EXPECT_TRUE(ParseText(longest + "\n" + index));
  EXPECT_FALSE(ParseText(longest + "x\n" + index));
  // The whole file: one byte over the limit (a sparse tail of zeros).
  toltest::WriteFile(In("big.xml"), index);
  ASSERT_EQ(truncate(In("big.xml").c_str(), static_cast<off_t>(Tollomar::Limits::kMaxKodakIndexBytes) + 1),
            0);
  EXPECT_EQ(kodaktest::ParseIndexAt(parser, In("big.xml")), nullptr);
}

// A character reference to a control character makes a location
// unusable in any spelling of its code; other text that looks like one
// does not.
TEST(KodakLocationText, AControlCharacterIsRefusedInEverySpellingOfItsReference) {
  const struct {
    const char* location;
    bool usable;
  } cases[] = {
      {"/in/B7", true},          {"/in/B7&#10;", false},    {"/in/B7&#xA;", false},
      {"/in/B7&#XA;", false},    {"/in/B7&#0010;", false},  {"/in/B7&#x7f;", false},
      {"/in/B7&#00000000000000000000013;", false},
      {"/in/B7&#65;", true},     {"/in/B7&#x41;", true},    {"/in/B7&#18446744073709551626;", true},
      {"/in/B7&# 10;", true},    {"/in/B7&#+10;", true},    {"/in/B7&#10", true},
      {"/in/B7&#;", true},       {"/in/B7&#x;", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    KodakIndexItems items;
    items.batchLocation = c.location;
    EXPECT_EQ(c.usable, CKodakIndexParser::UsableLocation(items));
  }
}

TEST(KodakBatchRecordTest, DocumentsAndBatchStartAsSpecifiedAndGoWithTheBatch) {
  struct Case {
    const char* path;
    const char* extension;
    bool pdf;
  };
  const Case cases[] = {
      {"/in/batch/scan.PDF", "PDF", true},   {"/in/batch/scan", "", false},
      {"/in/batch/scan.2.pdf", "pdf", true}, {"/in/b.1/scan.pdf", "pdf", true},
      {"/in/b.1/scan", "", false},           {"/in/batch/scan.pdf.txt", "txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CKodakBatchDocument document(c.path, nullptr);
    EXPECT_EQ(S(document.GetExtension()), c.extension);
    EXPECT_EQ(document.IsPdf(), c.pdf);
  }

  auto* batch = new CKodakBatch();
  EXPECT_EQ(batch->GetBatchSize(), 0);
  EXPECT_FALSE(batch->GetProcessingStart().IsValid());
  ASSERT_NE(batch->GetDocuments(), nullptr);
  EXPECT_EQ(batch->GetDocuments()->GetCount(), 0u);
  auto* document = new CKodakBatchDocument("/in/B7/a.pdf", nullptr);
  EXPECT_EQ(document->GetSignatureResult(), 4);
  EXPECT_EQ(document->GetExtendedResult(), 4);
  EXPECT_FALSE(document->IsReviewed() || document->IsDetachedSignature() || document->IsConvertedDocument() ||
               document->IsProcessed() || document->IsSelectedForReview());
  batch->AddDocument(document);
  batch->AddDocument(new CKodakBatchDocument("/in/B7/b.pdf", nullptr));
  EXPECT_EQ(document->GetBatch(), batch);
  EXPECT_EQ(batch->GetDocumentCount(), 2);
  EXPECT_EQ(batch->GetDocument(1)->GetBatch(), batch);
  batch->StartProcessing();
  EXPECT_TRUE(batch->GetProcessingStart().IsValid());
  EXPECT_EQ(batch->GetProcessingStart().GetMillisecond(), 0);
  // Deleting the batch deletes its documents (the leak check would tell).
  delete batch;
}

}  // namespace

}  // namespace kodakindexparsertest
