// The one reader of XML documents from outside (gateway replies, capture
// index files): expat, in one pass, handing each element, run of text and
// boundary to a handler as it goes and keeping nothing of the document
// itself, so that time and memory grow linearly with the document.
//
// A document is read whole or refused, never half-read. Refused: bytes
// that are no single well-formed document (a second root element, or
// anything but blanks, comments and processing instructions after the
// root, among them), elements nested deeper than the limit, more elements
// or more distinct element and attribute names than the limits, any
// entity or attribute-list declaration (a document from outside needs
// none: their expansion is not linear, and defaults add content the
// document does not show), and a reference to an entity that is not
// declared (which expat would leave out of the text without a word when
// the document names a DTD, never read here).
//
// Encoding: the one the document declares (UTF-8 without a declaration);
// 8-bit encodings that expat does not know go through wxCSConv. With
// `bytesTellEncoding`, a byte-order mark or the zero byte of UTF-16 in the
// first two bytes decides instead of the declaration.
//
// A cancel check (when given) is asked between pieces of the input and
// every few hundred events, so that a stop ends a read of 64 MiB within a
// fraction of a second.
//
// Threads: one reader on one thread at a time; Read may be called again.
#ifndef TOL_UTIL_XMLSTREAMREADER_H
#define TOL_UTIL_XMLSTREAMREADER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Tollomar {

// What a reader hands over. Names, attribute values and texts are UTF-8
// and valid during the call only; `attributes` is expat's array: name,
// value, name, value, ..., null. A handler that returns false ends the
// read (XmlStreamReader::REFUSED).
class XmlStreamHandler {
 public:
  virtual ~XmlStreamHandler() = default;
  virtual bool StartElement(const char* name, const char** attributes) = 0;
  virtual bool EndElement() = 0;
  // A piece of character data (CDATA sections included); one run of text
  // may come in several pieces.
  virtual bool Text(const char*, size_t) { return true; }
  // A comment, a processing instruction, or the start or end of a CDATA
  // section inside the root element.
  virtual bool Boundary() { return true; }
};

// The value of the attribute `name` in expat's array; null when absent.
const char* XmlAttribute(const char** attributes, const char* name);

class XmlStreamReader {
 public:
  enum Outcome {
    READ,
    // No well-formed document.
    MALFORMED,
    // The bytes end before the document does (also: no element at all).
    INCOMPLETE,
    TOO_DEEP,
    TOO_MANY_ELEMENTS,
    TOO_MANY_NAMES,
    // An entity or attribute-list declaration.
    DECLARATION,
    CANCELLED,
    // The handler ended the read.
    REFUSED
  };

  struct Limits {
    // The deepest nesting of elements (the root is 1).
    int maxDepth = 32;
    size_t maxElements = SIZE_MAX;
    // Distinct element and attribute names together.
    size_t maxNames = 4096;
    bool bytesTellEncoding = false;
  };

  explicit XmlStreamReader(const Limits& limits) : m_limits(limits) {}

  // Reads the document `bytes` into `handler`. On anything but READ the
  // handler may have seen part of the document and must drop it.
  Outcome Read(const char* bytes, size_t length, XmlStreamHandler* handler,
               const std::function<bool()>& cancelled = nullptr);
  Outcome Read(const std::string& bytes, XmlStreamHandler* handler,
               const std::function<bool()>& cancelled = nullptr) {
    return Read(bytes.data(), bytes.size(), handler, cancelled);
  }

  // Why the last Read failed, for a trace: expat's message with line and
  // column, or the limit. Never any of the document's content.
  const std::string& Problem() const { return m_problem; }

 private:
  friend struct XmlStreamRun;
  const Limits m_limits;
  std::string m_problem;
};

}  // namespace Tollomar

#endif
