// The frame of both dialects' reply readers: the core they are given, the
// two forms of ParseResponse, which take the reply only as the dialect's
// record `Reply` and hand the document's bytes to doParseResponse (see
// ReplyReading.h for the bytes of a text), and the reading of every
// element both dialects know alike.
//
// Element ids: both dialects number their elements alike from 0 to 38
// (ReplyNodeId; the root's name and id 8 are each dialect's own) and give
// their own elements the ids from 39 on (DialectNodes). Elements are found by name (any
// case; unknown ones are passed over) as direct children of the element
// that holds them; attributes are never read. Once the root is accepted
// nothing fails: unreadable values store their fallbacks, and a strict
// number that does not read is not stored.
//
// Ownership: made by the connector for one exchange, deleted by the
// transport; the reply stays the caller's. One thread.
#ifndef TOL_REMOTESIGN_DIALECTREPLYPARSER_H
#define TOL_REMOTESIGN_DIALECTREPLYPARSER_H

#include <log4cxx/logger.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "remotesign/IRemoteSignResponseParser.h"
#include "remotesign/RemoteSignProcessState.h"
#include "remotesign/ReplyReading.h"

namespace Tollomar {
namespace RemoteSign {

enum ReplyNodeId {
  NODE_NONE = 0,
  NODE_ROOT = 1,
  NODE_SUCCESS = 2,
  NODE_ERRORCODE = 3,
  NODE_ERRORMSG = 4,
  NODE_RESULTTYPE = 5,
  NODE_SIGNATURE = 6,
  NODE_SIGNDATA = 7,
  NODE_SIGNFILE = 8,  // sign-me only
  NODE_SIGNCERT = 9,
  NODE_TSCERT = 10,
  NODE_OCSPCERT = 11,
  NODE_INFORMATION = 12,
  NODE_INFORMATION_DATA = 13,
  NODE_CERTIFICATES = 14,
  NODE_CERTIFICATE = 15,
  NODE_CERTID = 16,  // the certificate fields, 16 to 33 (ReplyReading.h)
  NODE_SIGNPROCESSID = 34,
  NODE_SIGNPROCESSSTATE = 35,
  NODE_SIGNPROCESSURL = 36,
  NODE_USERSESSIONSALT = 37,
  NODE_USERSESSIONCONTENT = 38,
  NODE_FIRST_DIALECT = 39
};

// A dialect's element names: its root's, its name of id 8 (null: none)
// and its own elements' from NODE_FIRST_DIALECT on. A constant of the
// dialect's reader.
struct DialectNodes {
  const char* root;
  const char* signFile;
  const char* const* own;
  int ownCount;

  // One past the highest id.
  int Count() const { return NODE_FIRST_DIALECT + ownCount; }
  // The name of an id; empty for 0, an unnamed 8 and ids outside 0 to
  // Count() - 1.
  const char* Name(int id) const;
  // The first id from `first` on (from 0 when `first` lies outside 0 to
  // Count() - 1) whose non-empty name equals `name` ignoring case; 0 for
  // none and for the empty name.
  int Find(const wxString& name, int first) const;
};

}  // namespace RemoteSign
}  // namespace Tollomar

template <typename Reply>
class CDialectReplyParser : public IRemoteSignResponseParser {
 public:
  using CertInfo = typename Reply::Certificate;

  void Initialize(TollomarCore* core) override {
    LOG4CXX_DEBUG(Logger(), "Initialize");
    m_core = core;
  }
  // False for a reply of another dialect (or null), and for bytes that
  // cannot be had.
  bool ParseResponse(wxString text, IRemoteSignResponse* reply) override {
    LOG4CXX_DEBUG(Logger(), "entering ParseResponse (text)");
    std::string bytes;
    Reply* own = Tollomar::RemoteSign::ReplyAndBytes<Reply>(text, reply, &bytes);
    return own != nullptr && doParseResponse(bytes, own);
  }
  bool ParseResponse(wxInputStream* stream, IRemoteSignResponse* reply) override {
    LOG4CXX_DEBUG(Logger(), "entering ParseResponse (stream)");
    std::string bytes;
    Reply* own = Tollomar::RemoteSign::ReplyAndBytes<Reply>(stream, reply, &bytes);
    return own != nullptr && doParseResponse(bytes, own);
  }
  void SetCancelCheck(std::function<bool()> cancelled) override { m_cancelled = std::move(cancelled); }
  TollomarCore* GetCore() const { return m_core; }

  // The document's bytes into the reply; false for a null reply, bytes that
  // are no readable document or another root (the reply then untouched).
  bool doParseResponse(const std::string& bytes, Reply* reply) {
    using namespace Tollomar::RemoteSign;
    LOG4CXX_DEBUG(Logger(), "entering doParseResponse");
    if (reply == nullptr) return false;
    ReplyDocument document = NewReplyDocument();
    const ReplyNode root = LoadReplyRoot(bytes, &document, m_rootName, m_cancelled, Logger());
    if (!root) return false;
    EachChild(root, [&](ReplyNode child, int id) { ProcessNode(child, id, reply); });
    return CheckResponse(reply);
  }
  bool CheckResponse(Reply* reply) const {
    const bool ok = reply != nullptr;
    LOG4CXX_DEBUG(Logger(), "leaving CheckResponse: " << ok);
    return ok;
  }

