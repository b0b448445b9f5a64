/*
 * Supplies a signer's certificate, revocation data and CMS signatures, good ones or ones that are
 * off in a chosen way. The good material is fetched once from a temporary OCSP responder and
 * shared by the whole process; the forged set is built on top of it with the openssl program when
 * first asked for. Revocation data with chosen times is made afresh at each call from the CA's
 * key. Signing uses two sessions opened by the constructor, one signature at a time under a mutex.
 */
#include "peers/GatewaySigner.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <wx/list.h>

#include <ctime>
#include <stdexcept>
#include <vector>

#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CSignSession.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CmsBuilder.h"
#include "peers/OcspServer.h"
#include "peers/TestPki.h"
#include "peers/TsaServer.h"

namespace toltest {

namespace {

std::string Run(const std::string& command) {
  std::string output;
  if (RunCommand(command, &output) != 0)
    throw std::runtime_error("GatewaySigner: '" + command + "' failed: " + output);
  return output;
}

// The CMS with a large unsigned attribute of its signer: still a valid
// signature, but more than the room a PDF reserves for it.
std::string Inflate(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  if (cms == nullptr) return std::string();
  std::string result;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  const std::vector<unsigned char> padding(40000, 0x5a);
  // Unsigned attributes are not covered by the signature, which is why 40000 bytes can be added
  // afterwards. The signer list belongs to cms and is not freed here. A failure leaves result
  // empty.
  if (signers != nullptr && sk_CMS_SignerInfo_num(signers) > 0 &&
      CMS_unsigned_add1_attr_by_txt(sk_CMS_SignerInfo_value(signers, 0), "1.3.6.1.4.1.55555.1", V_ASN1_OCTET_STRING,
                                    padding.data(), static_cast<int>(padding.size())) == 1) {
    unsigned char* out = nullptr;
    const int length = i2d_CMS_ContentInfo(cms, &out);
    if (length > 0) result.assign(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
  }
  CMS_ContentInfo_free(cms);
  return result;
}

// The CA's certificate and key and the signer's certificate, loaded for
// one piece of revocation data.
struct Issuing {
  // Owned by this object and freed in its destructor, so it must not be copied. The constructor
  // does not throw when OpenSSL fails to read something; the pointer stays null and ready()
  // reports it.
  X509* ca = nullptr;
  EVP_PKEY* key = nullptr;
  X509* signer = nullptr;
  ASN1_TIME* thisUpdate = nullptr;
  ASN1_TIME* nextUpdate = nullptr;

  Issuing(const std::string& signerDer, long thisOffset, long nextOffset) {
    const TestPki& pki = TestPki::Get();
    const std::string caPem = ReadFile(pki.ca().cert), keyPem = ReadFile(pki.ca().key);
    BIO* bio = BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size()));
    ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(signerDer.data());
    signer = d2i_X509(nullptr, &p, static_cast<long>(signerDer.size()));
    time_t now = std::time(nullptr);
    thisUpdate = X509_time_adj_ex(nullptr, 0, thisOffset, &now);
    if (nextOffset != GatewaySigner::kNoNextUpdate) nextUpdate = X509_time_adj_ex(nullptr, 0, nextOffset, &now);
  }
  ~Issuing() {
    X509_free(ca);
    EVP_PKEY_free(key);
    X509_free(signer);
    ASN1_TIME_free(thisUpdate);
    ASN1_TIME_free(nextUpdate);
  }
  // Needs the offset given to the constructor: a null nextUpdate is right for kNoNextUpdate and a
  // failure for any other value.
  bool ready(long nextOffset) const {
    return ca != nullptr && key != nullptr && signer != nullptr && thisUpdate != nullptr &&
           (nextUpdate != nullptr || nextOffset == GatewaySigner::kNoNextUpdate);
  }
};

template <typename T, int (*I2d)(const T*, unsigned char**)>
std::string Der(T* object) {
  // With a null out pointer the i2d function allocates the buffer, which is freed below. A null
  // object or an encoding error gives an empty string.
  unsigned char* out = nullptr;
  const int length = object != nullptr ? I2d(object, &out) : -1;
  std::string der = length > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(length)) : "";
  OPENSSL_free(out);
  return der;
}

}  // namespace

