/*
 * Makes an index entry from the attributes of a document element, handed over directly or found in
 * XML text. The text road runs a stream reader and gives the root's attributes to the attribute
 * road, so both apply the same rules.
 */
#include "engines/CaptureXml/CCaptureXmlIndexParser.h"

#include <memory>

#include "engines/CaptureXml/CCaptureXmlIndexEntry.h"
#include "util/XmlStreamReader.h"

namespace {

// Parses the root element's attributes.
class NodeRoot : public Tollomar::XmlStreamHandler {
 public:
  explicit NodeRoot(CCaptureXmlIndexParser* parser) : m_parser(parser) {}
  bool StartElement(const char*, const char** attributes) override {
    // The depth is tested before it is raised: the root meets 0 and is parsed, a nested element
    // meets at least 1 and cannot replace the entry.
    if (m_depth++ == 0) m_entry.reset(m_parser->ParseEntry(attributes));
    return true;
  }
  bool EndElement() override {
    --m_depth;
    return true;
  }
  CCaptureXmlIndexEntry* Take() { return m_entry.release(); }

 private:
  CCaptureXmlIndexParser* m_parser;
  int m_depth = 0;
  std::unique_ptr<CCaptureXmlIndexEntry> m_entry;
};

}  // namespace

CCaptureXmlIndexEntry* CCaptureXmlIndexParser::ParseEntry(const char** attributes) {
  const char* id = Tollomar::XmlAttribute(attributes, "DOCID");
  if (id == nullptr || *id == '\0') return nullptr;
  const char* documentClass = Tollomar::XmlAttribute(attributes, "DOCUMENTCLASSNAME");
  CCaptureXmlIndexEntry* entry = new CCaptureXmlIndexEntry();
  entry->SetDocClass(documentClass == nullptr || *documentClass == '\0' ? wxString("unknown")
                                                                       : wxString::FromUTF8(documentClass));
  entry->SetDocId(wxString::FromUTF8(id));
  // Still the bare name: DOCID 0017 gives 0017.pdf, and the index reader puts the folder before
  // it.
  entry->SetPath(entry->GetDocId() + ".pdf");
  return entry;
}

CCaptureXmlIndexEntry* CCaptureXmlIndexParser::ParseEntry(const wxString& node) {
  const wxScopedCharBuffer utf8 = node.utf8_str();
  NodeRoot root(this);
  Tollomar::XmlStreamReader reader{Tollomar::XmlStreamReader::Limits()};
  // The text can turn out broken after its root was parsed; the entry then stays with the handler,
  // which deletes it.
  if (reader.Read(utf8.data(), utf8.length(), &root) != Tollomar::XmlStreamReader::READ) return nullptr;
  return root.Take();
}
