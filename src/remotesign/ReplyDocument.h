// A gateway's reply document as a compact tree of its elements, read by
// the shared XmlStreamReader in one pass: time and memory grow linearly
// with the document.
//
// Kept of each element: its name and its text, the first run of character
// data (or a CDATA section) directly inside it, ending at its first child
// element, comment, processing instruction or CDATA boundary; a run of
// blanks only counts as no text. Attributes, comments and processing
// instructions are passed over. The encoding is the one the document
// declares (UTF-8 without a declaration); 8-bit encodings other than
// ISO-8859-1 and US-ASCII go through wxCSConv.
//
// Refused: whatever XmlStreamReader refuses (bytes that are no single
// well-formed document, declarations, nesting and elements beyond the
// limits).
//
// Ownership: nodes point into their document and live as long as it does.
// One thread; a document is loaded once.
#ifndef TOL_REMOTESIGN_REPLYDOCUMENT_H
#define TOL_REMOTESIGN_REPLYDOCUMENT_H

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/XmlStreamReader.h"

namespace Tollomar {
namespace RemoteSign {

class ReplyDocument;

// An element of a ReplyDocument; false when it stands for none.
class ReplyNode {
 public:
  ReplyNode() = default;
  explicit operator bool() const { return m_document != nullptr; }

  wxString Name() const;
  // The element's text as characters, and its UTF-8 bytes where the
  // document keeps them.
  wxString Text() const;
  const char* TextData() const;
  size_t TextLength() const;

  // The first element child; the next element sibling.
  ReplyNode FirstChild() const;
  ReplyNode Next() const;

 private:
  friend class ReplyDocument;
  ReplyNode(const ReplyDocument* document, uint32_t index) : m_document(document), m_index(index) {}

  const ReplyDocument* m_document = nullptr;
  uint32_t m_index = 0;
};

class ReplyDocument {
 public:
  using Outcome = XmlStreamReader::Outcome;

  // The deepest nesting and the most elements a loaded document may have.
  ReplyDocument(int maxDepth, size_t maxElements);

  // Reads the document from its bytes, asking `cancelled` (when given) as
  // XmlStreamReader does; XmlStreamReader::READ when it is loaded.
  Outcome Load(const std::string& bytes, const std::function<bool()>& cancelled);
  // The root element; none before a successful Load.
  ReplyNode Root() const;
  // Why a Load failed, for a trace: the reader's message or the limit.
  const std::string& Problem() const { return m_problem; }

 private:
  friend class ReplyNode;
  friend struct ReplyDocumentBuilder;

  static const uint32_t kNone = 0xffffffffu;
  struct Element {
    uint32_t nameAt = 0, nameLength = 0;
    uint32_t textAt = 0, textLength = 0;
    uint32_t firstChild = kNone, lastChild = kNone, next = kNone;
  };

  const int m_maxDepth;
  const size_t m_maxElements;
  // Names and texts, UTF-8, one after another.
  std::string m_arena;
  std::vector<Element> m_elements;
  std::string m_problem;
};

}  // namespace RemoteSign
}  // namespace Tollomar

#endif
