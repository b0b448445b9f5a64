#include "engines/CaptureXml/CCaptureXmlIndexParser.h"

#include "config/entities/CXpathDescriptor.h"
#include "engines/CaptureXml/CCaptureXmlIndexEntry.h"
#include "util/CXmlHelper.h"

CCaptureXmlIndexEntry* CCaptureXmlIndexParser::ParseEntry(wxString node) {
  if (node.empty()) return nullptr;
  CXmlHelper scanner(node);
  const wxString tag = scanner.GetTagName();
  if (tag.empty()) return nullptr;
  // Paths from the node's own element name, whatever the document path
  // selected.
  CXpathDescriptor idPath("/" + tag + "/@DOCID");
  CXpathDescriptor classPath("/" + tag + "/@DOCUMENTCLASSNAME");
  const wxString id = scanner.GetXPathValue(idPath, 0, false);
  wxString documentClass = scanner.GetXPathValue(classPath, 0, false);
  if (id.empty()) return nullptr;
  if (documentClass.empty()) documentClass = "unknown";
  CCaptureXmlIndexEntry* entry = new CCaptureXmlIndexEntry();
  entry->SetDocClass(documentClass);
  entry->SetDocId(id);
  entry->SetPath(id + ".pdf");
  return entry;
}
