#include "remotesign/signme/SignMeXMLResponseParser.h"

#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/strconv.h>
#include <wx/stream.h>
#include <wx/xml/xml.h>

#include <cstdlib>
#include <memory>

#include "ostrelapi/core/Base64Coder.h"
#include "remotesign/RemoteSignProcessState.h"
#include "remotesign/signme/SignMeCertInfo.h"
#include "remotesign/signme/SignMeCodes.h"
#include "remotesign/signme/SignMeResponse.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CSignMeXMLResponseParser::logger = Tollomar::GetClassLogger("CSignMeXMLResponseParser");

namespace {

enum NodeId {
  NODE_NONE = 0,
  NODE_ROOT = 1,
  NODE_SUCCESS = 2,
  NODE_ERRORCODE = 3,
  NODE_ERRORMSG = 4,
  NODE_RESULTTYPE = 5,
  NODE_SIGNATURE = 6,
  NODE_SIGNDATA = 7,
  NODE_SIGNFILE = 8,
  NODE_SIGNCERT = 9,
  NODE_TSCERT = 10,
  NODE_OCSPCERT = 11,
  NODE_INFORMATION = 12,
  NODE_INFORMATION_DATA = 13,
  NODE_CERTIFICATES = 14,
  NODE_CERTIFICATE = 15,
  NODE_CERTID = 16,
  NODE_X509CRLDATA = 33,
  NODE_SIGNPROCESSID = 34,
  NODE_SIGNPROCESSSTATE = 35,
  NODE_SIGNPROCESSURL = 36,
  NODE_USERSESSIONSALT = 37,
  NODE_USERSESSIONCONTENT = 38,
  NODE_RESERVEDSIZE = 39,
  NODE_USE2FAAPP = 40,
  NODE_COUNT = 41
};

const char* const kNodeNames[NODE_COUNT] = {"",
                                            "signmeresponse",
                                            "success",
                                            "errorcode",
                                            "errormsg",
                                            "resulttype",
                                            "signature",
                                            "signdata",
                                            "signfile",
                                            "signcert",
                                            "tscert",
                                            "ocspcert",
                                            "information",
                                            "data",
                                            "certificates",
                                            "certificate",
                                            "certid",
                                            "certtype",
                                            "serialnum",
                                            "subject",
                                            "issuer",
                                            "validfrom",
                                            "validto",
                                            "subject_co",
                                            "subject_o",
                                            "subject_email",
                                            "issuer_co",
                                            "issuer_o",
                                            "issuer_email",
                                            "usage",
                                            "fingerprint_sha1",
                                            "rawdata",
                                            "ocsprespdata",
                                            "x509crldata",
                                            "signprocessid",
                                            "signprocessstate",
                                            "signprocessurl",
                                            "usersessionsalt",
                                            "usersessioncontent",
                                            "reservedsigncontentsize",
                                            "use2faapp"};

wxString Text(wxXmlNode* node) { return node->GetNodeContent(); }

bool Flag(const wxString& text) { return text.CmpNoCase("true") == 0; }

// strtol of the text's multibyte form: leading blanks and a sign taken,
// reading stops at the first non-digit, 0 without a number.
int LeadingInteger(const wxString& text) {
  const wxScopedCharBuffer bytes = text.mb_str();
  if (bytes.data() == nullptr) return 0;
  const long value = std::strtol(bytes.data(), nullptr, 10);
  return static_cast<int>(static_cast<unsigned long>(value) & 0xffffffffUL);
}

wxDateTime Date(const wxString& text) {
  wxDateTime date;
  wxString::const_iterator end;
  if (!date.ParseDateTime(text, &end)) return wxDateTime();
  return date;
}

// Hands the Base64-decoded bytes of the text to `set`, which copies them.
template <typename Setter>
void DecodeInto(const wxString& text, Setter set) {
  int length = 0;
  unsigned char* bytes = ostrelapi::core::Base64Coder::decodeBase64byte(text, length);
  set(bytes, length);
  delete[] bytes;
}

// The encoding named by the document's XML declaration; empty without one.
wxString DeclaredEncoding(const wxString& text) {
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

// Whether no element of the document lies deeper than `limit`. A rough
// walk over the markup (comments, CDATA sections, processing instructions
// and a DOCTYPE skipped; quoted values in tags honoured; NUL bytes of
// UTF-16 passed over); it only ever errs towards refusing.
bool WithinNesting(const std::string& bytes, int limit) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes)
    if (c != '\0') text += c;
  int depth = 0;
  size_t i = 0;
  auto skipTo = [&](const char* end, size_t from) {
    const size_t at = text.find(end, from);
    return at == std::string::npos ? text.size() : at + std::char_traits<char>::length(end);
  };
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    if (text.compare(i, 4, "<!--") == 0) {
      i = skipTo("-->", i + 4);
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skipTo("]]>", i + 9);
    } else if (text.compare(i, 2, "<?") == 0) {
      i = skipTo("?>", i + 2);
    } else if (text.compare(i, 2, "</") == 0) {
      --depth;
      i = skipTo(">", i + 2);
    } else {
      // A start tag or a DOCTYPE: up to its '>' outside quotes and brackets.
      const bool doctype = text.compare(i, 2, "<!") == 0;
      char quote = 0;
      int brackets = 0;
      size_t j = i + 1;
      for (; j < text.size(); ++j) {
        const char c = text[j];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++brackets;
        } else if (c == ']') {
          --brackets;
        } else if (c == '>' && (brackets <= 0 || !doctype)) {
          break;
        }
      }
      const bool empty = j < text.size() && text[j - 1] == '/';
      if (!doctype && !empty && ++depth > limit) return false;
      i = j + 1;
    }
  }
  return true;
}

}  // namespace

