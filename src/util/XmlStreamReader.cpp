/*
 * Feeds a document held in memory to expat piece by piece and hands its elements, text and
 * boundaries to an XmlStreamHandler. Read makes the parser and an XmlStreamRun, which the static
 * callbacks reach through expat's user data. The callbacks check limits, declarations and
 * cancelling before the handler sees an event. The first failure is kept in the run and stops the
 * parser; Read then returns it, or turns expat's own error into an outcome.
 */
#include "util/XmlStreamReader.h"

#include <expat.h>
#include <wx/strconv.h>
#include <wx/string.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_set>

namespace Tollomar {

namespace {

// The first piece handed to expat. Each later one is as large as all read
// before it: expat scans a token that spans pieces again from its start
// with every piece, and doubling keeps that linear.
const size_t kFirstPiece = 1u << 20;
// XML_Parse takes its length as an int, which this still fits.
const size_t kLargestPiece = 1u << 30;
// Events between two cancel checks.
const unsigned kEventsPerCheck = 256;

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
    // The terminating NUL is converted too, so a byte that stands for one character gives 2.
    // Anything else becomes -1, which expat treats as an invalid byte.
    info->map[byte] = n == 2 ? static_cast<int>(out[0]) : -1;
  }
  info->data = nullptr;
  // No entry of the map is below -1, so expat has no multi-byte sequences to convert.
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// The encoding the first bytes tell by a byte-order mark or a zero byte of
// UTF-16; null when they tell none.
const char* EncodingOfBytes(const char* bytes, size_t length) {
  if (length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) return "UTF-8";
  if (length < 2) return nullptr;
  const unsigned char first = static_cast<unsigned char>(bytes[0]);
  const unsigned char second = static_cast<unsigned char>(bytes[1]);
  // Without a mark, a leading "<" tells the order: 3C 00 is little-endian, 00 3C big-endian.
  if ((first == 0xFF && second == 0xFE) || (first != 0 && second == 0)) return "UTF-16LE";
  if ((first == 0xFE && second == 0xFF) || (first == 0 && second != 0)) return "UTF-16BE";
  return nullptr;
}

// The end of input cut the document short.
bool EndedEarly(XML_Error code) {
  return code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN || code == XML_ERROR_PARTIAL_CHAR ||
         code == XML_ERROR_UNCLOSED_CDATA_SECTION;
}

}  // namespace

// The list alternates names and values and ends with a null; a null list holds nothing. The value
// returned belongs to the list.
const char* XmlAttribute(const char** attributes, const char* name) {
  for (const char** a = attributes; a != nullptr && *a != nullptr; a += 2)
    if (std::strcmp(*a, name) == 0) return a[1];
  return nullptr;
}

// One Read: the expat handlers and what they count.
struct XmlStreamRun {
  using Outcome = XmlStreamReader::Outcome;

  XmlStreamReader* reader = nullptr;
  XmlStreamHandler* handler = nullptr;
  const std::function<bool()>* cancelled = nullptr;
  XML_Parser parser = nullptr;
  // READ stands for "nothing failed yet"; any other value is final.
  Outcome failure = XmlStreamReader::READ;
  int depth = 0;
  size_t elements = 0;
  unsigned events = 0;
  bool doctype = false;
  // Owns the names that `names` views. A deque does not move its elements when it grows at the
  // end, so the views stay valid; a vector would move short strings and break them.
  std::deque<std::string> nameStore;
  std::unordered_set<std::string_view> names;
  // The scan of a start tag's markup for entity references.
  bool inReference = false;
  std::string reference;
  bool undeclared = false;

  bool Live() const { return failure == XmlStreamReader::READ; }

  // Only the first failure is recorded. Expat may still make some callbacks after the stop, such
  // as the end of an empty element, so the callbacks that reach the handler test Live() first.
  void Fail(Outcome why, const char* problem) {
    if (Live()) {
      failure = why;
      reader->m_problem = problem;
    }
    XML_StopParser(parser, XML_FALSE);
  }

  // Counts an event; false (and the read ended) when the cancel check
  // says so.
  bool Event() {
    // The count comes first, so `cancelled` is asked at event 256, 512 and so on; an empty
    // function is not called.
    if (++events % kEventsPerCheck != 0 || !*cancelled || !(*cancelled)()) return true;
    Fail(XmlStreamReader::CANCELLED, "cancelled");
    return false;
  }

