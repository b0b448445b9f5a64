/*
 * Checks the message catalogue on two levels: the raw tables, and the classes that look texts up
 * and format them. The table tests walk the rows directly and compare both languages by id and by
 * format conversions, so a text changed in one language alone is noticed. The lookup tests switch
 * CMsg::m_iLanguage, a static that the whole process shares, and use a guard to put it back. An id
 * without a text yields a fixed error text in CMsg and CFMsg, but an empty string in GetText and
 * GetGText.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/CMsgTable.h"

namespace {

// What a CMsg holds when the current language has no text for its id; callers get this text
// instead of an exception or an empty string.
const wxString kError = "----Error in Stringtable----";

wxString U8(const char* s) { return wxString::FromUTF8(s); }

// Sets the catalogue language for one test and restores it afterwards.
class LanguageGuard {
 public:
  // Saves the old value before setting the new one. A test may then assign m_iLanguage directly as
  // often as it likes; the destructor returns to the state before the guard.
  explicit LanguageGuard(int language) : saved_(CMsg::m_iLanguage) { CMsg::m_iLanguage = language; }
  ~LanguageGuard() { CMsg::m_iLanguage = saved_; }

 private:
  int saved_;
};

// Stops at either end marker, because the language tables end with id -1 and the neutral table
// with a null text. For a repeated id the first text is kept and the id is added to `duplicates`.
std::map<int, std::string> Rows(const Tollomar::CMsgRow* table, std::vector<int>* duplicates) {
  std::map<int, std::string> rows;
  for (; table->id != -1 && table->text != nullptr; ++table) {
    if (!rows.emplace(table->id, table->text).second) duplicates->push_back(table->id);
  }
  return rows;
}

// The printf conversions of a format, in order ("%s", "%3.2f", "%%", ...).
std::vector<std::string> Conversions(const std::string& format) {
  // "%%" counts as a conversion too. Text 10223 gives "%s", "%d", "%d". A blank is a valid printf
  // flag, so a percent sign followed by a blank and a conversion letter is also matched.
  static const std::regex conversion(R"(%[-+ #0]*[0-9]*(\.[0-9]+)?(hh|h|ll|l|L|z|j|t)?[diouxXeEfgGcsp%])");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(format.begin(), format.end(), conversion); it != std::sregex_iterator();
       ++it)
    found.push_back(it->str());
  return found;
}

}  // namespace

TEST(CMsgTables, RowCountsIdsAndTermination) {
  std::vector<int> dupEn, dupDe, dupNeutral;
  const auto en = Rows(Tollomar::kMsgTableEnglish, &dupEn);
  const auto de = Rows(Tollomar::kMsgTableGerman, &dupDe);
  const auto neutral = Rows(Tollomar::kMsgTableNeutral, &dupNeutral);
  EXPECT_TRUE(dupEn.empty());
  EXPECT_TRUE(dupDe.empty());
  EXPECT_TRUE(dupNeutral.empty());
  EXPECT_EQ(688u, en.size());
  EXPECT_EQ(688u, de.size());
  EXPECT_EQ(27u, neutral.size());
  // Every row has a text: the loop above stops only at the end marker.
  EXPECT_EQ(Tollomar::kMsgTableEnglish[688].id, -1);
  EXPECT_EQ(Tollomar::kMsgTableGerman[688].id, -1);
  EXPECT_EQ(Tollomar::kMsgTableNeutral[27].text, nullptr);

  // The same ids in both languages.
  std::set<int> onlyDe, onlyEn;
  for (const auto& row : de)
    if (!en.count(row.first)) onlyDe.insert(row.first);
  for (const auto& row : en)
    if (!de.count(row.first)) onlyEn.insert(row.first);
  EXPECT_TRUE(onlyDe.empty());
  EXPECT_TRUE(onlyEn.empty());
  // The map is sorted by id, so its ends are the lowest and the highest id.
  EXPECT_EQ(10000, en.begin()->first);
  EXPECT_EQ(13189, en.rbegin()->first);

  std::set<int> neutralIds, expectedNeutral;
  for (const auto& row : neutral) neutralIds.insert(row.first);
  // Leaves 13000 to 13011, 13015 to 13017 and 13020 to 13031, which is 12 + 3 + 12 = 27 ids, the
  // row count checked above.
  for (int id = 13000; id <= 13031; ++id)
    if (id < 13012 || (id >= 13015 && id <= 13017) || id >= 13020) expectedNeutral.insert(id);
  EXPECT_EQ(expectedNeutral, neutralIds);
}

TEST(CMsgTables, BothLanguagesTakeTheSameFormatArguments) {
  std::vector<int> dup;
  const auto en = Rows(Tollomar::kMsgTableEnglish, &dup);
  const auto de = Rows(Tollomar::kMsgTableGerman, &dup);
  // Date and time formats for wxDateTime::Format, ordered per language.
  const std::set<int> dateFormats = {10502, 10503, 10504};
  for (const auto& row : en) {
    if (dateFormats.count(row.first)) continue;
    // The order counts as well as the kinds: the caller passes the same arguments in the same
    // order for both languages, so a translation that swaps %s and %d would read the wrong types.
    EXPECT_EQ(Conversions(row.second), Conversions(de.at(row.first))) << "id " << row.first;
  }
}

TEST(CMsgTables, EveryRowIsNonEmptyUtf8) {
  for (int language : {0, 1}) {
    LanguageGuard guard(language);
    const Tollomar::CMsgRow* table = language == 0 ? Tollomar::kMsgTableEnglish : Tollomar::kMsgTableGerman;
    // Unlike Rows, this loop ends at id -1 alone, so a null text in the middle would not cut the
    // check short.
    for (; table->id != -1; ++table) {
      const CMsg text(static_cast<unsigned int>(table->id));
      EXPECT_NE("???", text) << "id " << table->id;
      EXPECT_NE(kError, text) << "id " << table->id;
    }
  }
}

TEST(CMsg, LooksUpTheTableOfTheCurrentLanguage) {
  struct Case {
    int language;
    unsigned int id;
    const char* expected;  // UTF-8
  };
  // Language 0 is English; 1, 2 and -1 all read the German table. 13002 exists only in the neutral
  // table and is therefore an error here. 4294967295 is -1 as an unsigned number, the id of the
  // end marker, and must not match that row.
  const Case cases[] = {
      {0, 10074, "The application was started."},
      {1, 10074, "Die Anwendung wurde gestartet."},
      {2, 10074, "Die Anwendung wurde gestartet."},
      {-1, 10074, "Die Anwendung wurde gestartet."},
      {0, 10076, "2.4.0.0"},
      {1, 10076, "2.4.0.0"},
      {0, 10439, "The signature process of the sign-me API was successfully created."},
      {1, 10439, "Der Signaturprocess der sign-me API wurde erfolgreich erstellt."},
      {0, 10413, "Ungültige Indexfile!"},
      {1, 10413, "Ungültige Indexdatei!"},
      {0, 10115, "Ready"},
      {1, 10115, "Bereit"},
      {0, 10502, "%Y.%m.%d"},
      {1, 10504, "%d.%m.%Y %H:%M:%S"},
      {0, 10235, "Welcome on Host %s.\r\nYou are connected to %s %s.\r\nSystem ready.\r\n"},
      {0, 10223,
       " The sorting of the batch %s is finished. %d documents are moved,  %d signatures are rejected."},
      {0, 10995, "valid until "},
      {1, 13151, "Ungütltige Anfrage"},
      {0, 10063, "----Error in Stringtable----"},
      {1, 10063, "----Error in Stringtable----"},
      {0, 13002, "----Error in Stringtable----"},
      {1, 99999, "----Error in Stringtable----"},
      {0, 4294967295u, "----Error in Stringtable----"},
      {1, 4294967295u, "----Error in Stringtable----"},
  };
  for (const Case& c : cases) {
    LanguageGuard guard(c.language);
    EXPECT_EQ(U8(c.expected), CMsg(c.id)) << "id " << c.id << " language " << c.language;
  }
}

TEST(CMsg, KeepsItsTextWhenTheLanguageChanges) {
  LanguageGuard guard(1);
  // The text is fixed at construction, so a later change of language affects only objects made
  // afterwards.
  const CMsg german(10074);
  CMsg::m_iLanguage = 0;
  EXPECT_EQ("Die Anwendung wurde gestartet.", german);
  EXPECT_EQ("The application was started.", CMsg(10074));
}

TEST(CMsg, LoadStringReplacesTheText) {
  LanguageGuard guard(0);
  CMsg msg(10074);
  EXPECT_EQ("2.4.0.0", msg.LoadString(10076));
  EXPECT_EQ("2.4.0.0", msg);
  // A failed lookup also replaces the text; the old one is not kept.
  EXPECT_EQ(kError, msg.LoadString(10063));
  EXPECT_EQ(kError, msg);
}

TEST(CMsg, NeutralTableIsServedOnlyForItsLanguageCode) {
  EXPECT_EQ("pdf", CMsg::GetGText(13002));
  EXPECT_EQ("bak", CMsg::GetGText(13008));
  EXPECT_EQ("p7s|pkcs7|p7m|cms|", CMsg::GetGText(13005));
  EXPECT_EQ("cer|crt|", CMsg::GetGText(13011));
  // 15000 is the language code that reaches the neutral table through GetText; codes 0 and 1 find
  // nothing for the same kind of id.
  EXPECT_EQ("SIG:DATEUTC", CMsg::GetText(13031, 15000));
  EXPECT_EQ("", CMsg::GetGText(13012));
  EXPECT_EQ("", CMsg::GetGText(10074));
  EXPECT_EQ("", CMsg::GetGText(4294967295u));
  EXPECT_EQ("", CMsg::GetText(13002, 0));
  EXPECT_EQ("", CMsg::GetText(13002, 1));
}

TEST(CMsg, SvnRevTakesTheNumberAfterTheKeyword) {
  // One sequence: a text without keyword returns the previous result.
  EXPECT_EQ("988", CMsg::GetSvnRev(nullptr));
  EXPECT_EQ("1234", CMsg::GetSvnRev("$Rev: 1234 $"));
  EXPECT_EQ("42", CMsg::GetSvnRev("$Revision: 42 $"));
  EXPECT_EQ("42", CMsg::GetSvnRev("no keyword here"));
  EXPECT_EQ("77", CMsg::GetSvnRev("$Rev: 77"));
  // A keyword without a number gives an empty result, and that becomes the previous result for the
  // next text without a keyword.
  EXPECT_EQ("", CMsg::GetSvnRev("$Revision: $"));
  std::string longText(250, 'x');
  longText += " $Rev: 5 $";  // the keyword lies beyond the 255 characters kept
  // 251 characters precede the keyword, so the 255 kept end right after "$Rev", before the colon.
  // No keyword is recognised, and the empty result of "$Revision: $" is returned again.
  EXPECT_EQ("", CMsg::GetSvnRev(longText.c_str()));
  EXPECT_EQ("988", CMsg::GetSvnRev(nullptr));
}

TEST(CFMsg, FormatsTheCatalogueTextWithTypedArguments) {
  LanguageGuard guard(0);
  EXPECT_EQ("The configuration was read from 'config3.xml'.", CFMsg(10206, "config3.xml"));
  EXPECT_EQ("The configuration was read from '/etc/c.xml'.", CFMsg(10206, wxString("/etc/c.xml")));
  // A CMsg can itself be an argument for %s, so one catalogue text can be set into another.
  EXPECT_EQ("Ready [Errorcode: -1022]", CFMsg(10138, CMsg(10115), -1022));
  EXPECT_EQ("The effective probability of selection in  B1 amounts to 12.50 percent.",
            CFMsg(10120, wxString("B1"), 12.5));
  EXPECT_EQ("The application was started.", CFMsg(10074));
  // The error text has no conversions, so surplus arguments for an unknown id do no harm to the
  // result.
  EXPECT_EQ(kError, CFMsg(10063, 1, wxString("x")));

  CMsg::m_iLanguage = 1;
  EXPECT_EQ("Die Signatursitzung wird nach 5 Signaturen automatisch beendet.", CFMsg(10116, 5));
  EXPECT_EQ(U8("Die Konfiguration wurde aus '/tmp/ä.xml' geladen."), CFMsg(10206, U8("/tmp/ä.xml")));
}
