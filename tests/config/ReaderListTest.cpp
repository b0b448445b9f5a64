// The smart-card reader list: its file reader and writer, and the list that
// reads the file or rebuilds it from the signature provider's readers.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <regex>

#include "ConfigTestUtil.h"
#include "config/entities/ReaderConfig.h"
#include "config/reader/ReaderConfigParser.h"
#include "config/writer/ReaderConfigWriter.h"
#include "util/FolderEntry.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/IReaderSource.h"
#include "support/TestSupport.h"

using namespace configtest;
using namespace Tollomar::Configuration;
using ostrelapi::core::CSignatureProvider;
namespace fs = std::filesystem;

namespace {

// Two readers; counts how often it is asked.
class TwoReaders : public ostrelapi::core::IReaderSource {
 public:
  // Raised by both count() and name(), so a value of 0 proves that the provider was asked for
  // neither. pinPad() is not counted.
  int calls = 0;
  int count() override {
    ++calls;
    return 2;
  }
  std::string name(int index) override {
    ++calls;
    return index == 0 ? "Reader Zero" : index == 1 ? "Reader One" : "";
  }
  bool pinPad(int) override { return false; }
};

// Flattens a list to "id|alias|name;" per entry, in list order, so one string comparison covers
// number, order and content. An empty list gives "". The list keeps its entries; nothing is freed
// here.
std::string Entries(const wxList* list) {
  std::string out;
  for (wxList::compatibility_iterator n = list->GetFirst(); n; n = n->GetNext()) {
    auto* e = static_cast<ReaderEntry*>(n->GetData());
    out += I(e->getId()) + "|" + S(e->getAlias()) + "|" + S(e->getName()) + ";";
  }
  return out;
}

// The list holds untyped pointers, so the entries have to be deleted through their real type
// before the list goes. The list itself must come from the heap, as the ones from GetReaders() do.
void DeleteList(wxList* list) {
  for (wxList::compatibility_iterator n = list->GetFirst(); n; n = n->GetNext())
    delete static_cast<ReaderEntry*>(n->GetData());
  delete list;
}

// What the parser reads from `path`: "" for a failed parse, else "ok:" and
// the entries.
std::string ParseFile(const std::string& path) {
  ReaderConfigParser parser(wxString::FromUTF8(path.c_str()));
  wxList* readers = parser.GetReaders();
  // Entries left over from a failed parse are still printed, only without "ok:". An expected ""
  // therefore demands both a failure and an empty list.
  std::string out = parser.WasSuccesful() ? "ok:" + Entries(readers) : Entries(readers);
  DeleteList(readers);
  return out;
}

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

TEST(ReaderListParser, Cases) {
  toltest::TempDir dir("rdr");
  // The rows fix the lenient rules: tag names match in any case, a missing id stays -1, " 2 " is
  // read as 2, "x1" as 0, and 99999999999 is capped at 2147483647. A repeated alias overwrites the
  // earlier one. A nested reader yields one entry, and the name after its closing tag is ignored.
  // A wrong root element or a truncated document fails.
  const struct {
    const char* content;
    const char* expected;
  } cases[] = {
      {"<readers/>", "ok:"},
      {"<READERS><Reader><ID>1</ID><Alias>a</Alias><NAME>n</NAME></Reader></READERS>", "ok:1|a|n;"},
      {"<readers><reader><alias>a</alias></reader></readers>", "ok:-1|a|;"},
      {"<readers><reader><id> 2 </id></reader><reader><id>x1</id></reader>"
       "<reader><id>-3</id></reader><reader><id>99999999999</id></reader></readers>",
       "ok:2||;0||;-3||;2147483647||;"},
      {"<readers><reader><alias>  a b  </alias></reader></readers>", "ok:-1|  a b  |;"},
      {"<readers><id>5</id><alias>x</alias><reader><name>n</name></reader></readers>", "ok:-1||n;"},
      {"<readers><reader><alias>first</alias><alias>second</alias></reader></readers>", "ok:-1|second|;"},
      {"<readers><reader><alias>outer</alias><reader><alias>inner</alias></reader>"
       "<name>late</name></reader></readers>",
       "ok:-1|inner|;"},
      {"<readers><reader><id>0</id></reader><reader><id>1</id></reader><reader><id>2</id></reader></readers>",
       "ok:0||;1||;2||;"},
      {"<readers><reader><alias><![CDATA[a<b]]></alias><name>x &amp; y</name></reader></readers>",
       "ok:-1|a<b|x & y;"},
      {"<other><reader><id>1</id></reader></other>", ""},
      {"<readers><reader>", ""},
      {"", ""},
  };
  // Each row overwrites the same file, so no row sees the content of the one before it.
  for (const auto& c : cases) {
    const std::string path = dir.file("readers.xml");
    toltest::WriteFile(path, c.content);
    EXPECT_EQ(c.expected, ParseFile(path)) << c.content;
  }
  EXPECT_EQ("", ParseFile(dir.file("missing.xml")));
  ReaderConfigParser missing(W(dir.file("missing.xml")));
  EXPECT_EQ("File does not exist", S(missing.GetErrorText()));
}

TEST(ReaderListParser, ReadsDeclaredLatin1AndHandsOutIndependentCopies) {
  // Allocated on the heap so that it can be deleted while both lists are still in use.
  auto* parser = new ReaderConfigParser(W(toltest::TestDataDir() + "/config/readers-latin1.xml"));
  ASSERT_TRUE(parser->WasSuccesful());
  wxList* first = parser->GetReaders();
  wxList* second = parser->GetReaders();
  EXPECT_NE(first->GetFirst()->GetData(), second->GetFirst()->GetData());
  delete parser;
  // Read after the parser is gone: the entries must not point into it.
  EXPECT_EQ("0|Gerät 1|Kartenleser für Signaturen;", Entries(first));
  DeleteList(first);
  DeleteList(second);
}

TEST(ReaderListWriter, WritesWhatTheParserReadsBack) {
  toltest::TempDir dir("rdw");
  const std::string path = dir.file("a/b/readers.xml");  // folders are created
  wxList list;
  // No id is set, so the entry is written and read back with the default of -1.
  auto* odd = new ReaderEntry();
  // XML parsers turn a literal CR LF into a single LF. The CR comes back only if the writer emits
  // it as a character reference.
  odd->setAlias(W("a<b>&\"c'\r\nd"));
  // U+0001 is not allowed in XML 1.0, so the writer drops it and the two spaces around it remain
  // in the expected text. The space after \x01 also ends the hex escape.
  odd->setName(W("Lesegerät \x01 eins"));
  auto* plain = new ReaderEntry();
  plain->setId(1);
  plain->setAlias("Reader One");
  plain->setName("Reader One");
  list.Append(odd);
  list.Append(plain);

  Tollomar::NoteConfiguredFile(path);  // as the application context names it
  ReaderConfigWriter writer(W(path));
  ASSERT_TRUE(writer.Store(&list));
  EXPECT_EQ("ok:-1|a<b>&\"c'\r\nd|Lesegerät  eins;1|Reader One|Reader One;", ParseFile(path));
  // Nothing but the file itself is left in its folder.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.file("a/b"))) files += entry.is_regular_file();
  EXPECT_EQ(1, files);

  // Storing an empty list is a success and replaces the two earlier entries; only a null list is
  // refused.
  wxList empty;
  ASSERT_TRUE(writer.Store(&empty));
  EXPECT_EQ("ok:", ParseFile(path));
  EXPECT_EQ(std::string::npos, toltest::ReadFile(path).find("<reader>"));
  EXPECT_FALSE(writer.Store(nullptr));

  // DeleteList() does not fit here, because this list lives on the stack and only its entries need
  // deleting.
  for (wxList::compatibility_iterator n = list.GetFirst(); n; n = n->GetNext())
    delete static_cast<ReaderEntry*>(n->GetData());
}

TEST(ReaderListWriter, FailureLeavesNoFileAndIsLogged) {
  toltest::TempDir dir("rdw");
  // A regular file stands where the folder would have to be, so the path below it cannot be
  // created.
  toltest::WriteFile(dir.file("plain"), "x");
  wxList empty;
  toltest::LogCapture log;
  Tollomar::NoteConfiguredFile(dir.file("plain/readers.xml"));
  ReaderConfigWriter writer(W(dir.file("plain/readers.xml")));
  EXPECT_FALSE(writer.Store(&empty));
  EXPECT_TRUE(log.contains("reader list", "ERROR")) << log.all();
  EXPECT_EQ("x", toltest::ReadFile(dir.file("plain")));
}

class ReaderList : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source is registered globally by address. TearDown() has to clear it before source_ is
    // destroyed with the fixture.
    CSignatureProvider::SetReaderSource(&source_);
    Tollomar::NoteConfiguredFile(file_);
  }
  void TearDown() override { CSignatureProvider::SetReaderSource(nullptr); }

  TwoReaders source_;
  toltest::TempDir dir_{"rdl"};
  // Initialised from dir_, so it must stay declared after it.
  std::string file_ = dir_.file("readers.xml");
};

