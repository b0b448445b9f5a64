// The XML text scanner: the first line of the input is a slash path, the
// rest the text it is asked about (directly and read back from a file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "config/entities/CXpathDescriptor.h"
#include "util/CXmlHelper.h"

namespace {

// Bounds the work per input: the scanner searches the text from the start
// for every step, so long inputs only slow the fuzzer down.
const size_t kMaxInput = 16384;
const int kMaxValues = 16;

void Ask(CXmlHelper& xml, CXpathDescriptor& path) {
  const int count = xml.GetXPathCount(path);
  if (count < 0) abort();
  xml.FindXPath(path);
  for (int i = 0; i <= count && i < kMaxValues; ++i) {
    wxString value = xml.GetXPathValue(path, i, false);
    wxString whole = xml.GetXPathValue(path, i, true);
    // A match past the count is no match.
    if (i == count && (!value.empty() || !whole.empty() || xml.getErrorState() != 3)) abort();
  }
  xml.GetXPathValue(path, -1, false);
}

void Walk(CXmlHelper& xml, const wxString& name, const wxString& attribute) {
  int n = 0;
  for (wxString tag = xml.GetFirstTag(name); !tag.empty() && n < kMaxValues; tag = xml.GetNextTag(), ++n) {
    CXmlHelper element(tag);
    element.GetTagName();
    element.GetTagAttribut(attribute);
    element.GetTagValue();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size > kMaxInput) return 0;
  size_t eol = 0;
  while (eol < size && data[eol] != '\n') ++eol;
  const wxString pathText = wxString::FromUTF8(reinterpret_cast<const char*>(data), eol);
  const size_t textAt = eol < size ? eol + 1 : size;
  const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data + textAt), size - textAt);

  CXpathDescriptor path(pathText);
  // The descriptor's promise: exactly getDepth() steps, none empty or with "/".
  for (int i = 0; i < path.getDepth(); ++i) {
    wxString step = path.getPathpartAt(i);
    if (step.empty() || step.Find('/') != wxNOT_FOUND) abort();
  }
  if (!path.getPathpartAt(path.getDepth()).empty() || !path.getPathpartAt(-1).empty()) abort();

  CXmlHelper xml(text);
  Ask(xml, path);
  const wxString first = path.getPathpartAt(0);
  const wxString last = path.getPathpartAt(path.getDepth() - 1);
  Walk(xml, first, last.StartsWith("@") ? last : "@" + last);
  xml.GetTagName();
  xml.GetTagValue();

  // The same bytes as a file (any encoding the reader detects).
  const std::string file = tolfuzz::WriteInput(data + textAt, size - textAt, ".xml");
  CXmlHelper read{wxString()};
  if (read.ReadFile(wxString::FromUTF8(file.c_str())) != 0) abort();
  Ask(read, path);
  return 0;
}
