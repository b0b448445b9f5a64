// Hands out the pieces of a text between occurrences of a separator, one
// per call. No trimming, quoting or escaping.
#ifndef TOL_UTIL_CTOKEN_H
#define TOL_UTIL_CTOKEN_H

#include <wx/string.h>

// Usage: construct, set m_separator if not " ", then call GetNextToken once
// for every time MoreTokens() is true. A text with k separators gives k + 1
// pieces; a text without a separator gives none. One text, one thread.
class CToken {
 public:
  explicit CToken(wxString text);
  virtual wxString GetNextToken();
  virtual bool MoreTokens();
  virtual ~CToken();

  // Searched as a whole text; the rest continues after the whole
  // separator. Must not be empty (an empty one never occurs).
  wxString m_separator;

 private:
  wxString m_rest;
  short m_lastPending;
};

#endif
