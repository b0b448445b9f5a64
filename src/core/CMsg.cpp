#include "core/CMsg.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/CMsgTable.h"

namespace {

const char kErrorInStringtable[] = "----Error in Stringtable----";
const char kUnknownText[] = "???";

// UTF-8 text of a row; invalid UTF-8 or a missing text gives the empty text.
wxString Decode(const char* text) { return text ? wxString::FromUTF8(text) : wxString(); }

}  // namespace

std::atomic<int> CMsg::m_iLanguage{kGerman};

CMsg::CMsg(unsigned int id) {
  if (LoadString(id).empty()) assign(kUnknownText);
}

CMsg::~CMsg() = default;

wxString CMsg::LoadString(unsigned int id) {
  const Tollomar::CMsgRow* row = m_iLanguage.load(std::memory_order_relaxed) == kEnglish
                                     ? Tollomar::kMsgTableEnglish
                                     : Tollomar::kMsgTableGerman;
  // Ids compare as signed 32-bit values, so 4294967295 meets the end marker
  // -1 first and is never found.
  const auto wanted = static_cast<std::int32_t>(id);
  for (; row->id != -1; ++row) {
    if (row->id == wanted) {
      wxString text = Decode(row->text);
      assign(text);
      return text;
    }
  }
  assign(kErrorInStringtable);
  return wxString(kErrorInStringtable);
}

wxString CMsg::GetText(unsigned int id, unsigned int language) {
  if (language != kNeutralLanguage) return wxString();
  const auto wanted = static_cast<std::int32_t>(id);
  for (const Tollomar::CMsgRow* row = Tollomar::kMsgTableNeutral; row->text != nullptr; ++row) {
    if (row->id == wanted) return Decode(row->text);
  }
  return wxString();
}

wxString CMsg::GetGText(unsigned int id) { return GetText(id, kNeutralLanguage); }

namespace {

std::mutex g_svnRevMutex;
char g_svnRevInput[256];
char g_svnRevResult[256];

// Blanks the keyword and the "$" that closes it, then copies the first
// blank-separated token into the result buffer. The token is cut out of the
// input buffer in place, as a tokenizer would.
void TakeRevision(char* keyword, std::size_t keywordLength) {
  std::memset(keyword, ' ', keywordLength);
  if (char* dollar = std::strchr(g_svnRevInput, '$')) *dollar = ' ';
  char* start = g_svnRevInput;
  while (*start == ' ') ++start;
  char* end = start;
  while (*end != '\0' && *end != ' ') ++end;
  *end = '\0';
  // A keyword with nothing after it yields the empty text.
  std::strncpy(g_svnRevResult, start, sizeof(g_svnRevResult) - 1);
  g_svnRevResult[sizeof(g_svnRevResult) - 1] = '\0';
}

}  // namespace

wxString CMsg::GetSvnRev(const char* text) {
  std::lock_guard<std::mutex> lock(g_svnRevMutex);
  std::strncpy(g_svnRevInput, text ? text : "$Rev: 988 $", sizeof(g_svnRevInput) - 1);
  g_svnRevInput[sizeof(g_svnRevInput) - 1] = '\0';
  if (char* keyword = std::strstr(g_svnRevInput, "$Revision:")) TakeRevision(keyword, 10);
  if (char* keyword = std::strstr(g_svnRevInput, "$Rev:")) TakeRevision(keyword, 5);
  return wxString(g_svnRevResult, wxConvLibc);
}
