// The code tables of remote signing and of the two dialects: words,
// decode ranges and fallbacks, and the action predicates.
#include <gtest/gtest.h>

#include <functional>

#include "core/CMsg.h"
#include "remotesign/RemoteSignAction.h"
#include "remotesign/RemoteSignCertType.h"
#include "remotesign/RemoteSignProcessMode.h"
#include "remotesign/RemoteSignProcessState.h"
#include "remotesign/RemoteSignSignMode.h"
#include "remotesign/signme/SignMeAction.h"
#include "remotesign/signme/SignMeCodes.h"
#include "remotesign/swisscom/SwisscomCodes.h"

namespace {

// The std::function members erase the class, so static functions of unrelated classes run through
// one loop. Words and texts are separate lists because the two directions are not inverse:
// CRemoteSignAction encodes 10 as CREATE_SIGN_PROCESS, yet decodes that word to 0.
struct Table {
  const char* name;
  std::function<wxString(int)> encode;
  std::function<int(wxString)> decode;
  std::vector<std::pair<int, const char*>> words;  // encode(code) == word
  std::vector<std::pair<const char*, int>> texts;  // decode(text) == code
};

// The rows favour the edges: a code past the end encodes to an empty word. Decoding ignores case
// but not blanks, so "sign" gives 1 and " SIGN" the fallback. The fallback is 0 in some tables,
// but -10 for the sign modes and the two dialects' actions, where 0 is a real code (DEFAULT or
// VERSION). The certificate types decode QUALFIED to 3 and QUALIFIED to 0, while the sign modes
// encode 3 as QUALIFIED, so the spellings are not interchangeable.
std::vector<Table> Tables() {
  return {
      {"CRemoteSignAction",
       CRemoteSignAction::encode,
       CRemoteSignAction::decode,
       {{0, "NONE"}, {1, "SIGN"}, {9, "REQUEST_TAN"}, {10, "CREATE_SIGN_PROCESS"}, {11, "UPDATE_SIGN_PROCESS"},
        {12, ""}, {-1, ""}},
       {{"sign", 1}, {"NONE", 0}, {"get_signcert", 8}, {"CREATE_SIGN_PROCESS", 0}, {"UPDATE_SIGN_PROCESS", 0},
        {" SIGN", 0}, {"", 0}}},
      {"CRemoteSignCertType",
       CRemoteSignCertType::encode,
       CRemoteSignCertType::decode,
       {{0, "?"}, {1, "BASE"}, {3, "QUALFIED"}, {4, ""}},
       {{"QUALIFIED", 0}, {"qualfied", 3}, {"?", 0}, {"advanced", 2}}},
      {"CRemoteSignProcessMode",
       CRemoteSignProcessMode::encode,
       CRemoteSignProcessMode::decode,
       {{0, ""}, {1, "DOCU"}, {2, "HASH"}, {7, ""}},
       {{"", 0}, {"HASH ", 0}, {"Docu", 1}, {"hash", 2}}},
      {"CRemoteSignProcessState",
       CRemoteSignProcessState::encode,
       CRemoteSignProcessState::decode,
       {{0, "UNKNOWN"}, {3, "CANCELLED"}, {5, "WRONG_TAN"}, {6, ""}},
       {{"send_tan", 4}, {"UNKNOWN", 0}, {"waiting", 1}, {"done", 0}}},
      {"CRemoteSignSignMode",
       CRemoteSignSignMode::encode,
       CRemoteSignSignMode::decode,
       {{-10, "?"}, {0, "DEFAULT"}, {3, "QUALIFIED"}, {-5, ""}, {4, ""}},
       {{"?", -10}, {"default", 0}, {"Qualified", 3}, {"QUALFIED", -10}, {"", -10}}},
      {"CSignMeAction",
       CSignMeAction::encode,
       CSignMeAction::decode,
       {{0, "VERSION"}, {1, "SIGN_HASH"}, {11, "UPDATE_SIGN_PROCESS"}, {-10, "?"}, {12, ""}, {-1, ""}},
       {{"VERSION", 0}, {"get_certs", 4}, {"Update_Sign_Process", 11}, {"?", -10}, {"", -10}, {"SIGN", -10}}},
      {"CSignMeCertType",
       CSignMeCertType::encode,
       CSignMeCertType::decode,
       {{3, "QUALFIED"}, {4, ""}, {-1, ""}},
       {{"qualfied", 3}, {"QUALIFIED", 0}, {"?", 0}, {"", 0}}},
      {"CSignMeResultType",
       CSignMeResultType::encode,
       CSignMeResultType::decode,
       {{0, "NONE"}, {7, "PROCESSSTATE"}, {8, ""}},
       {{"processstate", 7}, {"LoginTest", 2}, {"nothing", 0}}},
      {"CSignMeSignMode",
       CSignMeSignMode::encode,
       CSignMeSignMode::decode,
       {{-10, "?"}, {-1, ""}, {4, ""}, {3, "QUALIFIED"}},
       {{"qualified", 3}, {"DEFAULT", 0}, {"?", -10}, {"", -10}, {"x", -10}}},
      {"CSwisscomAction",
       CSwisscomAction::encode,
       CSwisscomAction::decode,
       {{-10, "?"}, {0, "VERSION"}, {3, "GET_SIGNEDDATA"}, {4, ""}, {-1, ""}},
       {{"sign_hash", 1}, {"VERSION", 0}, {"Get_SignedData", 3}, {"?", -10}, {"", -10}, {"SIGN", -10}}},
      {"CSwisscomCertType",
       CSwisscomCertType::encode,
       CSwisscomCertType::decode,
       {{0, "?"}, {3, "QUALFIED"}, {4, ""}},
       {{"qualfied", 3}, {"QUALIFIED", 0}, {"base", 1}, {"", 0}}},
      {"CSwisscomResultType",
       CSwisscomResultType::encode,
       CSwisscomResultType::decode,
       {{0, "NONE"}, {4, "PROCESSID"}, {5, ""}},
       {{"processid", 4}, {"SignData", 2}, {"CERTINFOS", 0}}},
  };
}

}  // namespace