 protected:
  // `nodes` (the dialect's constant) names the elements; the result and
  // certificate type words are read through the dialect's decoders.
  CDialectReplyParser(const Tollomar::RemoteSign::DialectNodes& nodes, int (*decodeResultType)(wxString),
                      int (*decodeCertType)(wxString))
      : m_nodes(nodes),
        m_rootName(wxString::FromAscii(nodes.root)),
        m_decodeResultType(decodeResultType),
        m_decodeCertType(decodeCertType) {}

  // The dialect's class logger.
  virtual log4cxx::LoggerPtr Logger() const = 0;
  // An element of the root with an id from NODE_FIRST_DIALECT on.
  virtual void ProcessDialectNode(Tollomar::RemoteSign::ReplyNode node, int id, const wxString& text,
                                  Reply* reply) = 0;
  // The "signature" element's child of id 8.
  virtual void ProcessSignatureFile(Tollomar::RemoteSign::ReplyNode, Reply*) {}

  // visit(child, id) for every known element child of `node`.
  template <typename Visit>
  void EachChild(Tollomar::RemoteSign::ReplyNode node, Visit visit) const {
    Tollomar::RemoteSign::EachElement(
        node, [this](const wxString& name) { return m_nodes.Find(name, 0); }, visit);
  }
  // A strict number as the reserved content size; nothing stored else.
  static void ReadReservedSize(const wxString& text, Reply* reply) {
    long long value = 0;
    if (Tollomar::RemoteSign::StrictNumber(text, 0, UINT32_MAX, &value))
      reply->SetReservedSignContentSize(static_cast<uint32_t>(value));
  }

 private:
  void ProcessNode(Tollomar::RemoteSign::ReplyNode node, int id, Reply* reply) {
    using namespace Tollomar::RemoteSign;
    if (!node || reply == nullptr) return;
    const wxString text = ElementText(node);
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
        reply->SetResulttype(m_decodeResultType(text));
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
      default:
        // Elements that belong inside another are passed over.
        if (id >= NODE_FIRST_DIALECT) ProcessDialectNode(node, id, text, reply);
        break;
    }
  }
  void ProcessSignature(Tollomar::RemoteSign::ReplyNode node, Reply* reply) {
    using namespace Tollomar::RemoteSign;
    EachChild(node, [&](ReplyNode child, int id) {
      if (id == NODE_SIGNDATA) {
        DecodeInto(child, [reply](unsigned char* b, int n) { reply->SetSigndata(b, n); });
      } else if (id == NODE_SIGNFILE) {
        ProcessSignatureFile(child, reply);
      } else if (id == NODE_SIGNCERT || id == NODE_TSCERT || id == NODE_OCSPCERT) {
        const SignatureCertificate which = id == NODE_SIGNCERT ? SIGNER_CERT
                                           : id == NODE_TSCERT ? TIMESTAMP_CERT
                                                               : OCSP_CERT;
        ReadSignatureCertificate<CertInfo>(reply, which, [&](CertInfo* d) { ProcessCert(child, reply, d); });
      }
    });
  }
  void ProcessInformation(Tollomar::RemoteSign::ReplyNode node, Reply* reply) {
    using namespace Tollomar::RemoteSign;
    EachChild(node, [&](ReplyNode child, int id) {
      if (id == NODE_INFORMATION_DATA) reply->SetInformation(ElementText(child));
    });
  }
  void ProcessCertificates(Tollomar::RemoteSign::ReplyNode node, Reply* reply) {
    using namespace Tollomar::RemoteSign;
    if (reply->GetCertificates() == nullptr) reply->SetCertificates(new wxList());
    EachChild(node, [&](ReplyNode child, int id) {
      if (id == NODE_CERTIFICATE)
        AppendCertificate<CertInfo>(reply, [&](CertInfo* d) { ProcessCert(child, reply, d); });
    });
  }
  void ProcessCert(Tollomar::RemoteSign::ReplyNode node, Reply* reply, CertInfo* description) {
    using namespace Tollomar::RemoteSign;
    if (!node || reply == nullptr || description == nullptr) return;
    EachChild(node, [&](ReplyNode child, int id) {
      if (id >= NODE_CERTID && id < NODE_CERTID + kCertFieldCount)
        ReadCertField(id - NODE_CERTID, child, description, m_decodeCertType);
    });
  }

  TollomarCore* m_core = nullptr;
  std::function<bool()> m_cancelled;
  const Tollomar::RemoteSign::DialectNodes& m_nodes;
  const wxString m_rootName;
  int (*const m_decodeResultType)(wxString);
  int (*const m_decodeCertType)(wxString);
};

#endif
