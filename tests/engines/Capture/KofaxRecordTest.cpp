// The text-plus record: reading one record, cutting lines into records,
// decoding index files, and the record layout the engine writes.
#include <gtest/gtest.h>
#include <wx/arrstr.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "KofaxTestSupport.h"
#include "engines/Kofax/CKofaxIndexEntry.h"
#include "engines/Kofax/CKofaxIndexParser.h"
#include "engines/Kofax/TextIndexFormat.h"
#include "util/Limits.h"

namespace kofaxrecordtest {

using kofaxtest::Fixture;
using kofaxtest::Record;
using List = std::vector<std::string>;

namespace {

std::string S(const wxString& s) { return std::string(s.utf8_str()); }
// Invalid UTF-8 gives an empty string and a NUL byte ends the text, so inputs must be valid UTF-8
// without NULs.
wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// The 17 fields quoted and joined by `separator`.
std::string Fields(const List& fields, const std::string& separator = ",") {
  std::string out;
  // The separator stands before each field but the first. Values are not escaped: a quote inside
  // one would change where the fields end.
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? separator : "") + "\"" + fields[i] + "\"";
  return out;
}

// Counted from 1, the values read back are fields 1, 4, 6, 8, 10, 12, 14, 16 and 17. Field 2
// repeats the class and the other odd positions from 3 to 15 hold labels.
List Full() {
  return {"Cls", "Cls", "{Dokument-ID}", "42", "{Stapelerstellungszeit}", "08:00", "{Stapelerstellungsdatum}",
          "2024-01-02", "{Stapelname}", "B1", "{Name der Bedienungsperson}", "op", "{Dokumentenklassenname}",
          "Invoice", "{Stapelgroesse}", "3", "/scans/a.pdf"};
}

// Position counts from 1, as in Full(): 10 is the batch name at index 9. The list is taken by
// value, so calls can be nested to change several fields, and at() throws for a position outside
// it.
List With(List fields, size_t position, const std::string& value) {
  fields.at(position - 1) = value;
  return fields;
}

// Null means the record was refused; otherwise the caller owns the entry, so tests check the
// pointer before they read from it.
std::unique_ptr<CKofaxIndexEntry> Parse(const std::string& record) {
  CKofaxIndexParser parser;
  return std::unique_ptr<CKofaxIndexEntry>(parser.ParseEntry(W(record)));
}

// Cuts one line into its entries without parsing them, so text that is no valid record comes back
// too.
List Tokens(const std::string& line) {
  wxArrayString entries;
  TextIndexFormat::TokenizeLine(W(line), &entries);
  List out;
  for (const wxString& entry : entries) out.push_back(S(entry));
  return out;
}

}  // namespace

TEST(KofaxIndexParser, ReadsTheNineValuesOfAFullRecord) {
  const auto entry = Parse(Fields(Full()));
  ASSERT_TRUE(entry);
  EXPECT_EQ("Cls", S(entry->GetBatchClass()));
  EXPECT_EQ("42", S(entry->GetDocId()));
  EXPECT_EQ("08:00", S(entry->GetBatchTime()));
  EXPECT_EQ("2024-01-02", S(entry->GetBatchDate()));
  EXPECT_EQ("B1", S(entry->GetBatchName()));
  EXPECT_EQ("op", S(entry->GetOperator()));
  EXPECT_EQ("Invoice", S(entry->GetDocClass()));
  EXPECT_EQ(3, entry->GetBatchSize());
  EXPECT_EQ("/scans/a.pdf", S(entry->GetPath()));
}