TEST_F(ReaderList, WithoutFileTheProviderReadersAreListedAndWritten) {
  // The constructor alone does the work: it finds no file, asks the provider and writes the
  // result. The reader's index becomes the id, and its name serves as alias too.
  ReaderConfig readers(nullptr, W(file_));
  EXPECT_EQ(2, readers.getReaderCount());
  EXPECT_EQ("0|Reader Zero|Reader Zero;1|Reader One|Reader One;", Entries(readers.getReaderList()));
  EXPECT_EQ("ok:0|Reader Zero|Reader Zero;1|Reader One|Reader One;", ParseFile(file_));
}

TEST_F(ReaderList, ReadableFileIsUsedWithoutAskingTheProvider) {
  toltest::WriteFile(file_, "<READERS><reader><id>4</id><alias>x</alias><name>X</name></reader></READERS>");
  ReaderConfig mixedCase(nullptr, W(file_));
  EXPECT_EQ("4|x|X;", Entries(mixedCase.getReaderList()));

  // An empty but well-formed list counts as read, so it does not trigger a rebuild from the
  // provider.
  toltest::WriteFile(file_, "<readers/>");
  ReaderConfig empty(nullptr, W(file_));
  EXPECT_EQ(0, empty.getReaderCount());
  EXPECT_EQ(nullptr, empty.getReaderForIdx(0));
  // Covers both objects above, since the counter is never reset.
  EXPECT_EQ(0, source_.calls);
  EXPECT_EQ("<readers/>", toltest::ReadFile(file_));
}