CSignMeXMLResponseParser::CSignMeXMLResponseParser() {
  LOG4CXX_DEBUG(logger, "CSignMeXMLResponseParser initialized");
}

CSignMeXMLResponseParser::~CSignMeXMLResponseParser() {
  LOG4CXX_DEBUG(logger, "CSignMeXMLResponseParser destroyed");
}

void CSignMeXMLResponseParser::Initialize(TollomarCore* core) {
  LOG4CXX_DEBUG(logger, "CSignMeXMLResponseParser Initialize");
  m_core = core;
}

bool CSignMeXMLResponseParser::ParseResponse(wxString text, IRemoteSignResponse* reply) {
  TOL_TRACE_ENTER(logger, "CSignMeXMLResponseParser::ParseResponse");
  CSignMeResponse* own = dynamic_cast<CSignMeResponse*>(reply);
  if (own == nullptr) return false;
  // The characters go back into the bytes the document declares.
  const wxString encoding = DeclaredEncoding(text);
  if (encoding.empty() || encoding.CmpNoCase("UTF-8") == 0) {
    const wxScopedCharBuffer bytes = text.utf8_str();
    return doParseResponse(std::string(bytes.data(), bytes.length()), own);
  }
  wxCSConv conversion(encoding);
  if (!conversion.IsOk()) return false;
  const wxScopedCharBuffer bytes = text.mb_str(conversion);
  if (bytes.length() == 0 && !text.empty()) return false;
  return doParseResponse(std::string(bytes.data(), bytes.length()), own);
}

bool CSignMeXMLResponseParser::ParseResponse(wxInputStream* stream, IRemoteSignResponse* reply) {
  TOL_TRACE_ENTER(logger, "CSignMeXMLResponseParser::ParseResponse");
  CSignMeResponse* own = dynamic_cast<CSignMeResponse*>(reply);
  if (stream == nullptr || own == nullptr) return false;
  std::string bytes;
  char buffer[16384];
  while (!stream->Eof()) {
    stream->Read(buffer, sizeof buffer);
    const size_t n = stream->LastRead();
    if (n == 0) break;
    bytes.append(buffer, n);
    if (bytes.size() > kMaxDocumentBytes) return false;
  }
  return doParseResponse(bytes, own);
}

