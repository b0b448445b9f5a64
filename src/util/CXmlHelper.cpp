#include "util/CXmlHelper.h"

#include <wx/file.h>
#include <wx/log.h>
#include <wx/txtstrm.h>
#include <wx/wfstream.h>

#include <climits>

#include "config/entities/CXpathDescriptor.h"
#include "util/FileIdentity.h"
#include "util/TrustedFile.h"

namespace {

int ToInt(size_t position) {
  return position == wxString::npos || position > static_cast<size_t>(INT_MAX)
             ? -1
             : static_cast<int>(position);
}

wxString TrimRight(wxString text) {
  text.Trim(true);
  return text;
}

}  // namespace

CXmlHelper::CXmlHelper(wxString text)
    : xmlText(text), errorState(0), scanPosition(0), plainFormMissingFrom(-1) {
  Init();
}

CXmlHelper::~CXmlHelper() {}

int CXmlHelper::Find(const wxString& what, int from) const {
  if (from < 0) from = 0;
  if (static_cast<size_t>(from) > xmlText.length()) return -1;
  return ToInt(xmlText.find(what, static_cast<size_t>(from)));
}

int CXmlHelper::ReadFile(wxString fileName) {
  errorState = 0;
  wxString lines;
  {
    wxLogNull quiet;  // a missing file is an answer here, not an error
    const Tollomar::TrustedFile trusted = Tollomar::TrustedFile::Open(PathBytes(fileName));
    if (trusted.status() != Tollomar::TrustedFile::Status::Opened) {
      errorState = trusted.status() == Tollomar::TrustedFile::Status::Refused ? 2 : 1;
      return errorState;
    }
    wxFile held(trusted.fd());
    wxFileInputStream file(held);
    if (!file.IsOk()) {
      held.Detach();
      errorState = 1;
      return 1;
    }
    wxTextInputStream text(file, " \t", wxConvAuto());
    while (!file.Eof()) {
      const wxFileOffset before = file.TellI();
      wxString line = text.ReadLine();
      // The read that runs into the end of the file without a character is
      // not a line of its own.
      if (line.empty() && file.Eof()) break;
      // Bytes the converter cannot decode stop the text stream where they
      // start: it then gives empty lines without reading on, for ever.
      if (line.empty() && file.TellI() == before) break;
      lines += line;
      lines += "\n\r";
    }
    held.Detach();  // the TrustedFile's descriptor
  }
  xmlText += lines;
  Init();
  return errorState;
}

void CXmlHelper::Init() {
  errorState = 0;
  scanPosition = 0;
  currentTag.clear();
  plainFormMissingFrom = -1;
  StripComments();
}

void CXmlHelper::StripComments() {
  errorState = 0;
  for (;;) {
    size_t start = xmlText.find("<!--");
    if (start == wxString::npos) return;
    // From the comment's own "<": "<!-->" closes itself.
    size_t end = xmlText.find("-->", start);
    if (end == wxString::npos)
      xmlText.erase(start);
    else
      xmlText.erase(start, end + 3 - start);
  }
}

wxString CXmlHelper::GetFirstTag(wxString name) {
  currentTag = TrimRight(name);
  scanPosition = 0;
  plainFormMissingFrom = -1;
  return GetNextTag();
}

wxString CXmlHelper::GetNextTag() {
  errorState = 3;
  int open = -1;
  if (plainFormMissingFrom < 0 || scanPosition < plainFormMissingFrom) {
    open = Find("<" + currentTag + ">", scanPosition);
    if (open < 0) plainFormMissingFrom = scanPosition;
  }
  if (open < 0) open = Find("<" + currentTag + " ", scanPosition);
  if (open < 0) return wxString();
  int close = Find(">", open);
  if (close < 0) return wxString();
  int end;
  if (close >= 1 && xmlText[static_cast<size_t>(close - 1)] == '/') {
    end = close;
  } else {
    wxString closing = "</" + currentTag + ">";
    int closingAt = Find(closing, open);
    if (closingAt < 0) return wxString();
    end = closingAt + static_cast<int>(closing.length()) - 1;
  }
  scanPosition = end + 1;
  errorState = 0;
  return xmlText.Mid(static_cast<size_t>(open), static_cast<size_t>(end - open + 1));
}