TEST(KofaxIndexParser, ValidityAndTheReadingRulesFollowTheQuotes) {
  List otherLabels = Full();
  // Changes the fields that carry no value of their own: field 2 becomes "x" and the labels become
  // empty. The record must stay valid, which shows that labels are found by position and not by
  // their text.
  for (size_t p : {2, 3, 5, 7, 9, 11, 13, 15}) otherLabels[p - 1] = p == 2 ? "x" : "";
  List eighteen = Full();
  eighteen.push_back("extra");
  List sixteen = Full();
  sixteen.pop_back();
  struct Case {
    const char* what;
    std::string record;
    bool valid;
  } cases[] = {
      {"labels in another form", Fields(otherLabels), true},
      {"comma and blank between fields", Fields(Full(), ", "), true},
      {"any text between fields", Fields(Full(), "xy z"), true},
      {"an 18th field", Fields(eighteen), true},
      {"empty batch name, date, time, operator and size",
       Fields(With(With(With(With(With(Full(), 10, ""), 8, ""), 6, ""), 12, ""), 16, "")), true},
      {"empty record", "", false},
      {"no quote at all", "Cls,Cls,42", false},
      {"16 fields", Fields(sixteen), false},
      {"empty document class", Fields(With(Full(), 14, "")), false},
      {"empty path", Fields(With(Full(), 17, "")), false},
      {"empty document id", Fields(With(Full(), 4, "")), false},
      {"empty batch class", Fields(With(Full(), 1, "")), false},
      {"path without closing quote", Fields(sixteen) + ",\"/scans/a.pdf", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.valid, Parse(c.record) != nullptr) << c.what;

  // Two fields without a separator: the second opening quote is skipped,
  // so its closing quote opens a field that never closes.
  const auto back = Parse("\"a\"\"b\"" + Fields(List(16, "v")));
  // The record has 36 quotes: two each for a and b and 32 for the sixteen v fields. With one
  // skipped, 35 remain, which make exactly 17 closed fields and one left open, so the record is
  // still valid.
  ASSERT_TRUE(back);
  EXPECT_EQ("a", S(back->GetBatchClass()));
  // After "a" the quotes pair up shifted by one: field 2 is empty, and fields 3 and 4 are the
  // commas between the v fields. The document id is field 4, hence a comma.
  EXPECT_EQ(",", S(back->GetDocId().Left(1)));
  // Values are taken verbatim.
  EXPECT_EQ(" Cls", S(Parse(Fields(With(Full(), 1, " Cls")))->GetBatchClass()));
}

TEST(KofaxIndexParser, BatchSizeReadsLikeStrtolClampedToInt) {
  // Leading blanks are skipped and reading stops at the first character that is no digit, so " 7x"
  // gives 7 and text without a number gives 0. 99999999999 fits a 64-bit long but not an int, so
  // the clamp has to be made for int as well.
  const std::pair<std::string, int> cases[] = {{"12", 12},       {"", 0},
                                               {" 7x", 7},       {"-3", -3},
                                               {"abc", 0},       {"99999999999", INT_MAX},
                                               {"-99999999999", INT_MIN}};
  for (const auto& c : cases) {
    const auto entry = Parse(Fields(With(Full(), 16, c.first)));
    // No size text makes a record invalid, not even an empty or unreadable one; it only changes
    // the number.
    ASSERT_TRUE(entry) << c.first;
    EXPECT_EQ(c.second, entry->GetBatchSize()) << c.first;
  }
}

TEST(KofaxTokenizer, CutsOnlyBetweenAClosingAndAnOpeningQuote) {
  // Joined directly, the two records meet as "1""B": the quote closing 1 is followed at once by
  // the quote opening B, and the cut falls between them.
  const std::string a = Fields({"A", "1"});
  const std::string b = Fields({"B", "2"});
  struct Case {
    std::string line;
    List entries;
  } cases[] = {
      {"", {}},
      {"no quotes here", {"no quotes here"}},
      {a, {a}},
      {a + b, {a, b}},
      {a + b + a, {a, b, a}},
      {a + "  " + b, {a + "  " + b}},
      // Empty fields are fields, not seams: in the middle, first, last.
      {Fields({"A", "", "B"}), {Fields({"A", "", "B"})}},
      {Fields({"", "A"}), {Fields({"", "A"})}},
      {Fields({"A", ""}) + Fields({"", "B"}), {Fields({"A", ""}), Fields({"", "B"})}},
      // A closing quote followed by a quote is a seam, whatever follows.
      {"x\"\"\"y", {"x\"\"", "\"y"}},
      {"\"a\"\"\"", {"\"a\"", "\"\""}},
      // An unclosed field runs to the end of the line.
      {"\"a\",\"b", {"\"a\",\"b"}},
  };
  // Whether a quote opens or closes depends on the quotes before it. In x"""y the first opens, the
  // second closes and the third follows at once, so the cut comes after the second. An empty field
  // is also two adjacent quotes, but there the first one opens, so nothing is cut. Two blanks
  // between records also prevent the cut, and both stay in one entry.
  for (const Case& c : cases) EXPECT_EQ(c.entries, Tokens(c.line)) << c.line;
}

TEST(KofaxTokenizer, ARecordWithAnEmptyOperatorStaysOneValidRecord) {
  const std::string line = Record("Cls", "1", "B4", 1, "/scans/a.pdf", "");
  // The record ends in LF, which is dropped because the tokenizer is given a line without its end.
  const List entries = Tokens(line.substr(0, line.size() - 1));
  ASSERT_EQ(1u, entries.size());
  const auto entry = Parse(entries[0]);
  ASSERT_TRUE(entry);
  EXPECT_EQ("", S(entry->GetOperator()));
}

TEST(KofaxIndexFile, DecodesByMarkThenUtf8ThenLatin1) {
  EXPECT_EQ("M\xC3\xBCller", S(TextIndexFormat::Decode("M\xC3\xBCller")));
  EXPECT_EQ("M\xC3\xBCller", S(TextIndexFormat::Decode("\xEF\xBB\xBFM\xC3\xBCller")));
  // A lone FC byte is not valid UTF-8, so the text is read as Latin-1, where FC is the same letter
  // as in the lines above.
  EXPECT_EQ("M\xC3\xBCller", S(TextIndexFormat::Decode("M\xFCller")));
  // The length is given because the text holds NUL bytes, at which a plain literal would be cut
  // short. 14 is the two bytes of the UTF-16 little-endian mark plus two for each of the six
  // letters.
  EXPECT_EQ("M\xC3\xBCller", S(TextIndexFormat::Decode(std::string("\xFF\xFEM\0\xFC\0l\0l\0e\0r\0", 14))));
  EXPECT_EQ("", S(TextIndexFormat::Decode("")));
}

TEST(KofaxIndexFile, SplitsLinesAtLfCrLfAndCr) {
  struct Case {
    std::string text;
    List lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\n", {"a", ""}},
      {"a\r\n\nb\rc", {"a", "", "b", "c"}},
  };
  // A line end closes a line and does not start another: "a\n" is one line, while "a\n\n" is two,
  // the second empty. CR and LF together count as one end, so "a\r\n\nb" has just one empty line
  // between a and b.
  for (const Case& c : cases) {
    std::vector<wxString> lines;
    ASSERT_TRUE(TextIndexFormat::SplitLines(W(c.text), &lines));
    List got;
    for (const wxString& line : lines) got.push_back(S(line));
    EXPECT_EQ(c.lines, got) << c.text;
  }
  std::vector<wxString> lines;
  // One character over the limit, so the checks below meet the boundary from both sides.
  const std::string longLine(Tollomar::Limits::kMaxTextIndexLineChars + 1, 'x');
  // A single overlong line fails the whole text, even with short lines around it.
  EXPECT_FALSE(TextIndexFormat::SplitLines(W("a\n" + longLine + "\nb"), &lines));
  // Emptied so that nothing a refused text may have left reaches the next call.
  lines.clear();
  // The limit also holds for a last line that has no line end.
  EXPECT_FALSE(TextIndexFormat::SplitLines(W(longLine), &lines));
  lines.clear();
  // Without its first character the line is exactly as long as allowed; the LF is not counted.
  EXPECT_TRUE(TextIndexFormat::SplitLines(W(longLine.substr(1) + "\n"), &lines));
}

// Every fixture decoded, cut into lines and records, and parsed.
TEST(KofaxIndexFile, FixturesReadAsWritten) {
  // The counts follow the stages of reading: lines of the file, entries cut from them, entries
  // that parse. The strings describe the first valid record.
  struct Case {
    const char* fixture;
    size_t lines;
    size_t entries;
    size_t valid;
    std::string firstOperator;
    std::string firstPath;
    std::string firstClass;
  } cases[] = {
      {"complete-3.txt", 3, 3, 3, "op", "/data/scans/B1/0001.pdf", "Rechnungen"},
      {"interleaved.txt", 5, 5, 5, "op", "/data/scans/B1/0001.pdf", "Rechnungen"},
      {"two-on-one-line.txt", 1, 2, 2, "op", "/data/scans/B3/0001.pdf", "Rechnungen"},
      {"empty-operator.txt", 2, 2, 2, "", "/data/scans/B4/0001.pdf", "Rechnungen"},
      {"crlf.txt", 2, 2, 2, "op", "/data/scans/B5/0001.pdf", "Rechnungen"},
      {"cr.txt", 2, 2, 2, "op", "/data/scans/B6/0001.pdf", "Rechnungen"},
      {"latin1.txt", 1, 1, 1, "M\xC3\xBCller", "/data/scans/B7/0001.pdf", "Rechnungen"},
      {"utf8-bom.txt", 1, 1, 1, "M\xC3\xBCller", "/data/scans/B8/0001.pdf", "Rechnungen"},
      {"sixteen-fields.txt", 2, 2, 1, "op", "/data/scans/B9/0001.pdf", "Rechnungen"},
      {"empty-docclass.txt", 2, 2, 1, "op", "/data/scans/B10/0001.pdf", "Rechnungen"},
      {"outside.txt", 1, 1, 1, "op", "/data/scans/../outside.pdf", "Rechnungen"},
      {"class-slash.txt", 1, 1, 1, "op", "/data/scans/B12/0001.pdf", "A/B"},
  };
  // A fixture added to the folder without a row here makes this fail. Only the number is compared,
  // not the names.
  EXPECT_EQ(sizeof cases / sizeof cases[0], kofaxtest::FixtureNames().size());
  CKofaxIndexParser parser;
  for (const Case& c : cases) {
    std::vector<wxString> lines;
    // Fixture() is called without a folder, so its default "/data/scans" is what the expected
    // paths begin with.
    ASSERT_TRUE(TextIndexFormat::SplitLines(TextIndexFormat::Decode(Fixture(c.fixture)), &lines)) << c.fixture;
    wxArrayString entries;
    // Entries are appended across lines, so the list ends up holding those of the whole file: one
    // line gives two in two-on-one-line.txt.
    for (const wxString& line : lines) TextIndexFormat::TokenizeLine(line, &entries);
    std::vector<std::unique_ptr<CKofaxIndexEntry>> valid;
    for (const wxString& entry : entries)
      if (CKofaxIndexEntry* parsed = parser.ParseEntry(entry)) valid.emplace_back(parsed);
    EXPECT_EQ(c.lines, lines.size()) << c.fixture;
    EXPECT_EQ(c.entries, entries.size()) << c.fixture;
    // Stops the test on a wrong count, because valid[0] is read below and must exist.
    ASSERT_EQ(c.valid, valid.size()) << c.fixture;
    EXPECT_EQ(c.firstOperator, S(valid[0]->GetOperator())) << c.fixture;
    EXPECT_EQ(c.firstPath, S(valid[0]->GetPath())) << c.fixture;
    // Class and path are compared as they stand in the record: the parser keeps the slash in "A/B"
    // and the ".." in the path of outside.txt.
    EXPECT_EQ(c.firstClass, S(valid[0]->GetBatchClass())) << c.fixture;
  }
}

TEST(KofaxRecordLayout, WritesTheExactBytesAndReadsThemBack) {
  // Pins the layout byte by byte: the class is written twice, text is UTF-8 without a mark, an
  // empty operator keeps its quotes, and a negative size is written as it is.
  EXPECT_EQ(
      "\"K\xC3\xBC\",\"K\xC3\xBC\",\"{Dokument-ID}\",\"7\",\"{Stapelerstellungszeit}\",\"10:15:00\","
      "\"{Stapelerstellungsdatum}\",\"2024-03-01\",\"{Stapelname}\",\"B1\",\"{Name der Bedienungsperson}\","
      "\"\",\"{Dokumentenklassenname}\",\"Letter\",\"{Stapelgroesse}\",\"-2\",\"/s/a b.pdf\"\n",
      Record("K\xC3\xBC", "7", "B1", -2, "/s/a b.pdf", "", "Letter"));

  TextIndexFormat::Record record;
  // The comma and blank would break a reader that split at commas; here only quotes bound a field.
  record.batchClass = W("Cl, ass");
  record.documentId = "0001";
  record.batchTime = "";
  record.batchDate = "2024";
  record.batchName = W("Name \xC3\xA4");
  record.operatorName = "";
  record.documentClass = "Invoice";
  record.batchSize = 3;
  record.path = "/scans/a.pdf";
  const std::string line = TextIndexFormat::FormatRecord(record);
  // FormatRecord returns encoded bytes, so the line takes the same way back as a file's content:
  // decoded, cut into entries, then parsed.
  const List entries = Tokens(S(TextIndexFormat::Decode(line.substr(0, line.size() - 1))));
  ASSERT_EQ(1u, entries.size());
  const auto back = Parse(entries[0]);
  ASSERT_TRUE(back);
  EXPECT_EQ(S(record.batchClass), S(back->GetBatchClass()));
  EXPECT_EQ("0001", S(back->GetDocId()));
  EXPECT_EQ("", S(back->GetBatchTime()));
  EXPECT_EQ("2024", S(back->GetBatchDate()));
  EXPECT_EQ(S(record.batchName), S(back->GetBatchName()));
  EXPECT_EQ("", S(back->GetOperator()));
  EXPECT_EQ("Invoice", S(back->GetDocClass()));
  EXPECT_EQ(3, back->GetBatchSize());
  EXPECT_EQ("/scans/a.pdf", S(back->GetPath()));
}

}  // namespace kofaxrecordtest