struct GatewaySigner::Material {
  TempDir dir{"tol-gateway"};
  std::string p12;
  std::string certificate;
  std::string ocsp;
  std::string crl;
  std::string ca;
  std::string serial;

  Material() {
    const TestPki& pki = TestPki::Get();
    // The responder lives only as long as this constructor, so what is needed from it is taken
    // here. The PKCS#12 file is copied into dir, which lasts with the material, because each
    // GatewaySigner opens its session from that path.
    OcspServer responder(pki);
    p12 = dir.file("signer.p12");
    WriteFile(p12, ReadFile(responder.signerP12()));
    certificate = ReadFile(responder.signer().der);
    serial = responder.signer().serial;
    Run("openssl ocsp -issuer " + ShellQuote(pki.ca().cert) + " -cert " + ShellQuote(responder.signer().cert) +
        " -url " + ShellQuote(responder.ocspUrl()) + " -respout " + ShellQuote(dir.file("ocsp.der")) +
        " -noverify 2>&1");
    ocsp = ReadFile(dir.file("ocsp.der"));
    crl = responder.crl();
    ca = ReadFile(pki.ca().der);
    if (ocsp.empty() || crl.empty()) throw std::runtime_error("GatewaySigner: no OCSP response or CRL");
  }
};

struct GatewaySigner::Forgeries {
  TempDir dir{"tol-gateway-forged"};
  std::string other;
  std::string ocspOfOther;
  std::string ocspForged;
  std::string crl;

  Forgeries() {
    const TestPki& pki = TestPki::Get();
    const std::string d = dir.path();
    const std::string ca = ShellQuote(pki.ca().cert);
    const std::string unrelatedCert = ShellQuote(pki.dir() + "/othercadir/other.pem");
    const std::string unrelatedKey = ShellQuote(pki.dir() + "/other.key");
    // Brings the good material into being first. Material must never call forgeries() in turn, as
    // that would re-enter the initialisation of a static that is still running.
    WriteFile(d + "/signer.der", material().certificate);
    // A line of openssl's tab-separated CA database: V for valid, expiry, empty revocation date,
    // serial, file name, subject. With it openssl ocsp answers good for the signer's serial, so
    // the forged response is wrong only in who signed it.
    WriteFile(d + "/index.txt", "V\t351231235959Z\t\t" + material().serial + "\tunknown\t/CN=OCSP Checked Signer\n");
    WriteFile(d + "/crlnumber", "01\n");
    WriteFile(d + "/empty.txt", "");
    WriteFile(d + "/crl.cnf", "[ ca ]\ndefault_ca = c\n[ c ]\ndatabase = " + d + "/empty.txt\ncrlnumber = " + d +
                                 "/crlnumber\ndefault_md = sha256\ndefault_crl_days = 1\n");
    // Chained with &&, so the first failing step stops the rest and Run throws. File names without
    // a path rely on the cd. The response about the other certificate is signed by the CA itself;
    // the forged one and the CRL are signed with the unrelated key.
    Run("cd " + ShellQuote(d) + " && openssl x509 -inform DER -in signer.der -out signer.pem" +
        " && openssl ocsp -issuer " + ca + " -cert signer.pem -no_nonce -reqout signer-req.der" +
        " && openssl ocsp -issuer " + ca + " -cert " + ShellQuote(pki.signer().cert) +
        " -no_nonce -reqout other-req.der" +
        " && openssl ocsp -index index.txt -CA " + ca + " -rsigner " + ca + " -rkey " + ShellQuote(pki.ca().key) +
        " -reqin other-req.der -respout other.der -ndays 1" +
        " && openssl ocsp -index index.txt -CA " + ca + " -rsigner " + unrelatedCert + " -rkey " + unrelatedKey +
        " -reqin signer-req.der -respout forged.der -ndays 1" +
        " && openssl ca -gencrl -config crl.cnf -cert " + unrelatedCert + " -keyfile " + unrelatedKey +
        " -out crl.pem 2>&1 && openssl crl -in crl.pem -outform DER -out crl.der");
    other = ReadFile(pki.signer().der);
    ocspOfOther = ReadFile(d + "/other.der");
    ocspForged = ReadFile(d + "/forged.der");
    crl = ReadFile(d + "/crl.der");
    if (ocspOfOther.empty() || ocspForged.empty() || crl.empty())
      throw std::runtime_error("GatewaySigner: no forged validation data");
  }
};