  // Element and attribute names share one set. With maxNames 2, "a" and "b" are taken and a new
  // "c" is refused, while "a" still passes.
  bool KnownName(const char* name) {
    const std::string_view key(name);
    if (names.count(key) != 0) return true;
    if (names.size() >= reader->m_limits.maxNames) return false;
    nameStore.emplace_back(name);
    // The view must be of the stored copy: `key` points into expat's memory, which does not
    // outlast the callback.
    names.insert(nameStore.back());
    return true;
  }

  // Whether the current start tag refers to declared entities only. With
  // a DTD named, expat drops a reference it cannot resolve from an
  // attribute value without telling; the tag's own markup shows it.
  bool TagReferencesDeclared() {
    inReference = false;
    undeclared = false;
    // The default handler is set for this one call, so no other markup reaches Markup. The Expand
    // form leaves expat's handling of internal entities as it is.
    XML_SetDefaultHandlerExpand(parser, Markup);
    XML_DefaultCurrent(parser);
    XML_SetDefaultHandlerExpand(parser, nullptr);
    // A reference still open at the end of the tag counts as undeclared.
    return !undeclared && !inReference;
  }

  // The markup comes in pieces; expat checked it, so "&" only starts a
  // reference inside an attribute value.
  static void XMLCALL Markup(void* data, const XML_Char* text, int length) {
    // The state lives in the run, not in locals, because a reference may be split between pieces,
    // as "&a" and "mp;".
    auto* r = static_cast<XmlStreamRun*>(data);
    for (int i = 0; i < length; ++i) {
      if (!r->inReference) {
        const void* amp = std::memchr(text + i, '&', static_cast<size_t>(length - i));
        if (amp == nullptr) return;
        i = static_cast<int>(static_cast<const char*>(amp) - text);
        r->inReference = true;
        r->reference.clear();
        continue;
      }
      const char c = text[i];
      if (c == ';') {
        const std::string& n = r->reference;
        // Entity ends the read at any declaration, so only the five predefined names can be
        // declared here: "&amp;" passes, "&nbsp;" does not.
        if (n != "amp" && n != "lt" && n != "gt" && n != "quot" && n != "apos") r->undeclared = true;
        r->inReference = false;
      } else if (c == '#' && r->reference.empty()) {
        // "&#160;" leaves the reference at '#'; its remaining characters are passed over like
        // other text.
        r->inReference = false;  // a character reference
      } else if (r->reference.size() < 8) {
        r->reference += c;
      }
    }
  }

  static void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* r = static_cast<XmlStreamRun*>(data);
    if (!r->Live() || !r->Event()) return;
    const XmlStreamReader::Limits& limits = r->reader->m_limits;
    // Tested before the depth is raised: with maxDepth 3, a third nested element passes and a
    // fourth is refused.
    if (r->depth >= limits.maxDepth) return r->Fail(XmlStreamReader::TOO_DEEP, "the document nests too deep");
    if (r->elements >= limits.maxElements)
      return r->Fail(XmlStreamReader::TOO_MANY_ELEMENTS, "the document has too many elements");
    bool known = r->KnownName(name);
    for (const XML_Char** a = attributes; known && *a != nullptr; a += 2) known = r->KnownName(*a);
    if (!known) return r->Fail(XmlStreamReader::TOO_MANY_NAMES, "the document has too many different names");
    // Needed only after a DOCTYPE; without one, expat itself reports an undeclared entity as an
    // error.
    if (r->doctype && !r->TagReferencesDeclared())
      return r->Fail(XmlStreamReader::MALFORMED, "the document refers to an entity that is not declared");
    ++r->depth;
    ++r->elements;
    if (!r->handler->StartElement(name, attributes)) r->Fail(XmlStreamReader::REFUSED, "its reader refused it");
  }

  static void XMLCALL End(void* data, const XML_Char*) {
    auto* r = static_cast<XmlStreamRun*>(data);
    if (!r->Live()) return;
    --r->depth;
    if (!r->handler->EndElement()) r->Fail(XmlStreamReader::REFUSED, "its reader refused it");
  }

  // Expat may deliver one run of text in several calls, so a handler has to join them.
  static void XMLCALL Characters(void* data, const XML_Char* text, int length) {
    auto* r = static_cast<XmlStreamRun*>(data);
    if (!r->Live() || length <= 0 || !r->Event()) return;
    if (!r->handler->Text(text, static_cast<size_t>(length)))
      r->Fail(XmlStreamReader::REFUSED, "its reader refused it");
  }

  // Inside an element, "a<!--x-->b" reaches the handler as text, a boundary, text; a CDATA section
  // gives one boundary at its start and one at its end. Outside the root element nothing is
  // reported.
  static void XMLCALL Boundary(void* data) {
    auto* r = static_cast<XmlStreamRun*>(data);
    if (!r->Live() || r->depth == 0 || !r->Event()) return;
    if (!r->handler->Boundary()) r->Fail(XmlStreamReader::REFUSED, "its reader refused it");
  }
  static void XMLCALL Comment(void* data, const XML_Char*) { Boundary(data); }
  static void XMLCALL Instruction(void* data, const XML_Char*, const XML_Char*) { Boundary(data); }

  static void XMLCALL Doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<XmlStreamRun*>(data)->doctype = true;
  }
  // Stops at the declaration itself, before any reference to the entity could be expanded.
  static void XMLCALL Entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                             const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<XmlStreamRun*>(data)->Fail(XmlStreamReader::DECLARATION, "the document declares an entity");
  }
  static void XMLCALL Attributes(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char* value, int) {
    // A null value means the attribute has no default (#IMPLIED or #REQUIRED), which is harmless
    // to the reading. Expat would add a default to start tags that do not write it.
    if (value != nullptr)
      static_cast<XmlStreamRun*>(data)->Fail(XmlStreamReader::DECLARATION,
                                             "the document declares attribute values");
  }
  // Covers references in text; those in attribute values are found by TagReferencesDeclared.
  static void XMLCALL Skipped(void* data, const XML_Char*, int) {
    static_cast<XmlStreamRun*>(data)->Fail(XmlStreamReader::MALFORMED,
                                           "the document refers to an entity that is not declared");
  }
};