wxString CXmlHelper::GetTagName() {
  int lt = Find("<", 0);
  if (lt < 0) return wxString();
  int blank = Find(" ", lt + 1);
  if (blank < 0) return wxString();
  return TrimRight(xmlText.Mid(static_cast<size_t>(lt + 1), static_cast<size_t>(blank - lt - 1)));
}

wxString CXmlHelper::GetTagAttribut(wxString name) {
  wxString attribute = name.Mid(1);
  errorState = 3;
  int at = Find(attribute, scanPosition);
  if (at < 0) return wxString();
  int equals = Find("=", at);
  if (equals < 0) return wxString();
  size_t first = static_cast<size_t>(equals) + 1;
  if (first >= xmlText.length()) return wxString();
  wxString value;
  if (xmlText[first] == '"') {
    int quote = Find("\"", static_cast<int>(first) + 1);
    if (quote < 0) return wxString();
    value = xmlText.Mid(first + 1, static_cast<size_t>(quote) - first - 1);
  } else {
    size_t stop = xmlText.find_first_of(" \t\n\r>", first);
    if (stop == wxString::npos) return wxString();
    value = xmlText.Mid(first, stop - first);
  }
  errorState = 0;
  return value;
}

wxString CXmlHelper::GetTagValue() {
  errorState = 3;
  int gt = Find(">", scanPosition);
  if (gt < 0) return wxString();
  int lastLt = ToInt(xmlText.rfind("<"));
  wxString value;
  if (lastLt > gt + 1)
    value = TrimRight(xmlText.Mid(static_cast<size_t>(gt + 1), static_cast<size_t>(lastLt - gt - 1)));
  errorState = 0;
  return value;
}

// The walk over the path's steps. Each step is looked for inside the text
// of the first element found for the step before (a fresh scanner over that
// text), so only the first match of an intermediate step is followed; the
// last one or two steps are matched against every element. With index < 0
// it counts; otherwise it stops before the element after the index-th match
// and leaves that match in *value.
int CXmlHelper::Walk(CXpathDescriptor& path, int index, bool wholeElement, wxString* value) {
  const bool counting = index < 0;
  const int d = path.getDepth();
  const bool attributeStep = path.isLastOption();
  errorState = 0;
  wxString cur = GetFirstTag(path.getPathpartAt(0));
  if (cur.empty()) errorState = 3;
  int count = 0;
  int i = 0;
  while (i < d && errorState == 0) {
    CXmlHelper h(cur);
    const int k = i + 1;
    if (attributeStep && k == d - 2) {
      // Step k names the elements that carry the attribute step k + 1.
      for (cur = h.GetFirstTag(path.getPathpartAt(k)); !cur.empty(); cur = h.GetNextTag()) {
        if (!counting && index == count - 1) break;
        CXmlHelper element(cur);
        wxString found = element.GetTagAttribut(path.getPathpartAt(k + 1));
        if (!counting) *value = found;
        if (element.errorState == 0) ++count;
      }
      i = d;
      errorState = 0;
    } else if (attributeStep && k > d - 2) {
      // A two-step path: the attribute of the first element itself.
      wxString found = h.GetTagAttribut(path.getPathpartAt(k));
      if (!counting) *value = found;
      if (h.errorState == 0) ++count;
      i = d;
      errorState = 0;
    } else if (!attributeStep && k == d - 1) {
      for (cur = h.GetFirstTag(path.getPathpartAt(k)); !cur.empty(); cur = h.GetNextTag()) {
        if (!counting && index == count - 1) break;
        CXmlHelper element(cur);
        wxString content = element.GetTagValue();
        if (!counting) *value = wholeElement ? cur : content;
        if (element.errorState == 0) ++count;
      }
      i = d;
      errorState = 0;
    } else {
      cur = h.GetFirstTag(path.getPathpartAt(k));
      errorState = h.errorState;
      i = k;
    }
  }
  return count;
}

int CXmlHelper::GetXPathCount(CXpathDescriptor& path) { return Walk(path, -1, false, nullptr); }

int CXmlHelper::FindXPath(CXpathDescriptor& path) {
  if (GetXPathCount(path) > 0) {
    errorState = 0;
    return 0;
  }
  return errorState;
}

wxString CXmlHelper::GetXPathValue(CXpathDescriptor& path, int index, bool wholeElement) {
  if (index < 0 || GetXPathCount(path) <= index) {
    errorState = 3;
    return wxString();
  }
  wxString value;
  Walk(path, index, wholeElement, &value);
  return value;
}