bool CSignMeXMLResponseParser::doParseResponse(const std::string& bytes, CSignMeResponse* reply) {
  TOL_TRACE_ENTER(logger, "CSignMeXMLResponseParser::doParseResponse");
  if (reply == nullptr) return false;
  if (!WithinNesting(bytes, kMaxNesting)) {
    LOG4CXX_WARN(logger, "A reply nested deeper than " << kMaxNesting << " elements is refused");
    return false;
  }
  wxXmlDocument document;
  {
    wxLogNull quiet;  // the caller reports an unreadable reply
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    if (!document.Load(stream, "UTF-8", wxXMLDOC_NONE)) return false;
  }
  wxXmlNode* root = document.GetRoot();
  if (root == nullptr || root->GetName().CmpNoCase(GetNodeName(NODE_ROOT)) != 0) return false;
  for (wxXmlNode* child = root->GetChildren(); child != nullptr; child = child->GetNext()) {
    if (child->GetType() != wxXML_ELEMENT_NODE) continue;
    const int id = GetNodeID(child->GetName());
    if (id != NODE_NONE) ProcessNode(child, id, reply);
  }
  return CheckResponse(reply);
}

bool CSignMeXMLResponseParser::CheckResponse(CSignMeResponse* reply) {
  const bool ok = reply != nullptr;
  LOG4CXX_DEBUG(logger, "leaving CSignMeXMLResponseParser::CheckResponse: " << ok);
  return ok;
}

wxString CSignMeXMLResponseParser::GetNodeName(int id) {
  if (id < 0 || id >= NODE_COUNT) return wxString();
  return wxString::FromAscii(kNodeNames[id]);
}

int CSignMeXMLResponseParser::GetNodeID(wxString name) {
  if (name.empty()) return NODE_NONE;
  for (int id = NODE_ROOT; id < NODE_COUNT; ++id)
    if (name.CmpNoCase(kNodeNames[id]) == 0) return id;
  return NODE_NONE;
}

void CSignMeXMLResponseParser::ProcessNode(wxXmlNode* node, int id, CSignMeResponse* reply) {
  if (node == nullptr || reply == nullptr) return;
  const wxString text = Text(node);
  switch (id) {
    case NODE_SUCCESS:
      reply->SetSuccess(Flag(text));
      break;
    case NODE_ERRORCODE:
      reply->SetErrorcode(LeadingInteger(text));
      break;
    case NODE_ERRORMSG:
      reply->SetErrormessage(text);
      break;
    case NODE_RESULTTYPE:
      reply->SetResulttype(CSignMeResultType::decode(text));
      break;
    case NODE_SIGNATURE:
      ProcessSignature(node, reply);
      break;
    case NODE_INFORMATION:
      ProcessInformation(node, reply);
      break;
    case NODE_CERTIFICATES:
      ProcessCertificates(node, reply);
      break;
    case NODE_SIGNPROCESSID:
      reply->SetSignProcessID(text);
      break;
    case NODE_SIGNPROCESSSTATE:
      reply->SetSignProcessState(CRemoteSignProcessState::decode(text));
      break;
    case NODE_SIGNPROCESSURL:
      reply->SetSignProcessURL(text);
      break;
    case NODE_USERSESSIONSALT:
      reply->SetUserSessionSalt(text);
      break;
    case NODE_USERSESSIONCONTENT:
      reply->SetUserSessionContent(text);
      break;
    case NODE_RESERVEDSIZE: {
      long value = 0;
      if (!text.empty() && text.ToLong(&value, 10))
        reply->SetReservedSignContentSize(static_cast<uint32_t>(static_cast<unsigned long>(value) & 0xffffffffUL));
      break;
    }
    case NODE_USE2FAAPP:
      reply->SetUse2FAApp(Flag(text));
      break;
    default:
      break;  // elements that belong inside another
  }
}