TEST(CodeTables, WordsAndDecoding) {
  for (const Table& table : Tables()) {
    SCOPED_TRACE(table.name);
    // The code or text streamed after a check names the failing row, the trace names the table,
    // and EXPECT lets the remaining rows run.
    for (const auto& word : table.words) EXPECT_EQ(wxString(word.second), table.encode(word.first)) << word.first;
    for (const auto& text : table.texts) EXPECT_EQ(text.second, table.decode(text.first)) << text.first;
  }
}

TEST(CodeTables, ActionPredicatesClassifyTasks) {
  // Among these rows only 1 needs data, 1, 6 and 7 count as signing, and 2 and 9 are valid without
  // being either. 10 and 11 are invalid although encode has words for them, so a word alone does
  // not make a code valid.
  const struct {
    int code;
    bool valid, needsData, sign;
  } rows[] = {{-1, false, false, false}, {0, false, false, false}, {1, true, true, true},
              {2, true, false, false},   {6, true, false, true},   {7, true, false, true},
              {9, true, false, false},   {10, false, false, false}, {11, false, false, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(r.valid, CRemoteSignAction::isValidAction(r.code));
    EXPECT_EQ(r.needsData, CRemoteSignAction::isActionNeedsData(r.code));
    EXPECT_EQ(r.sign, CRemoteSignAction::isActionSign(r.code));
  }
}

TEST(CodeTables, ReturnCodesSpeakTheCatalogueLanguage) {
  // The language is process-wide and decides which texts both directions use. The checks up to its
  // restoration are EXPECT, because a failing ASSERT would return early and leave the changed
  // language to later tests.
  const int saved = CMsg::m_iLanguage;
  CMsg::m_iLanguage = 0;
  EXPECT_EQ("invalid login data", CSignMeReturnCodes::encode(-303));
  EXPECT_EQ("missing signature process id", CSignMeReturnCodes::encode(-309));
  EXPECT_EQ("", CSignMeReturnCodes::encode(-310));
  EXPECT_EQ("", CSignMeReturnCodes::encode(1));
  EXPECT_EQ(-303, CSignMeReturnCodes::decode("INVALID LOGIN DATA"));
  EXPECT_EQ(0, CSignMeReturnCodes::decode("success"));
  EXPECT_EQ(-400, CSignMeReturnCodes::decode("signature error"));
  // Only texts of the current language are recognised: with language 0 the German success text is
  // unknown and falls back to -500. An empty text gives -1 instead.
  EXPECT_EQ(-500, CSignMeReturnCodes::decode("Erfolgreich"));
  EXPECT_EQ(-1, CSignMeReturnCodes::decode(""));
  CMsg::m_iLanguage = 1;
  // The umlaut stands as UTF-8 in the source, so it is converted explicitly rather than by the
  // locale-dependent wxString constructor.
  EXPECT_EQ(wxString::FromUTF8("Ungültige Anmeldedaten"), CSignMeReturnCodes::encode(-303));
  EXPECT_EQ(0, CSignMeReturnCodes::decode("Erfolgreich"));
  EXPECT_EQ(-500, CSignMeReturnCodes::decode("success"));
  CMsg::m_iLanguage = saved;
}

TEST(CodeTables, SwisscomReturnCodesHaveNoTextForTheUnlistedOnes) {
  const int saved = CMsg::m_iLanguage;
  CMsg::m_iLanguage = 0;
  // -303 has a text in the sign-me table but none here, so the two tables cannot stand in for each
  // other.
  for (int code : {-303, -307, -308, -310, 1}) EXPECT_EQ("", CSwisscomReturnCodes::encode(code)) << code;
  EXPECT_EQ("other error", CSwisscomReturnCodes::encode(-500));
  EXPECT_EQ("nvalid hashvalue", CSwisscomReturnCodes::encode(-305));
  // -500 is a listed code with its own text and also the fallback for unknown texts, so a decoded
  // -500 alone does not tell which of the two it was.
  EXPECT_EQ(-500, CSwisscomReturnCodes::decode("OTHER ERROR"));
  EXPECT_EQ(0, CSwisscomReturnCodes::decode("success"));
  EXPECT_EQ(-309, CSwisscomReturnCodes::decode("missing signature process id"));
  EXPECT_EQ(-500, CSwisscomReturnCodes::decode("Erfolgreich"));
  EXPECT_EQ(-1, CSwisscomReturnCodes::decode(""));
  CMsg::m_iLanguage = 1;
  EXPECT_EQ(wxString::FromUTF8("Unbekannter Fehler"), CSwisscomReturnCodes::encode(-500));
  EXPECT_EQ(wxString::FromUTF8("Ungütltige Anfrage"), CSwisscomReturnCodes::encode(-300));
  EXPECT_EQ(0, CSwisscomReturnCodes::decode("Erfolgreich"));
  CMsg::m_iLanguage = saved;
}