XmlStreamReader::Outcome XmlStreamReader::Read(const char* bytes, size_t length, XmlStreamHandler* handler,
                                               const std::function<bool()>& cancelled) {
  m_problem.clear();
  // An encoding given to the parser overrides the one the document declares; null leaves the
  // choice to expat.
  const char* encoding = m_limits.bytesTellEncoding ? EncodingOfBytes(bytes, length) : nullptr;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(encoding));
  if (!parser) {
    m_problem = "no XML parser";
    return MALFORMED;
  }
  XML_Parser p = parser.get();
  XmlStreamRun run;
  run.reader = this;
  run.handler = handler;
  run.cancelled = &cancelled;
  run.parser = p;
  XML_SetUserData(p, &run);
  XML_SetElementHandler(p, XmlStreamRun::Start, XmlStreamRun::End);
  XML_SetCharacterDataHandler(p, XmlStreamRun::Characters);
  XML_SetCommentHandler(p, XmlStreamRun::Comment);
  XML_SetProcessingInstructionHandler(p, XmlStreamRun::Instruction);
  XML_SetCdataSectionHandler(p, XmlStreamRun::Boundary, XmlStreamRun::Boundary);
  XML_SetStartDoctypeDeclHandler(p, XmlStreamRun::Doctype);
  XML_SetEntityDeclHandler(p, XmlStreamRun::Entity);
  XML_SetAttlistDeclHandler(p, XmlStreamRun::Attributes);
  XML_SetSkippedEntityHandler(p, XmlStreamRun::Skipped);
  XML_SetUnknownEncodingHandler(p, UnknownEncoding, nullptr);

  size_t at = 0;
  // The body runs at least once, so an empty input still reaches expat as a last piece and comes
  // back as INCOMPLETE.
  do {
    if (cancelled && cancelled()) {
      m_problem = "cancelled";
      return CANCELLED;
    }
    // A document of 5 MiB goes in as pieces of 1, 1, 2 and 1 MiB.
    const size_t piece = std::min({std::max(kFirstPiece, at), kLargestPiece, length - at});
    const bool last = at + piece == length;
    if (XML_Parse(p, bytes + at, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      // A stop from a callback also shows as a parse error; the run holds the true reason, and
      // Fail has already set m_problem.
      if (!run.Live()) return run.failure;
      const XML_Error code = XML_GetErrorCode(p);
      m_problem = std::string(XML_ErrorString(code)) + " (line " + std::to_string(XML_GetCurrentLineNumber(p)) +
                  ", column " + std::to_string(XML_GetCurrentColumnNumber(p)) + ")";
      // Only an error at the last piece can mean a document cut short: "<a>" alone is INCOMPLETE,
      // "<a></b>" is MALFORMED.
      return last && EndedEarly(code) ? INCOMPLETE : MALFORMED;
    }
    at += piece;
  } while (at < length);
  return run.failure;
}

}  // namespace Tollomar
