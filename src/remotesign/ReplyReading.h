// What the readers of both gateway dialects share: the reply's bytes, its
// load as an XML document (declared encoding honoured, nesting limited),
// the conversions of element texts, and the certificate fields that both
// dialects name alike. Parsers pass over everything but elements; nothing
// here traces a document's content. No state; any thread.
#ifndef TOL_REMOTESIGN_REPLYREADING_H
#define TOL_REMOTESIGN_REPLYREADING_H

#include <log4cxx/logger.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <cstddef>
#include <string>

class CRemoteCertFields;
class wxInputStream;
class wxXmlDocument;
class wxXmlNode;

namespace Tollomar {
namespace RemoteSign {

// The deepest element nesting a reply may have (the dialects need four).
const int kMaxReplyNesting = 32;
// The longest reply document read from a stream.
const size_t kMaxReplyBytes = 64u * 1024u * 1024u;

// Every byte of `stream`; false beyond kMaxReplyBytes.
bool ReadReplyBytes(wxInputStream* stream, std::string* bytes);
// A reply given as text turned back into the bytes its XML declaration
// names (UTF-8 without one); false when the encoding is unknown or the
// text does not fit it.
bool ReplyTextBytes(const wxString& text, std::string* bytes);
// Loads a reply document from its bytes; false for bytes that are no
// document or nest deeper than kMaxReplyNesting (WARN on `logger`).
bool LoadReply(const std::string& bytes, wxXmlDocument* document, const log4cxx::LoggerPtr& logger);

// The element's first text, untrimmed; empty without one.
wxString ElementText(wxXmlNode* node);
// True exactly for "true" in any case.
bool Flag(const wxString& text);
// strtol of the text: leading blanks and a sign taken, reading stops at
// the first non-digit, 0 without a number; the low 32 bits.
int LeadingInteger(const wxString& text);
// A whole decimal number (sign allowed); false for anything else, the
// empty text included. `value` gets the low 32 bits.
bool StrictNumber(const wxString& text, long* value);
// The date the text names; the invalid date when it cannot be read.
wxDateTime Date(const wxString& text);

// The Base64-decoded bytes of the text, new[] (null and 0 when it decodes
// to nothing); the caller frees them.
void DecodeBase64(const wxString& text, unsigned char** bytes, int* length);
// Hands the decoded bytes to `set`, which copies them, then frees them.
template <typename Setter>
void DecodeInto(const wxString& text, Setter set) {
  unsigned char* bytes = nullptr;
  int length = 0;
  DecodeBase64(text, &bytes, &length);
  set(bytes, length);
  delete[] bytes;
}

// The names of the certificate fields in their order: "certid",
// "certtype", "serialnum", "subject", "issuer", "validfrom", "validto",
// "subject_co", "subject_o", "subject_email", "issuer_co", "issuer_o",
// "issuer_email", "usage", "fingerprint_sha1", "rawdata", "ocsprespdata",
// "x509crldata".
const int kCertFieldCount = 18;
const char* CertFieldName(int index);
// Fills field `index` (0 to kCertFieldCount - 1) of `description` from the
// text; the type word through `decodeType`. Nothing for another index.
void ReadCertField(int index, const wxString& text, CRemoteCertFields* description, int (*decodeType)(wxString));

}  // namespace RemoteSign
}  // namespace Tollomar

#endif