struct GatewaySigner::Session {
  // Members are destroyed in reverse order: the session first, then its certificate, then the
  // provider that opened it.
  ostrelapi::core::CSignatureProvider provider;
  std::unique_ptr<ostrelapi::core::CCertRaw> certificate;
  std::unique_ptr<ostrelapi::core::CSignSession> session;

  explicit Session(const std::string& p12) {
    provider.SetSignCSPMode(ostrelapi::core::CSignatureProvider::CSP_PKCS12);
    provider.setSoftcertP12File(wxString::FromUTF8(p12.c_str()));
    provider.setSoftcertPassword(wxString::FromUTF8(TestPki::P12Password().c_str()));
    std::unique_ptr<wxList> list(provider.GetCertificates(false));
    if (list && !list->IsEmpty()) {
      // The list does not delete its entries, so the loop below does. The certificate kept is
      // therefore a new object made from the first entry, not that entry itself.
      certificate.reset(new ostrelapi::core::CCertRaw(
          static_cast<ostrelapi::core::CCertRaw*>(list->GetFirst()->GetData())));
      for (auto node = list->GetFirst(); node; node = node->GetNext())
        delete static_cast<ostrelapi::core::CCertRaw*>(node->GetData());
    }
    if (certificate) session.reset(provider.OpenSignSession(certificate.get()));
    if (!session) throw std::runtime_error("GatewaySigner: no session on " + p12);
  }
};

namespace {

// An entry for `cert` (key compromise) in `crl`.
bool RevokeIn(X509_CRL* crl, X509* cert, const ASN1_TIME* when) {
  X509_REVOKED* entry = X509_REVOKED_new();
  ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
  const bool ok = entry != nullptr && reason != nullptr &&
                  X509_REVOKED_set_serialNumber(entry, const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(cert))) == 1 &&
                  X509_REVOKED_set_revocationDate(entry, const_cast<ASN1_TIME*>(when)) == 1 &&
                  ASN1_ENUMERATED_set(reason, CRL_REASON_KEY_COMPROMISE) == 1 &&
                  X509_REVOKED_add1_ext_i2d(entry, NID_crl_reason, reason, 0, 0) == 1 &&
                  X509_CRL_add0_revoked(crl, entry) == 1;
  // Adding the reason extension encodes a copy, so reason is freed in either case. The entry
  // passes to the CRL with the last call of the chain, so it is freed here only if something
  // failed.
  ASN1_ENUMERATED_free(reason);
  if (!ok) X509_REVOKED_free(entry);
  return ok;
}

}  // namespace

std::string GatewaySigner::crlAt(long thisUpdate, long nextUpdate, bool revoked) {
  // Times are seconds from now and may be negative: crlAt(-86400, -120) is a CRL issued a day ago
  // that ran out two minutes ago. An empty string tells the caller that it could not be built.
  Issuing issuing(certificate(), thisUpdate, nextUpdate);
  if (!issuing.ready(nextUpdate)) return std::string();
  X509_CRL* crl = X509_CRL_new();
  std::string der;
  // Version 1 encodes an X.509 v2 CRL, which the reason extension of a revoked entry needs.
  // Signing comes last because it covers all that was set before.
  if (crl != nullptr && X509_CRL_set_version(crl, 1) == 1 &&
      X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuing.ca)) == 1 &&
      X509_CRL_set1_lastUpdate(crl, issuing.thisUpdate) == 1 &&
      (issuing.nextUpdate == nullptr || X509_CRL_set1_nextUpdate(crl, issuing.nextUpdate) == 1) &&
      (!revoked || RevokeIn(crl, issuing.signer, issuing.thisUpdate)) && X509_CRL_sign(crl, issuing.key, EVP_sha256()) > 0)
    der = Der<X509_CRL, i2d_X509_CRL>(crl);
  X509_CRL_free(crl);
  return der;
}

