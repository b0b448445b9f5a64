// The fake gateway's answers: the reply document of each action, with the
// process it keeps, its certificates and its signature.
#include <string>

#include "ostrelapi/core/Base64Coder.h"
#include "peers/FakeGateway.h"

namespace toltest {

namespace {

std::string B64(const std::string& bytes) {
  return ostrelapi::core::Base64Coder::Encode(bytes.data(), bytes.size());
}

std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}

// One pass over the input, so the ampersand of an entity just written is not escaped again. Quotes
// stay as they are because the result is used only as element text.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// The result type the action answers with.
std::string ResultTypeOf(const std::string& action) {
  if (action == "VERSION") return "VERSION";
  if (action == "TEST_LOGIN") return "LOGINTEST";
  if (action == "GET_CERTS" || action == "GET_SIGNCERT" || action == "CREATE_SIGN_PROCESS") return "CERTINFOS";
  if (action == "UPDATE_SIGN_PROCESS") return "PROCESSID";
  if (action == "SIGN_HASH" || action == "GET_SIGNEDDATA") return "SIGNDATA";
  if (action == "SIGN_DOCU") return "SIGNFILE";
  return "PROCESSSTATE";
}

// `bytes` of Base64 text in lines of 76 characters, in an element no
// dialect knows.
std::string Bulk(size_t bytes) {
  if (bytes == 0) return std::string();
  std::string line(76, 'A');
  // 7 and 64 share no factor, so the first 64 positions use every letter of the alphabet once
  // before the pattern repeats: A, H, O, V and so on.
  for (size_t i = 0; i < line.size(); ++i) line[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7) % 64];
  line += '\n';
  std::string xml = "<bulk>\n";
  // Whole lines of 77 bytes are added until the size is reached, so the element comes out somewhat
  // longer than asked. For 100 bytes: 7 for the opening tag and its newline, then 84, then 161,
  // and 168 with the closing tag.
  xml.reserve(bytes + 32);
  while (xml.size() < bytes) xml += line;
  return xml + "</bulk>";
}

}  // namespace

// Takes mutex_ itself for the id and type, so a caller must not hold it: std::mutex cannot be
// locked twice by one thread. Both answer functions therefore reach this only after their locked
// block has ended.
std::string FakeGateway::certificateXml(const std::string& element, int index, const Validation* validation,
                                        bool latin1) const {
  std::string id, type;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = certId_;
    type = certType_;
  }
  if (index > 0) id += "-" + std::to_string(index + 1);
  // "Jürgen Größe" in the bytes of ISO-8859-1.
  const std::string subject = latin1 ? "CN=J\xFCrgen Gr\xF6\xDF" "e,O=Tollomar Test,C=DE" : GatewaySigner::subject();
  std::string xml = "<" + element + ">" + Element("certid", id) + Element("certtype", type) +
                    Element("serialnum", GatewaySigner::serial()) + Element("subject", subject) +
                    Element("issuer", GatewaySigner::issuer()) + Element("validfrom", "2024-01-01 00:00:00") +
                    Element("validto", "2034-01-01 00:00:00") + Element("subject_co", "DE") +
                    Element("subject_o", "Tollomar Test") + Element("usage", "digitalSignature");
  const Validation kind = validation != nullptr ? *validation : Validation::Good;
  // For ForeignSigner only the raw certificate changes. The readable fields above still describe
  // the usual signer, and the good OCSP response and CRL still follow.
  xml += Element("rawdata", B64(kind == Validation::ForeignSigner ? GatewaySigner::otherCertificate()
                                                                  : GatewaySigner::certificate()));
  if (validation == nullptr) return xml + "</" + element + ">";
  std::string ocsp = GatewaySigner::ocspResponse(), crl = GatewaySigner::crl();
  if (kind == Validation::Garbage) {
    ocsp = "neither OCSP response nor CRL";
    crl = std::string(300, '\x30');
  } else if (kind == Validation::Mismatching) {
    ocsp = GatewaySigner::ocspResponseOfOther();
    crl = GatewaySigner::foreignCrl();
  } else if (kind == Validation::ForgedOcsp) {
    ocsp = GatewaySigner::ocspResponseForged();
  } else if (kind == Validation::CrlOnly || kind == Validation::ExpiredCrl || kind == Validation::JustExpiredCrl ||
             kind == Validation::FutureCrl) {
    // Offsets are seconds from now, first the issue time, then nextUpdate: ExpiredCrl was issued
    // 172800 seconds ago and ran out 86400 seconds ago. crlAt builds the CRL at each call, so
    // these distances hold however long the gateway has been running. CrlOnly matches none of the
    // three tests and keeps the cached CRL.
    const long day = 86400;
    ocsp.clear();
    if (kind == Validation::ExpiredCrl) crl = GatewaySigner::crlAt(-2 * day, -day);
    if (kind == Validation::JustExpiredCrl) crl = GatewaySigner::crlAt(-day, -120);
    if (kind == Validation::FutureCrl) crl = GatewaySigner::crlAt(5 * day, 6 * day);
  } else if (kind == Validation::OcspWithoutCa) {
    ocsp = GatewaySigner::ocspResponseAt(0, 86400, false);
    crl.clear();
  }
  // An empty string leaves the element out altogether. That covers data cleared above and data
  // that crlAt or ocspResponseAt could not build.
  if (!ocsp.empty()) xml += Element("ocsprespdata", B64(ocsp));
  if (!crl.empty()) xml += Element("x509crldata", B64(crl));
  return xml + "</" + element + ">";
}

