// The search that every code table of remote signing decodes with: the
// first candidate code whose word equals the text, ignoring case.
#ifndef TOL_REMOTESIGN_CODETABLE_H
#define TOL_REMOTESIGN_CODETABLE_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include "util/Logging.h"

namespace Tollomar {
namespace RemoteSign {

// Tries the codes from `first` to `last` (either direction, both included)
// in order, comparing `encode(code)` with `text` whole and ignoring case;
// the text is not trimmed. Writes `found` at DEBUG on a match. `fallback`
// when none matches.
template <typename Encode>
int DecodeWord(const wxString& text, int first, int last, int fallback, Encode encode,
               const log4cxx::LoggerPtr& logger, const char* found) {
  const int step = first <= last ? 1 : -1;
  for (int code = first;; code += step) {
    if (encode(code).CmpNoCase(text) == 0) {
      LOG4CXX_DEBUG(logger, found);
      return code;
    }
    if (code == last) break;
  }
  return fallback;
}

// The word of `code` in a table of `count` words for the codes from
// `first` on; the empty text outside it.
inline wxString WordOf(int code, int first, const char* const* words, int count) {
  const int index = code - first;
  if (index < 0 || index >= count) return wxString();
  return wxString::FromAscii(words[index]);
}

// encode with the tables' traces: "entering encode: <code>" and
// "leaving encode: <word>".
template <typename Word>
wxString TracedEncode(const log4cxx::LoggerPtr& logger, int code, Word word) {
  LOG4CXX_DEBUG(logger, "entering encode: " << code);
  const wxString text = word(code);
  LOG4CXX_DEBUG(logger, "leaving encode: " << Tollomar::ToLog(text));
  return text;
}

// DecodeWord with the tables' traces: "entering decode: <text>" and
// "leaving decode: <code>".
template <typename Word>
int TracedDecode(const log4cxx::LoggerPtr& logger, const wxString& text, int first, int last, int fallback,
                 Word word, const char* found) {
  LOG4CXX_DEBUG(logger, "entering decode: " << Tollomar::ToLog(text));
  const int code = DecodeWord(text, first, last, fallback, word, logger, found);
  LOG4CXX_DEBUG(logger, "leaving decode: " << code);
  return code;
}

}  // namespace RemoteSign
}  // namespace Tollomar

#endif
