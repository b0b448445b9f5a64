// One slash path ("/a/b/@c") split into its non-empty steps, for the XML
// text scanner CXmlHelper.
#ifndef TOL_CONFIG_ENTITIES_CXPATHDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CXPATHDESCRIPTOR_H

#include <wx/arrstr.h>
#include <wx/string.h>

// A plain value on its user's stack; one thread at a time.
// After Init: getDepth() equals the number of steps, no step is empty or
// holds "/"; isLastOption() tells that SOME step starts with "@".
class CXpathDescriptor {
 public:
  explicit CXpathDescriptor(wxString path);
  ~CXpathDescriptor();

  // Splits the path text anew.
  void Init();
  // Stores the text and splits it.
  void setXpath(const wxString& path);
  // The step at a 0-based index; empty outside 0 .. getDepth()-1.
  wxString getPathpartAt(int index) const;

  wxString getXpath() const { return xpath; }
  int getDepth() const { return depth; }
  // Stores without checking: can break the invariant above.
  void setDepth(int value) { depth = value; }
  bool isLastOption() const { return lastOption; }
  void setLastOption(bool value) { lastOption = value; }
  // The descriptor's own steps, not a copy.
  wxArrayString& getPathArray() { return pathArray; }

 private:
  wxString xpath;
  int depth;
  bool lastOption;
  wxArrayString pathArray;
};

#endif
