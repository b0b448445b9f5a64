#include "remotesign/ReplyDocument.h"

#include <expat.h>
#include <wx/strconv.h>

#include <algorithm>
#include <memory>

namespace Tollomar {
namespace RemoteSign {

namespace {

// The piece handed to expat at a time; a cancel is seen between pieces.
const size_t kPieceBytes = 1u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// 8-bit encodings that expat does not know itself, by wxCSConv; a byte
// the encoding does not define is invalid in the document.
int XMLCALL UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  wxCSConv conversion(wxString::FromUTF8(name));
  if (!conversion.IsOk()) return XML_STATUS_ERROR;
  info->map[0] = 0;
  for (int byte = 1; byte < 256; ++byte) {
    const char in[2] = {static_cast<char>(byte), '\0'};
    wchar_t out[4] = {0, 0, 0, 0};
    const size_t n = conversion.ToWChar(out, 4, in, 2);
    info->map[byte] = n == 2 ? static_cast<int>(out[0]) : -1;
  }
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

}  // namespace

// The expat handlers, building the document's elements.
struct ReplyDocumentBuilder {
  using Element = ReplyDocument::Element;

  ReplyDocument* document = nullptr;
  XML_Parser parser = nullptr;
  ReplyDocument::Outcome failure = ReplyDocument::LOADED;
  // The open elements, innermost last.
  std::vector<uint32_t> open;
  // The innermost open element collects a run of text from here on; only
  // it can, so its run is the arena's tail.
  bool runOpen = false;
  size_t runAt = 0;
  // Elements whose text is settled.
  std::vector<bool> settled;

  void Stop(ReplyDocument::Outcome why, const char* problem) {
    if (failure == ReplyDocument::LOADED) {
      failure = why;
      document->m_problem = problem;
    }
    XML_StopParser(parser, XML_FALSE);
  }

  bool Append(const char* data, size_t length) {
    if (document->m_arena.size() + length > 0xfffffff0u) {
      Stop(ReplyDocument::MALFORMED, "the document is too large");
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
    if (std::all_of(arena.begin() + static_cast<std::ptrdiff_t>(runAt), arena.end(), IsBlank)) {
      arena.resize(runAt);
      return;
    }
    Element& e = document->m_elements[index];
    e.textAt = static_cast<uint32_t>(runAt);
    e.textLength = static_cast<uint32_t>(arena.size() - runAt);
    settled[index] = true;
  }

  static void XMLCALL Start(void* data, const XML_Char* name, const XML_Char**) {
    auto* b = static_cast<ReplyDocumentBuilder*>(data);
    ReplyDocument* d = b->document;
    if (static_cast<int>(b->open.size()) >= d->m_maxDepth) {
      b->Stop(ReplyDocument::TOO_DEEP, "the document nests too deep");
      return;
    }
    if (d->m_elements.size() >= d->m_maxElements) {
      b->Stop(ReplyDocument::TOO_MANY_ELEMENTS, "the document has too many elements");
      return;
    }
    if (!b->open.empty()) b->CloseRun();
    Element element;
    element.nameAt = static_cast<uint32_t>(d->m_arena.size());
    const size_t length = std::char_traits<char>::length(name);
    if (!b->Append(name, length)) return;
    element.nameLength = static_cast<uint32_t>(length);
    const uint32_t index = static_cast<uint32_t>(d->m_elements.size());
    d->m_elements.push_back(element);
    b->settled.push_back(false);
    if (!b->open.empty()) {
      Element& parent = d->m_elements[b->open.back()];
      if (parent.lastChild == ReplyDocument::kNone)
        parent.firstChild = index;
      else
        d->m_elements[parent.lastChild].next = index;
      parent.lastChild = index;
    }
    b->open.push_back(index);
  }

  static void XMLCALL End(void* data, const XML_Char*) {
    auto* b = static_cast<ReplyDocumentBuilder*>(data);
    b->CloseRun();
    b->open.pop_back();
  }

  static void XMLCALL Characters(void* data, const XML_Char* text, int length) {
    auto* b = static_cast<ReplyDocumentBuilder*>(data);
    if (b->open.empty() || b->settled[b->open.back()] || length <= 0) return;
    if (!b->runOpen) {
      b->runOpen = true;
      b->runAt = b->document->m_arena.size();
    }
    b->Append(text, static_cast<size_t>(length));
  }

  // A comment, processing instruction or CDATA boundary ends a run.
  static void XMLCALL Boundary(void* data) {
    auto* b = static_cast<ReplyDocumentBuilder*>(data);
    if (!b->open.empty()) b->CloseRun();
  }
  static void XMLCALL Comment(void* data, const XML_Char*) { Boundary(data); }
  static void XMLCALL Instruction(void* data, const XML_Char*, const XML_Char*) { Boundary(data); }

  static void XMLCALL Entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                             const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<ReplyDocumentBuilder*>(data)->Stop(ReplyDocument::ENTITY_DECLARED,
                                                   "the document declares an entity");
  }
};

ReplyDocument::ReplyDocument(int maxDepth, size_t maxElements) : m_maxDepth(maxDepth), m_maxElements(maxElements) {}

ReplyDocument::Outcome ReplyDocument::Load(const std::string& bytes, const std::function<bool()>& cancelled) {
  m_arena.clear();
  // Names and texts take at most the document's length (UTF-8 input).
  m_arena.reserve(bytes.size());
  m_elements.clear();
  m_problem.clear();
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) {
    m_problem = "no XML parser";
    return MALFORMED;
  }
  XML_Parser p = parser.get();
  ReplyDocumentBuilder builder;
  builder.document = this;
  builder.parser = p;
  XML_SetUserData(p, &builder);
  XML_SetElementHandler(p, ReplyDocumentBuilder::Start, ReplyDocumentBuilder::End);
  XML_SetCharacterDataHandler(p, ReplyDocumentBuilder::Characters);
  XML_SetCommentHandler(p, ReplyDocumentBuilder::Comment);
  XML_SetProcessingInstructionHandler(p, ReplyDocumentBuilder::Instruction);
  XML_SetCdataSectionHandler(p, ReplyDocumentBuilder::Boundary, ReplyDocumentBuilder::Boundary);
  XML_SetEntityDeclHandler(p, ReplyDocumentBuilder::Entity);
  XML_SetUnknownEncodingHandler(p, UnknownEncoding, nullptr);

  size_t at = 0;
  do {
    if (cancelled && cancelled()) {
      m_problem = "cancelled";
      m_elements.clear();
      return CANCELLED;
    }
    const size_t piece = std::min(kPieceBytes, bytes.size() - at);
    const bool last = at + piece == bytes.size();
    if (XML_Parse(p, bytes.data() + at, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      if (builder.failure == LOADED) {
        builder.failure = MALFORMED;
        m_problem = XML_ErrorString(XML_GetErrorCode(p));
      }
      m_elements.clear();
      return builder.failure;
    }
    at += piece;
  } while (at < bytes.size());
  return m_elements.empty() ? MALFORMED : LOADED;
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
