/*
 * Brings a gateway's reply from stream or text to typed values. The bytes are collected under a
 * size limit, parsed into a ReplyDocument whose root name is checked, and the element texts are
 * then converted to flags, numbers, dates, decoded bytes or certificate fields. Unusable input
 * yields an empty or default value, or false, rather than an exception raised here. Nodes point
 * into the document passed in, so the caller keeps it while reading.
 */
#include "remotesign/ReplyReading.h"

#include <wx/stream.h>
#include <wx/strconv.h>

#include <climits>
#include <string>

#include "ostrelapi/core/Base64Coder.h"
#include "remotesign/RemoteCertFields.h"
#include "util/ExactInteger.h"
#include "util/Limits.h"

namespace Tollomar {
namespace RemoteSign {

namespace {

// The encoding named by the document's XML declaration; empty without one.
wxString DeclaredEncoding(const wxString& text) {
  // The declaration counts only at the very start of the text. From <?xml version="1.0"
  // encoding='ISO-8859-1'?> the part after "encoding" is ='ISO-8859-1', and the result is what
  // stands between the matching quotes. A missing equals sign or quote gives empty, as if nothing
  // were declared.
  if (!text.StartsWith("<?xml")) return wxString();
  const size_t end = text.find("?>");
  if (end == wxString::npos) return wxString();
  const wxString declaration = text.Left(end);
  const size_t at = declaration.find("encoding");
  if (at == wxString::npos) return wxString();
  wxString rest = declaration.Mid(at + 8).Trim(false);
  if (!rest.StartsWith("=")) return wxString();
  rest = rest.Mid(1).Trim(false);
  if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) return wxString();
  const wxUniChar quote = rest[0];
  const size_t close = rest.find(quote, 1);
  return close == wxString::npos ? wxString() : rest.Mid(1, close - 1);
}

// The position is the index that ReadCertField switches on, so names and cases must change
// together: 5 is "validfrom", 15 "rawdata".
const char* const kCertFieldNames[kCertFieldCount] = {
    "certid",    "certtype",      "serialnum", "subject",      "issuer",           "validfrom",
    "validto",   "subject_co",    "subject_o", "subject_email", "issuer_co",       "issuer_o",
    "issuer_email", "usage",      "fingerprint_sha1", "rawdata", "ocsprespdata", "x509crldata"};

}  // namespace

bool ReadReplyBytes(wxInputStream* stream, std::string* bytes) {
  bytes->clear();
  const wxFileOffset length = stream->GetLength();
  // The announced length only sizes the buffer, and only within the limit; the limit itself is
  // enforced on the bytes actually read.
  if (length > 0 && static_cast<size_t>(length) <= Tollomar::Limits::kMaxReplyBytes)
    bytes->reserve(static_cast<size_t>(length));
  char buffer[16384];
  while (!stream->Eof()) {
    stream->Read(buffer, sizeof buffer);
    const size_t n = stream->LastRead();
    // A read that brings nothing ends the loop even without end of file, which would otherwise
    // spin.
    if (n == 0) break;
    bytes->append(buffer, n);
    if (bytes->size() > Tollomar::Limits::kMaxReplyBytes) return false;
  }
  return true;
}

// The bytes have to match the encoding the text declares, because the XML reader decodes them by
// that declaration.
bool ReplyTextBytes(const wxString& text, std::string* bytes) {
  const wxString encoding = DeclaredEncoding(text);
  if (encoding.empty() || encoding.CmpNoCase("UTF-8") == 0) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    bytes->assign(utf8.data(), utf8.length());
    return true;
  }
  wxCSConv conversion(encoding);
  if (!conversion.IsOk()) return false;
  const wxScopedCharBuffer converted = text.mb_str(conversion);
  // No bytes from a non-empty text means the conversion failed, so it is reported instead of
  // passing on an empty document.
  if (converted.length() == 0 && !text.empty()) return false;
  bytes->assign(converted.data(), converted.length());
  return true;
}

ReplyDocument NewReplyDocument() {
  return ReplyDocument(Tollomar::Limits::kMaxReplyNesting, Tollomar::Limits::kMaxReplyElements);
}