void CSignMeXMLResponseParser::ProcessSignature(wxXmlNode* node, CSignMeResponse* reply) {
  for (wxXmlNode* child = node->GetChildren(); child != nullptr; child = child->GetNext()) {
    if (child->GetType() != wxXML_ELEMENT_NODE) continue;
    const int id = GetNodeID(child->GetName());
    if (id == NODE_SIGNDATA)
      DecodeInto(Text(child), [reply](unsigned char* b, int n) { reply->SetSigndata(b, n); });
    else if (id == NODE_SIGNFILE)
      reply->SetSignfile(Text(child));
    else if (id == NODE_SIGNCERT || id == NODE_TSCERT || id == NODE_OCSPCERT)
      ProcessSignatureCert(child, reply, id);
  }
}

void CSignMeXMLResponseParser::ProcessSignatureCert(wxXmlNode* node, CSignMeResponse* reply, int id) {
  CSignMeCertInfo description;
  ProcessCert(node, reply, &description);
  if (id == NODE_SIGNCERT)
    reply->SetSignerCertificate(&description);
  else if (id == NODE_TSCERT)
    reply->SetSignerTSCertificate(&description);
  else
    reply->SetSignerOCSPCertificate(&description);
}

void CSignMeXMLResponseParser::ProcessInformation(wxXmlNode* node, CSignMeResponse* reply) {
  for (wxXmlNode* child = node->GetChildren(); child != nullptr; child = child->GetNext())
    if (child->GetType() == wxXML_ELEMENT_NODE && GetNodeID(child->GetName()) == NODE_INFORMATION_DATA)
      reply->SetInformation(Text(child));
}

void CSignMeXMLResponseParser::ProcessCertificates(wxXmlNode* node, CSignMeResponse* reply) {
  if (reply->GetCertificates() == nullptr) reply->SetCertificates(new wxList());
  for (wxXmlNode* child = node->GetChildren(); child != nullptr; child = child->GetNext()) {
    if (child->GetType() != wxXML_ELEMENT_NODE || GetNodeID(child->GetName()) != NODE_CERTIFICATE) continue;
    std::unique_ptr<CSignMeCertInfo> description(new CSignMeCertInfo());
    ProcessCert(child, reply, description.get());
    reply->GetCertificates()->Append(description.release());
  }
}

void CSignMeXMLResponseParser::ProcessCert(wxXmlNode* node, CSignMeResponse* reply,
                                           CSignMeCertInfo* description) {
  if (node == nullptr || reply == nullptr || description == nullptr) return;
  for (wxXmlNode* child = node->GetChildren(); child != nullptr; child = child->GetNext()) {
    if (child->GetType() != wxXML_ELEMENT_NODE) continue;
    const int id = GetNodeID(child->GetName());
    if (id >= NODE_CERTID && id <= NODE_X509CRLDATA) ProcessCertField(child, id, description);
  }
}

void CSignMeXMLResponseParser::ProcessCertField(wxXmlNode* node, int id, CSignMeCertInfo* d) {
  const wxString text = Text(node);
  switch (id) {
    case 16: d->SetCertID(text); break;
    case 17: d->SetCertType(CSignMeCertType::decode(text)); break;
    case 18: d->SetSerialnum(text); break;
    case 19: d->SetSubject(text); break;
    case 20: d->SetIssuer(text); break;
    case 21: d->SetValidfrom(Date(text)); break;
    case 22: d->SetValidto(Date(text)); break;
    case 23: d->SetSubjectCountry(text); break;
    case 24: d->SetSubjectOrganisation(text); break;
    case 25: d->SetSubjectEmail(text); break;
    case 26: d->SetIssuerCountry(text); break;
    case 27: d->SetIssuerOrganisation(text); break;
    case 28: d->SetIssuerEmail(text); break;
    case 29: d->SetUsage(text); break;
    case 30: d->SetFingerprintSha1(text); break;
    case 31: DecodeInto(text, [d](unsigned char* b, int n) { d->SetCertdata(b, n); }); break;
    case 32: DecodeInto(text, [d](unsigned char* b, int n) { d->SetOCSPRespdata(b, n); }); break;
    case 33: DecodeInto(text, [d](unsigned char* b, int n) { d->SetX509CRLdata(b, n); }); break;
    default: break;
  }
}