std::string FakeGateway::signatureXml(const std::string& hash, const Reply& reply, bool ocspSigner) {
  if (!reply.signature || hash.empty()) return std::string();
  int length = 0;
  // The buffer is this function's to free, so its bytes are copied into a string first. sign
  // returns an empty string on failure, and signdata is then sent empty.
  unsigned char* digest = ostrelapi::core::Base64Coder::decodeBase64byte(wxString::FromUTF8(hash.c_str()), length);
  const std::string cms =
      signer_.sign(std::string(reinterpret_cast<char*>(digest), static_cast<size_t>(length)), reply.cms);
  delete[] digest;
  std::string xml = "<signature>" + Element("signdata", B64(cms)) +
                    certificateXml("signcert", 0, &reply.validation, false);
  if (ocspSigner)
    xml += "<ocspcert>" + Element("subject", "CN=Tollomar Test CA") +
           Element("rawdata", B64(GatewaySigner::caCertificate())) + "</ocspcert>";
  return xml + "</signature>";
}

std::string FakeGateway::answer(const Request& request, const Reply& reply) {
  // Both dialects share processes_ and nextProcess_, so a process P1 may be followed by S2.
  if (request.root == "swisscomrequest") return swisscomAnswer(request, reply);
  const std::string& action = request.action;
  std::string processId = request.field("signprocessid");
  std::string state = reply.state;
  std::string hash;
  bool refused = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (action == "CREATE_SIGN_PROCESS") processId = "P" + std::to_string(nextProcess_++);
    // Creates an entry when the id is unknown, and requests without an id share the entry of the
    // empty one. Unless the reply scripts a state, a GET_STATE for an unknown process hence
    // answers FINISHED, with no hash and so no signature.
    Process& process = processes_[processId];
    if (action == "UPDATE_SIGN_PROCESS" || action == "SIGN_HASH") {
      // The waiting count and the app flag come from the reply to this request, not from the one
      // to CREATE_SIGN_PROCESS. A repeated request overwrites hash, count and flag.
      process.hash = request.field("hash/value");
      process.waiting = reply.waiting;
      process.use2fa = reply.use2faApp;
      if (state.empty()) state = reply.waiting > 0 ? "WAITING" : "FINISHED";
    } else if (action == "GET_STATE" && process.use2fa &&
               (request.field("use2faapp") != "true" || !request.field("usersessionsalt").empty())) {
      // The signer confirms in the app: a state request must say so.
      refused = true;
    } else if (action == "GET_STATE" && state.empty()) {
      // With waiting = 2 the count goes 2, 1, 0 over two WAITING answers, and the third GET_STATE
      // gets FINISHED. A scripted state or a refusal skips this branch and uses up nothing.
      state = process.waiting > 0 ? "WAITING" : "FINISHED";
      if (process.waiting > 0) --process.waiting;
    } else if (action == "SEND_TAN" && state.empty()) {
      state = "FINISHED";
    } else if (action == "REQUEST_TAN" && state.empty()) {
      state = "SEND_TAN";
    }
    // Copied out while locked, since other connection threads may change the process afterwards.
    // Signing then runs without mutex_, which certificateXml needs to take.
    hash = process.hash;
  }
  if (refused)
    return "<?xml version=\"1.0\"?>\n<signmeresponse>" + Element("success", "false") +
           Element("errorcode", "-303") + Element("errormsg", "the process is confirmed in the app") +
           "</signmeresponse>\n";

  std::string body = Element("success", reply.success ? "true" : "false") +
                     Element("errorcode", std::to_string(reply.errorCode)) +
                     Element("errormsg", Escape(reply.errorMessage)) +
                     Element("resulttype", reply.resultType.empty() ? ResultTypeOf(action) : reply.resultType);
  if (action == "VERSION") body += "<information>" + Element("data", "Fake sign-me gateway 1.0") + "</information>";
  const bool certificates =
      action == "GET_CERTS" || action == "GET_SIGNCERT" || action == "CREATE_SIGN_PROCESS";
  if (certificates) {
    body += "<certificates>";
    for (int i = 0; i < reply.certificates; ++i) body += certificateXml("certificate", i, nullptr, reply.latin1);
    body += "</certificates>";
  }
  if (!processId.empty() && action != "VERSION") body += Element("signprocessid", processId);
  if (!state.empty()) body += Element("signprocessstate", state);
  if (action == "UPDATE_SIGN_PROCESS") body += Element("signprocessurl", "https://gateway.test/process/" + processId);
  // A process confirmed in the app is handed a salt as well, yet its GET_STATE requests must send
  // that field empty to pass the check above.
  if (state == "SEND_TAN" || reply.use2faApp)
    body += Element("usersessionsalt", "salt-" + processId) + Element("usersessioncontent", "session-" + processId);
  if (reply.use2faApp) body += Element("use2faapp", "true");
  // GET_SIGNEDDATA and SIGN_HASH ask for the signature whatever the state is; another action gets
  // it once the state is FINISHED. signatureXml still returns nothing for a process without a
  // hash.
  const bool signs = action == "GET_SIGNEDDATA" || action == "SIGN_HASH" || state == "FINISHED";
  if (signs) body += signatureXml(hash, reply, false);

  body += Bulk(reply.bulk);
  // The declaration has to match the bytes: the subject from certificateXml has one byte per
  // umlaut here, which would not be well-formed UTF-8.
  if (reply.latin1) return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<signmeresponse>" + body + "</signmeresponse>\n";
  // A character of two bytes early in the document, for the segmented
  // delivery to split.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- Gateway für Tests -->\n<signmeresponse>" + body +
         "</signmeresponse>\n";
}

