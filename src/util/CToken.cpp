#include "util/CToken.h"

namespace {

// Position of the separator in text, or npos; an empty separator never
// occurs (it would otherwise yield empty pieces for ever).
size_t FindSeparator(const wxString& text, const wxString& separator) {
  if (separator.empty()) return wxString::npos;
  return text.find(separator);
}

}  // namespace

CToken::CToken(wxString text) : m_separator(" "), m_rest(text), m_lastPending(0) {}

CToken::~CToken() {}

bool CToken::MoreTokens() {
  if (FindSeparator(m_rest, m_separator) != wxString::npos) return true;
  return m_lastPending == 1;
}

wxString CToken::GetNextToken() {
  if (m_lastPending == 1) {
    m_lastPending = 0;
    return m_rest;
  }
  size_t p = FindSeparator(m_rest, m_separator);
  wxString piece;
  if (p == wxString::npos) {
    piece = m_rest;
  } else {
    piece = m_rest.Left(p);
    m_rest = m_rest.Mid(p + m_separator.length());
  }
  if (FindSeparator(m_rest, m_separator) == wxString::npos) m_lastPending = 1;
  return piece;
}
