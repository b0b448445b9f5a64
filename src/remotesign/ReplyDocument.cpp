/*
 * Turns the XML reader's events into a flat element table plus one string arena holding names and
 * texts. Load drives the reader, and the builder links elements by index, so growth of the vectors
 * breaks no link. For <a>x<b>y</b></a> the arena becomes "axby": a has its name at 0 and text at
 * 1, b its name at 2 and text at 3. ReplyNode then walks the table by index and converts text only
 * when asked.
 */
#include "remotesign/ReplyDocument.h"

#include <algorithm>

namespace Tollomar {
namespace RemoteSign {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Builds the document's elements from the reader's events.
struct ReplyDocumentBuilder : XmlStreamHandler {
  using Element = ReplyDocument::Element;

  // Must be set before the reader starts; every handler writes through it.
  ReplyDocument* document = nullptr;
  // The open elements, innermost last.
  std::vector<uint32_t> open;
  // The innermost open element collects a run of text from here on; only
  // it can, so its run is the arena's tail.
  bool runOpen = false;
  // Valid only while runOpen is true: the arena offset where the current run begins.
  size_t runAt = 0;
  // Elements whose text is settled.
  std::vector<bool> settled;

  // Offsets and lengths are stored in 32 bits, so the arena is stopped before they could wrap.
  // Returning false ends the reading, with the reason left in m_problem.
  bool Append(const char* data, size_t length) {
    if (document->m_arena.size() + length > 0xfffffff0u) {
      document->m_problem = "the document is too large";
      return false;
    }
    document->m_arena.append(data, length);
    return true;
  }

  // Ends the run of the innermost element: its text when it holds more
  // than blanks, else nothing.
  void CloseRun() {
    if (!runOpen) return;
    runOpen = false;
    std::string& arena = document->m_arena;
    const uint32_t index = open.back();
    // A run of blanks is cut off the arena again and the element stays unsettled. In <a>
    // <b/>tail</a> the blank before b is dropped and "tail" still becomes a's text.
    if (std::all_of(arena.begin() + static_cast<std::ptrdiff_t>(runAt), arena.end(), IsBlank)) {
      arena.resize(runAt);
      return;
    }
    Element& e = document->m_elements[index];
    e.textAt = static_cast<uint32_t>(runAt);
    e.textLength = static_cast<uint32_t>(arena.size() - runAt);
    settled[index] = true;
  }

  // The parent's run is closed before the name is appended, or the name would become part of the
  // parent's text.
  bool StartElement(const char* name, const char**) override {
    ReplyDocument* d = document;
    if (!open.empty()) CloseRun();
    Element element;
    element.nameAt = static_cast<uint32_t>(d->m_arena.size());
    const size_t length = std::char_traits<char>::length(name);
    if (!Append(name, length)) return false;
    element.nameLength = static_cast<uint32_t>(length);
    const uint32_t index = static_cast<uint32_t>(d->m_elements.size());
    d->m_elements.push_back(element);
    settled.push_back(false);
    if (!open.empty()) {
      // The reference is taken after push_back, which may move the elements. Through lastChild a
      // sibling is appended without walking the chain, so many children stay cheap.
      Element& parent = d->m_elements[open.back()];
      if (parent.lastChild == ReplyDocument::kNone)
        parent.firstChild = index;
      else
        d->m_elements[parent.lastChild].next = index;
      parent.lastChild = index;
    }
    open.push_back(index);
    return true;
  }

  bool EndElement() override {
    // Closing the run needs the element still on the stack, so the pop comes second.
    CloseRun();
    open.pop_back();
    return true;
  }

  bool Text(const char* text, size_t length) override {
    // Once an element has its text, later character data is skipped without using arena space.
    // Text that arrives in several pieces extends the same run until something closes it.
    if (settled[open.back()]) return true;
    if (!runOpen) {
      runOpen = true;
      runAt = document->m_arena.size();
    }
    return Append(text, length);
  }

  // A comment, processing instruction or CDATA boundary ends a run.
  bool Boundary() override {
    CloseRun();
    return true;
  }
};

ReplyDocument::ReplyDocument(int maxDepth, size_t maxElements) : m_maxDepth(maxDepth), m_maxElements(maxElements) {}

ReplyDocument::Outcome ReplyDocument::Load(const std::string& bytes, const std::function<bool()>& cancelled) {
  m_arena.clear();
  // Names and texts take at most the document's length (UTF-8 input).
  m_arena.reserve(bytes.size());
  m_elements.clear();
  m_problem.clear();
  XmlStreamReader::Limits limits;
  limits.maxDepth = m_maxDepth;
  limits.maxElements = m_maxElements;
  XmlStreamReader reader(limits);
  ReplyDocumentBuilder builder;
  builder.document = this;
  const Outcome outcome = reader.Read(bytes, &builder, cancelled);
  // The builder's own message wins over the reader's. Dropping the elements makes Root return no
  // node, so a half-read tree is never visible.
  if (outcome != XmlStreamReader::READ) {
    if (m_problem.empty()) m_problem = reader.Problem();
    m_elements.clear();
  }
  return outcome;
}

ReplyNode ReplyDocument::Root() const { return m_elements.empty() ? ReplyNode() : ReplyNode(this, 0); }

wxString ReplyNode::Name() const {
  if (m_document == nullptr) return wxString();
  const ReplyDocument::Element& e = m_document->m_elements[m_index];
  return wxString::FromUTF8(m_document->m_arena.data() + e.nameAt, e.nameLength);
}

wxString ReplyNode::Text() const {
  if (m_document == nullptr) return wxString();
  const ReplyDocument::Element& e = m_document->m_elements[m_index];
  return wxString::FromUTF8(m_document->m_arena.data() + e.textAt, e.textLength);
}

// The bytes are not terminated at the text's end; the next name or text follows directly, so use
// them only with TextLength. An element without text gives the arena's start and length 0.
const char* ReplyNode::TextData() const {
  if (m_document == nullptr) return "";
  return m_document->m_arena.data() + m_document->m_elements[m_index].textAt;
}

size_t ReplyNode::TextLength() const {
  return m_document == nullptr ? 0 : m_document->m_elements[m_index].textLength;
}

ReplyNode ReplyNode::FirstChild() const {
  if (m_document == nullptr) return ReplyNode();
  const uint32_t child = m_document->m_elements[m_index].firstChild;
  return child == ReplyDocument::kNone ? ReplyNode() : ReplyNode(m_document, child);
}

ReplyNode ReplyNode::Next() const {
  if (m_document == nullptr) return ReplyNode();
  const uint32_t next = m_document->m_elements[m_index].next;
  return next == ReplyDocument::kNone ? ReplyNode() : ReplyNode(m_document, next);
}

}  // namespace RemoteSign
}  // namespace Tollomar
