// What the readers of both gateway dialects share: the reply's bytes, its
// load as a ReplyDocument (declared encoding honoured, nesting and element
// count limited, linear in the reply's length), the conversions of element
// texts, and the certificate fields that both dialects name alike. Nothing
// here traces a document's content. No state; any thread.
#ifndef TOL_REMOTESIGN_REPLYREADING_H
#define TOL_REMOTESIGN_REPLYREADING_H

#include <log4cxx/logger.h>
#include <wx/datetime.h>
#include <wx/list.h>
#include <wx/string.h>

#include <cstddef>
#include <functional>
#include <string>

#include "remotesign/IRemoteSignResponse.h"
#include "remotesign/ReplyDocument.h"

class CRemoteCertFields;
class wxInputStream;

namespace Tollomar {
namespace RemoteSign {

// Every byte of `stream`; false beyond Limits::kMaxReplyBytes.
bool ReadReplyBytes(wxInputStream* stream, std::string* bytes);
// A reply given as text turned back into the bytes its XML declaration
// names (UTF-8 without one); false when the encoding is unknown or the
// text does not fit it.
bool ReplyTextBytes(const wxString& text, std::string* bytes);
// A document made with the limits above.
ReplyDocument NewReplyDocument();
// Loads a reply document from its bytes and gives its root when the
// root's name is `rootName` (any case); none for bytes that are no
// document, exceed a limit or were cancelled (`cancelled`, when given, is
// asked as the bytes are read), or for another root. Refusals other than
// malformed bytes are WARNed on `logger`.
ReplyNode LoadReplyRoot(const std::string& bytes, ReplyDocument* document, const wxString& rootName,
                        const std::function<bool()>& cancelled, const log4cxx::LoggerPtr& logger);

// The reply handed to ParseResponse as the dialect's record `Reply`, with
// the bytes of the document given as text or as a stream; null (nothing
// read) for a record of another dialect or bytes that cannot be had.
template <typename Reply>
Reply* ReplyAndBytes(const wxString& text, IRemoteSignResponse* reply, std::string* bytes) {
  Reply* own = dynamic_cast<Reply*>(reply);
  return own != nullptr && ReplyTextBytes(text, bytes) ? own : nullptr;
}
template <typename Reply>
Reply* ReplyAndBytes(wxInputStream* stream, IRemoteSignResponse* reply, std::string* bytes) {
  Reply* own = dynamic_cast<Reply*>(reply);
  return own != nullptr && stream != nullptr && ReadReplyBytes(stream, bytes) ? own : nullptr;
}

// Calls visit(child, id) for every element child of `node` whose name
// `lookup` gives an id other than 0, in document order.
template <typename Lookup, typename Visit>
void EachElement(ReplyNode node, Lookup lookup, Visit visit) {
  for (ReplyNode child = node.FirstChild(); child; child = child.Next()) {
    const int id = lookup(child.Name());
    if (id != 0) visit(child, id);
  }
}

// Which certificate of a "signature" element a description is.
enum SignatureCertificate { SIGNER_CERT, TIMESTAMP_CERT, OCSP_CERT };
// A description filled by `fill(description)` handed to the reply's
// setter of `which` (which keeps a copy).
template <typename CertInfo, typename Reply, typename Fill>
void ReadSignatureCertificate(Reply* reply, SignatureCertificate which, Fill fill) {
  CertInfo description;
  fill(&description);
  if (which == SIGNER_CERT)
    reply->SetSignerCertificate(&description);
  else if (which == TIMESTAMP_CERT)
    reply->SetSignerTSCertificate(&description);
  else
    reply->SetSignerOCSPCertificate(&description);
}
// A new description filled by `fill(description)` appended to the reply's
// certificate list (made on first need; the reply owns both).
template <typename CertInfo, typename Reply, typename Fill>
void AppendCertificate(Reply* reply, Fill fill) {
  if (reply->GetCertificates() == nullptr) reply->SetCertificates(new wxList());
  CertInfo* description = new CertInfo();
  reply->GetCertificates()->Append(description);
  fill(description);
}

// The element's text, untrimmed; empty without one.
wxString ElementText(ReplyNode node);
// True exactly for "true" in any case.
bool Flag(const wxString& text);
// strtol of the text: leading blanks and a sign taken, reading stops at
// the first non-digit, 0 without a number; a number beyond the int range
// is clamped to it, never wrapped.
int LeadingInteger(const wxString& text);
// A whole decimal number (leading blanks and a sign allowed) within
// [`lowest`, `highest`], the range of the field it goes to; false, and
// `value` unchanged, for anything else: the empty text, trailing text, a
// number outside the range.
bool StrictNumber(const wxString& text, long long lowest, long long highest, long long* value);
// The date the text names; the invalid date when it cannot be read.
wxDateTime Date(const wxString& text);

// The Base64-decoded bytes of the element's text; empty when it decodes
// to nothing.
std::string DecodeBase64(ReplyNode node);
// Hands the decoded bytes to `set`, which copies them (null and 0 when the
// text decodes to nothing).
template <typename Setter>
void DecodeInto(ReplyNode node, Setter set) {
  std::string bytes = DecodeBase64(node);
  if (bytes.empty())
    set(nullptr, 0);
  else
    set(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int>(bytes.size()));
}

// The names of the certificate fields in their order: "certid",
// "certtype", "serialnum", "subject", "issuer", "validfrom", "validto",
// "subject_co", "subject_o", "subject_email", "issuer_co", "issuer_o",
// "issuer_email", "usage", "fingerprint_sha1", "rawdata", "ocsprespdata",
// "x509crldata".
const int kCertFieldCount = 18;
const char* CertFieldName(int index);
// Fills field `index` (0 to kCertFieldCount - 1) of `description` from the
// element's text; the type word through `decodeType`. Nothing for another
// index.
void ReadCertField(int index, ReplyNode element, CRemoteCertFields* description, int (*decodeType)(wxString));

}  // namespace RemoteSign
}  // namespace Tollomar

#endif