TEST_F(ReaderList, Lookups) {
  toltest::WriteFile(file_,
                     "<readers><reader><id>0</id><alias>card</alias></reader>"
                     "<reader><id>1</id><alias>other</alias></reader>"
                     "<reader><id>2</id><alias>card</alias></reader></readers>");
  ReaderConfig readers(nullptr, W(file_));
  ASSERT_EQ(3, readers.getReaderCount());
  // Two entries share the alias "card", with ids 0 and 2; the later one wins.
  EXPECT_EQ(2, readers.getReaderForAlias("card")->getId());
  EXPECT_EQ(nullptr, readers.getReaderForAlias("Card"));
  EXPECT_EQ(nullptr, readers.getReaderForAlias("none"));
  EXPECT_EQ(1, readers.getReaderForIdx(1)->getId());
  EXPECT_EQ(nullptr, readers.getReaderForIdx(-1));
  // With three entries the valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(nullptr, readers.getReaderForIdx(readers.getReaderCount()));

  // A failed read must leave the list already in memory untouched, hence still three entries.
  fs::remove(file_);
  EXPECT_FALSE(readers.readCfgFile());
  EXPECT_EQ(3, readers.getReaderCount());
}

TEST_F(ReaderList, RefreshRestoresTheSslSwitch) {
  toltest::WriteFile(file_, "<readers/>");
  ReaderConfig readers(nullptr, W(file_));
  // Both values are tried, because a refresh that always left the switch in one position would
  // pass with just one of them. The second pass also shows that the list is replaced: appending
  // would give 4 readers.
  for (bool before : {true, false}) {
    CSignatureProvider::setSSLActive(before);
    readers.refresh();
    EXPECT_EQ(before, CSignatureProvider::getSSLActive());
    EXPECT_EQ(2, readers.getReaderCount());
  }
  EXPECT_EQ("<readers/>", toltest::ReadFile(file_));  // refresh writes nothing
}

TEST_F(ReaderList, UnreadableFileIsKeptAsideThenWrittenAnew) {
  // Cut off before the closing tags, so the file exists but does not parse.
  toltest::WriteFile(file_, "<readers><reader>");
  toltest::LogCapture log;
  ReaderConfig readers(nullptr, W(file_));
  EXPECT_EQ(2, readers.getReaderCount());

  std::vector<std::string> broken;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    if (entry.path().filename().string().find(".broken-") != std::string::npos)
      broken.push_back(entry.path().filename().string());
  // Stops the test here on a mismatch, because broken[0] is accessed below.
  ASSERT_EQ(1u, broken.size());
  EXPECT_TRUE(std::regex_match(broken[0], std::regex(R"(readers\.xml\.broken-\d{14})"))) << broken[0];
  EXPECT_EQ("<readers><reader>", toltest::ReadFile(dir_.file(broken[0])));
  EXPECT_TRUE(log.contains("XML parse error", "ERROR")) << log.all();
  // The rebuilt list goes to the original name, while the copy set aside keeps the old bytes.
  EXPECT_EQ("ok:0|Reader Zero|Reader Zero;1|Reader One|Reader One;", ParseFile(file_));
}

}  // namespace
