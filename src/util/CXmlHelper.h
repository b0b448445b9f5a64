// Answers slash paths (CXpathDescriptor) over XML held as plain text, by
// substring search: no parsing, no entity decoding, exact case-sensitive
// names, namespace prefixes are part of a name.
#ifndef TOL_UTIL_CXMLHELPER_H
#define TOL_UTIL_CXMLHELPER_H

#include <wx/string.h>

#include <cstddef>

class CXpathDescriptor;

// A scanner serves one text on one thread; it is not copied. Positions
// count characters from 0. getErrorState() after each operation: 0
// success, 1 file cannot be opened, 2 file refused (others may change it),
// 3 not found. Nothing throws or logs.
class CXmlHelper {
 public:
  explicit CXmlHelper(wxString text);
  virtual ~CXmlHelper();

  // Appends the file's lines, each followed by "\n\r", then Init; the text
  // ends where bytes that do not decode begin. The file is opened once
  // through TrustedFile and read from that descriptor. 0, 1 when it cannot
  // be opened, or 2 when users other than the service user may change it
  // (nothing changed then).
  int ReadFile(wxString fileName);
  // Position 0, no current tag, error state 0, comments removed.
  void Init();
  void StripComments();

  // The whole text of the first / next element of that name ("<name>" form
  // preferred over "<name " form), markup included; empty when none.
  wxString GetFirstTag(wxString name);
  wxString GetNextTag();
  // The text between the first "<" and the first blank after it.
  wxString GetTagName();
  // Value of the attribute named by the argument without its first
  // character ("@ID" -> ID), found as a plain substring from the position.
  wxString GetTagAttribut(wxString name);
  // Content between the first ">" from the position and the last "<".
  wxString GetTagValue();

  // Number of matches of the path. Moves this scanner's tag and position.
  int GetXPathCount(CXpathDescriptor& path);
  // 0 when the path has a match, else the error state the count left.
  int FindXPath(CXpathDescriptor& path);
  // The index-th match (from 0): an attribute value, an element's content,
  // or with wholeElement the element's whole text. Empty with error state 3
  // when there are not that many.
  wxString GetXPathValue(CXpathDescriptor& path, int index, bool wholeElement);

  int getErrorState() const { return errorState; }

 private:
  // Position of `what` at or after `from`, or -1.
  int Find(const wxString& what, int from) const;
  // The walk shared by the count and the value (see the .cpp).
  int Walk(CXpathDescriptor& path, int index, bool wholeElement, wxString* value);

  wxString xmlText;
  int errorState;
  int scanPosition;
  wxString currentTag;
  // The "<name>" form of currentTag does not occur from this position on
  // (-1: not known); spares GetNextTag a search to the end for each tag.
  int plainFormMissingFrom;
};

#endif
