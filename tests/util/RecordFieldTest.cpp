// File names as bytes: the file-name conversion carries every byte string
// to a text and back, and the crash records' field encoding keeps every
// byte of a field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/FileIdentity.h"
#include "util/RecordField.h"

namespace {

std::string AllBytesButNul() {
  std::string bytes;
  for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes;
}

}  // namespace

TEST(FileNames, EveryByteStringComesBackUnchanged) {
  const struct {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"ASCII", "report 1.txt"},
      {"UTF-8", "M\xC3\xBCller \xE2\x82\xAC.pdf"},
      {"Latin-1", "M\xFCller.pdf"},
      {"cut short", "a\xC3"},
      {"overlong slash", "a\xC0\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      // Valid UTF-8 of a character that stands for a byte: bytes again.
      {"a byte character's UTF-8", "\xF4\x80\x83\xA9"},
      {"lone continuation", "\x80x\xBF"},
      {"every byte", AllBytesButNul()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const wxString text = PathText(row.bytes);
    EXPECT_EQ(row.bytes, PathBytes(text));
    // The process's file-name conversion is the same one.
    EXPECT_EQ(text, wxString(row.bytes.c_str(), wxConvFile));
    const wxCharBuffer narrow = text.fn_str();
    ASSERT_NE(nullptr, narrow.data());
    EXPECT_EQ(row.bytes, std::string(narrow.data()));
  }
  // UTF-8 is its text; a byte that is none is no character of any text.
  EXPECT_EQ(wxString::FromUTF8("M\xC3\xBCller.pdf"), PathText("M\xC3\xBCller.pdf"));
  EXPECT_NE(wxString::FromUTF8("M\xC3\xBCller.pdf"), PathText("M\xFCller.pdf"));
  EXPECT_EQ(std::string("caf\xC3\xA9"), PathBytes(wxString::FromUTF8("caf\xC3\xA9")));
  // No file name holds a NUL or a lone surrogate.
  EXPECT_EQ("", PathBytes(wxString("a") + wxUniChar(0) + "b"));
  EXPECT_EQ("", PathBytes(wxString(wxUniChar(0xD800))));
}

TEST(FileNames, FolderOf) {
  const struct {
    std::string path;
    std::string folder;
  } rows[] = {{"/in/a/b.txt", "/in/a"}, {"/b.txt", "/"}, {"b.txt", "."}, {"a/", "a"}, {"", ""}};
  for (const auto& row : rows) {
    EXPECT_EQ(row.folder, Tollomar::FolderOf(row.path)) << row.path;
    EXPECT_EQ(PathText(row.folder), Tollomar::FolderOf(PathText(row.path))) << row.path;
  }
}

TEST(RecordField, KeepsEveryByteInOneWordOfPrintableAscii) {
  namespace Field = Tollomar::RecordField;
  const std::string bytes = std::string(1, '\0') + AllBytesButNul();
  const std::string word = Field::Encode(bytes);
  for (char c : word) EXPECT_TRUE(c > 0x20 && c < 0x7f) << static_cast<int>(c);
  std::string back;
  ASSERT_TRUE(Field::Decode(word, &back));
  EXPECT_EQ(bytes, back);
  EXPECT_EQ("a%20b%25%0A%FC", Field::Encode(std::string("a b%\n\xFC")));

  // What records of earlier versions wrote: blanks and UTF-8 unencoded,
  // lower-case hex.
  ASSERT_TRUE(Field::Decode("a b \xC3\xBC %0a%c3%bc", &back));
  EXPECT_EQ("a b \xC3\xBC \n\xC3\xBC", back);

  // Texts: a path's bytes, whatever they are, and any other text.
  for (const wxString& text : {PathText("/in/M\xFCller.pdf"), wxString::FromUTF8("J\xC3\xB6rg\tline\n"), wxString()}) {
    wxString read = "kept";
    ASSERT_TRUE(Field::Decode(Field::Encode(text), &read));
    EXPECT_EQ(text, read);
    EXPECT_EQ(PathBytes(text), PathBytes(read));
  }

  for (const char* damaged : {"%", "a%4", "%G0", "%0G", "ab%"}) {
    std::string kept = "kept";
    wxString keptText = "kept";
    EXPECT_FALSE(Field::Decode(damaged, &kept)) << damaged;
    EXPECT_FALSE(Field::Decode(damaged, &keptText)) << damaged;
    EXPECT_EQ("kept", kept);
    EXPECT_EQ("kept", keptText);
  }
}

// The one splitter of record lines (journals, own entries, waiting
// records, input claims): every separator splits, nothing is merged, so a
// doubled blank or a stray tab shows as damage instead of shifting fields.
TEST(RecordField, SplitsEveryRecordLineTheSameWay) {
  namespace Field = Tollomar::RecordField;
  using Split = std::vector<std::string>;
  struct Case {
    std::string line;
    char separator;
    size_t most;
    Split fields;
  };
  const Case cases[] = {
      {"a b c", ' ', 0, {"a", "b", "c"}},
      {"a  b", ' ', 0, {"a", "", "b"}},
      {" a ", ' ', 0, {"", "a", ""}},
      {"", ' ', 0, {""}},
      {"a\tb c", ' ', 0, {"a\tb", "c"}},
      {"a\tb c", '\t', 0, {"a", "b c"}},
      {"a\t\tb", '\t', 0, {"a", "", "b"}},
      {"1,0,-5,007", ',', 0, {"1", "0", "-5", "007"}},
      {"key a b  c", ' ', 2, {"key", "a b  c"}},
      {"key", ' ', 2, {"key"}},
      {"key ", ' ', 2, {"key", ""}},
      {"a b c", ' ', 1, {"a b c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.fields, Field::Fields(c.line, c.separator, c.most));
    if (c.separator == ' ' && c.most == 0) {
      EXPECT_EQ(c.fields, Field::Words(c.line));
    }
  }
}

// Only ended lines are lines; what follows the last line end is a torn
// tail (NUL bytes after a power cut among them).
TEST(RecordField, TakesOnlyEndedLines) {
  using Split = std::vector<std::string>;
  const struct {
    std::string text;
    Split lines;
    bool torn;
  } cases[] = {
      {"", {}, false},
      {"a\n", {"a"}, false},
      {"a\n\nb\n", {"a", "", "b"}, false},
      {"a\nb", {"a"}, true},
      {"a\r\n", {"a\r"}, false},
      {"a\n" + std::string(3, '\0'), {"a"}, true},
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}, false},
  };
  for (const auto& c : cases) {
    bool torn = !c.torn;
    EXPECT_EQ(c.lines, Tollomar::RecordField::Lines(c.text, &torn));
    EXPECT_EQ(c.torn, torn);
  }
}