ReplyNode LoadReplyRoot(const std::string& bytes, ReplyDocument* document, const wxString& rootName,
                        const std::function<bool()>& cancelled, const log4cxx::LoggerPtr& logger) {
  const ReplyDocument::Outcome outcome = document->Load(bytes, cancelled);
  if (outcome != XmlStreamReader::READ) {
    // Malformed bytes are the caller's to report; a limit is worth a word.
    if (outcome != XmlStreamReader::MALFORMED && outcome != XmlStreamReader::INCOMPLETE)
      LOG4CXX_WARN(logger, "A reply is refused: " << document->Problem());
    return ReplyNode();
  }
  const ReplyNode root = document->Root();
  // A well-formed document with another root is treated like a failed load: the caller gets an
  // empty node. Case is ignored.
  return root.Name().CmpNoCase(rootName) == 0 ? root : ReplyNode();
}

wxString ElementText(ReplyNode node) { return node.Text(); }

// Anything but the word itself is false, "1" and " true " included.
bool Flag(const wxString& text) { return text.CmpNoCase("true") == 0; }

int LeadingInteger(const wxString& text) {
  const wxScopedCharBuffer bytes = text.mb_str();
  if (bytes.data() == nullptr) return 0;
  return static_cast<int>(Tollomar::ReadLeadingInteger(std::string(bytes.data()), INT_MIN, INT_MAX).value);
}

// The whole text must be the number, so "12a" is refused. The length is passed along so that an
// embedded NUL cannot hide what follows it. On false, *value is left unchanged.
bool StrictNumber(const wxString& text, long long lowest, long long highest, long long* value) {
  const wxScopedCharBuffer bytes = text.mb_str();
  if (bytes.data() == nullptr) return false;
  const Tollomar::IntegerReading reading =
      Tollomar::ReadLeadingInteger(std::string(bytes.data(), bytes.length()), lowest, highest);
  if (!reading.Whole()) return false;
  *value = reading.value;
  return true;
}

wxDateTime Date(const wxString& text) {
  wxDateTime date;
  wxString::const_iterator end;
  // The end position is not checked, so text after a readable date is accepted; unreadable text
  // gives an invalid wxDateTime.
  if (!date.ParseDateTime(text, &end)) return wxDateTime();
  return date;
}

std::string DecodeBase64(ReplyNode node) {
  std::string bytes;
  // Clearing on failure keeps partly decoded bytes from reaching the caller.
  if (!ostrelapi::core::Base64Coder::Decode(node.TextData(), node.TextLength(), bytes)) bytes.clear();
  return bytes;
}

const char* CertFieldName(int index) {
  return index >= 0 && index < kCertFieldCount ? kCertFieldNames[index] : "";
}

// Indexes 0 to 14 are set from text and 15 to 17 from decoded Base64, which skips a needless
// conversion of large values to wxString. decodeType lets the caller supply the mapping for the
// certificate type. An index outside the table changes nothing.
void ReadCertField(int index, ReplyNode element, CRemoteCertFields* d, int (*decodeType)(wxString)) {
  // The Base64 fields are read from the text's bytes.
  const wxString text = index < 15 ? element.Text() : wxString();
  switch (index) {
    case 0: d->SetCertID(text); break;
    case 1: d->SetCertType(decodeType(text)); break;
    case 2: d->SetSerialnum(text); break;
    case 3: d->SetSubject(text); break;
    case 4: d->SetIssuer(text); break;
    case 5: d->SetValidfrom(Date(text)); break;
    case 6: d->SetValidto(Date(text)); break;
    case 7: d->SetSubjectCountry(text); break;
    case 8: d->SetSubjectOrganisation(text); break;
    case 9: d->SetSubjectEmail(text); break;
    case 10: d->SetIssuerCountry(text); break;
    case 11: d->SetIssuerOrganisation(text); break;
    case 12: d->SetIssuerEmail(text); break;
    case 13: d->SetUsage(text); break;
    case 14: d->SetFingerprintSha1(text); break;
    case 15: DecodeInto(element, [d](unsigned char* b, int n) { d->SetCertdata(b, n); }); break;
    case 16: DecodeInto(element, [d](unsigned char* b, int n) { d->SetOCSPRespdata(b, n); }); break;
    case 17: DecodeInto(element, [d](unsigned char* b, int n) { d->SetX509CRLdata(b, n); }); break;
    default: break;
  }
}

}  // namespace RemoteSign
}  // namespace Tollomar