std::string GatewaySigner::ocspResponseAt(long thisUpdate, long nextUpdate, bool withCa, bool revoked) {
  Issuing issuing(certificate(), thisUpdate, nextUpdate);
  if (!issuing.ready(nextUpdate)) return std::string();
  OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
  OCSP_CERTID* id = OCSP_cert_to_id(nullptr, issuing.signer, issuing.ca);
  OCSP_RESPONSE* response = nullptr;
  // The CA signs the response itself, with no separate responder certificate. OCSP_basic_sign
  // includes the CA's certificate unless OCSP_NOCERTS is given; a reader then has to find it
  // elsewhere.
  if (basic != nullptr && id != nullptr &&
      OCSP_basic_add1_status(basic, id, revoked ? V_OCSP_CERTSTATUS_REVOKED : V_OCSP_CERTSTATUS_GOOD,
                             revoked ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : 0,
                             revoked ? issuing.thisUpdate : nullptr, issuing.thisUpdate,
                             issuing.nextUpdate) != nullptr &&
      OCSP_basic_sign(basic, issuing.ca, issuing.key, EVP_sha256(), nullptr, withCa ? 0 : OCSP_NOCERTS) == 1)
    response = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
  const std::string der = Der<OCSP_RESPONSE, i2d_OCSP_RESPONSE>(response);
  OCSP_RESPONSE_free(response);
  OCSP_CERTID_free(id);
  OCSP_BASICRESP_free(basic);
  return der;
}

const GatewaySigner::Material& GatewaySigner::material() {
  // Built by the first caller while other threads wait. If the constructor throws, the next call
  // tries again.
  static const Material instance;
  return instance;
}

const GatewaySigner::Forgeries& GatewaySigner::forgeries() {
  static const Forgeries instance;
  return instance;
}

GatewaySigner::GatewaySigner()
    : own_(new Session(material().p12)), other_(new Session(TestPki::Get().p12())) {}

// Defined here because deleting a Session needs its full type, which is complete only in this
// file.
GatewaySigner::~GatewaySigner() = default;

std::string GatewaySigner::sign(const std::string& digest, Cms kind) {
  std::string input = digest;
  // Flips one bit and keeps the length, so the digest is wrong but the algorithm chosen by length
  // stays the same: a first byte of 0xAB becomes 0xAA.
  if (kind == Cms::OtherDigest && !input.empty()) input[0] = static_cast<char>(input[0] ^ 0x01);
  ostrelapi::core::CmsBuildOptions options;
  options.signingTime = false;
  // 48 bytes select 2, 64 bytes select 3 and every other length selects 1, 32 included.
  options.hashAlgo = digest.size() == 48 ? 2 : digest.size() == 64 ? 3 : 1;
  std::vector<unsigned char> der;
  std::string detail;
  {
    // Connection threads share the sessions and tsa_, so signing is done one at a time. The
    // timestamp server is started by the first Timestamped request and kept for later ones.
    std::lock_guard<std::mutex> lock(mutex_);
    if (kind == Cms::Timestamped) {
      if (!tsa_) tsa_.reset(new TsaServer(TestPki::Get()));
      options.timestampUrl = wxString::FromUTF8(tsa_->url().c_str());
    }
    Session& session = kind == Cms::OtherSigner ? *other_ : *own_;
    if (ostrelapi::core::CmsBuilder::SignDigest(
            session.session.get(), reinterpret_cast<const unsigned char*>(input.data()), input.size(),
            options, ostrelapi::core::StopToken::Never(), &der, &detail) != 0)
      return std::string();
  }
  const std::string cms(der.begin(), der.end());
  return kind == Cms::TooBig ? Inflate(cms) : cms;
}

const std::string& GatewaySigner::certificate() { return material().certificate; }
const std::string& GatewaySigner::ocspResponse() { return material().ocsp; }
const std::string& GatewaySigner::crl() { return material().crl; }
const std::string& GatewaySigner::caCertificate() { return material().ca; }
// This and the next three run the openssl commands of Forgeries on first use and can throw then.
// The references point into a static and stay valid until the program ends.
const std::string& GatewaySigner::otherCertificate() { return forgeries().other; }
const std::string& GatewaySigner::ocspResponseOfOther() { return forgeries().ocspOfOther; }
const std::string& GatewaySigner::ocspResponseForged() { return forgeries().ocspForged; }
const std::string& GatewaySigner::foreignCrl() { return forgeries().crl; }
std::string GatewaySigner::subject() { return "CN=OCSP Checked Signer,O=Tollomar Test,C=DE"; }
std::string GatewaySigner::issuer() { return "CN=Tollomar Test CA,O=Tollomar Test,C=DE"; }
std::string GatewaySigner::serial() { return material().serial; }

}  // namespace toltest