std::string FakeGateway::swisscomAnswer(const Request& request, const Reply& reply) {
  const std::string& action = request.action;
  std::string processId = request.field("signprocessid");
  std::string state = reply.state;
  std::string hash;
  bool waiting = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (action == "SIGN_HASH") {
      // SIGN_HASH opens the process itself, so an id sent with the request is replaced.
      processId = "S" + std::to_string(nextProcess_++);
      Process& process = processes_[processId];
      process.hash = request.field("hash/value");
      process.waiting = reply.waiting;
      waiting = reply.waiting > 0;
    } else if (action == "GET_STATE") {
      Process& process = processes_[processId];
      // The count runs down on each GET_STATE even when the reply scripts a state, unlike in the
      // sign-me dialect.
      waiting = process.waiting > 0;
      if (waiting) --process.waiting;
    }
    // Checked with count first, so that an unknown id in another action adds no entry.
    if (processes_.count(processId) != 0) hash = processes_[processId].hash;
  }
  if (state.empty() && action != "VERSION") state = waiting ? "WAITING" : "FINISHED";
  // A finished process's answer carries the signature (unless the reply
  // leaves it to GET_SIGNEDDATA).
  const bool signs = state == "FINISHED" && (action != "GET_STATE" || reply.signature);
  std::string resultType = reply.resultType;
  // A SIGN_HASH with waiting above 0 gets PROCESSID, the WAITING polls get PROCESSSTATE, and the
  // finishing GET_STATE gets SIGNDATA. With signature off that last poll stays PROCESSSTATE, while
  // a finished SIGN_HASH still says SIGNDATA but carries no signature element.
  if (resultType.empty()) {
    if (action == "VERSION")
      resultType = "VERSION";
    else if (signs)
      resultType = "SIGNDATA";
    else
      resultType = action == "SIGN_HASH" ? "PROCESSID" : "PROCESSSTATE";
  }

  std::string body = Element("success", reply.success ? "true" : "false") +
                     Element("errorcode", std::to_string(reply.errorCode)) +
                     Element("errormsg", Escape(reply.errorMessage)) + Element("resulttype", resultType);
  if (!reply.errorMinor.empty()) body += Element("errorminor", Escape(reply.errorMinor));
  if (action == "VERSION") {
    body += "<information>" + Element("data", "Fake Swisscom gateway 1.0") + "</information>" +
            Element("signingtimeoffset", std::to_string(reply.signingTimeOffset)) +
            Element("synchronrequest", reply.synchron ? "true" : "false");
    if (!reply.staticSubject.empty())
      body += Element("ondemandcertificate", "false") + "<staticcertinfo>" +
              Element("sci_subject", Escape(reply.staticSubject)) + Element("sci_subject_co", "CH") +
              Element("sci_subject_email", "signer@example.test") + "</staticcertinfo>";
  } else {
    if (!processId.empty()) body += Element("signprocessid", processId);
    body += Element("signprocessstate", state);
    // The last argument adds the ocspcert element, which is sent in this dialect alone.
    if (signs) body += signatureXml(hash, reply, true);
  }
  body += Bulk(reply.bulk);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Swisscomresponse>" + body + "</Swisscomresponse>\n";
}

}  // namespace toltest
