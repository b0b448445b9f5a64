/*
 * Splits a slash path into steps; the constructor and setXpath() both run Init(), which rebuilds
 * the steps, their count and the attribute flag from the text.
 */
#include "config/entities/CXpathDescriptor.h"

#include <wx/tokenzr.h>

CXpathDescriptor::CXpathDescriptor(wxString path) : xpath(path), depth(0), lastOption(false) {
  Init();
}

CXpathDescriptor::~CXpathDescriptor() {}

void CXpathDescriptor::Init() {
  lastOption = false;
  depth = 0;
  pathArray.Clear();
  wxStringTokenizer tokens(xpath, "/");
  while (tokens.HasMoreTokens()) {
    wxString step = tokens.GetNextToken();
    // Skips the empty token before a leading slash or between two slashes: "/a//@ID" gives "a" and
    // "@ID", depth 2, lastOption true.
    if (step.empty()) continue;
    pathArray.Add(step);
    ++depth;
    if (step[0] == '@') lastOption = true;
  }
}

void CXpathDescriptor::setXpath(const wxString& path) {
  if (&path != &xpath) xpath = path;
  Init();
}

wxString CXpathDescriptor::getPathpartAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= pathArray.GetCount()) return wxString();
  return pathArray[static_cast<size_t>(index)];
}
