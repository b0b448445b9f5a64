/*
 * Decodes one DER certificate with OpenSSL and answers queries from the decoded object. load and
 * FromX509 fill x509_, der_ and the QC flags together, so x509_ is null exactly when der_ is
 * empty, and the getters test for that before they call OpenSSL. Assignment decodes the other
 * object's DER again, whereas FromX509 shares the caller's X509 by raising its reference count.
 * Either way the object holds one reference, which the destructor releases.
 */
#include "ostrelapi/core/CCertRaw.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace core {

namespace {

// Value of the first attribute `nid` of a name, as UTF-8.
wxString NameEntry(const X509_NAME* name, int nid) {
  if (name == nullptr) return wxString();
  // Starting at -1 makes the search include the first entry.
  int pos = X509_NAME_get_index_by_NID(name, nid, -1);
  if (pos < 0) return wxString();
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, pos));
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0) return wxString();
  wxString out = wxString::FromUTF8(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return out;
}

wxString NameLine(const X509_NAME* name, const wxString& separator) {
  if (name == nullptr) return wxString();
  const wxString sep = separator.empty() ? wxString(", ") : separator;
  wxString out;
  // RFC 2253 order: the most specific attribute first.
  for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
    // Names are stored from the general to the specific, so C, O, CN in the certificate comes out
    // as CN, O, C.
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(entry);
    int nid = OBJ_obj2nid(obj);
    char oid[80];
    // An attribute type OpenSSL does not know is shown by its dotted number instead of a short
    // name.
    const char* key = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    if (key == nullptr) {
      OBJ_obj2txt(oid, sizeof oid, obj, 1);
      key = oid;
    }
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (len < 0) continue;
    // Added only once something has been written, so an attribute skipped above leaves no stray
    // separator.
    if (!out.empty()) out += sep;
    out += wxString::FromUTF8(key) + "=" +
           wxString::FromUTF8(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
  }
  return out;
}

// Gives the dotted number, or an empty string for a value that is no object identifier, which then
// matches none of the constants below.
std::string Oid(const ASN1_TYPE* t) {
  if (t == nullptr || t->type != V_ASN1_OBJECT) return std::string();
  char buf[80];
  OBJ_obj2txt(buf, sizeof buf, t->value.object, 1);
  return buf;
}

// The elements of a DER SEQUENCE held in an ASN1_TYPE; null when it is none.
STACK_OF(ASN1_TYPE) * Elements(const ASN1_TYPE* t) {
  if (t == nullptr || t->type != V_ASN1_SEQUENCE) return nullptr;
  // d2i moves the pointer it is given, so it gets a local copy and the value's own data pointer
  // stays intact.
  const unsigned char* p = t->value.sequence->data;
  return d2i_ASN1_SEQUENCE_ANY(nullptr, &p, t->value.sequence->length);
}

// Frees the stack and its elements; null is accepted, so callers need not test the result of
// Elements first.
void FreeElements(STACK_OF(ASN1_TYPE) * s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }

const char kQcCompliance[] = "0.4.0.1862.1.1";
const char kQcType[] = "0.4.0.1862.1.6";
const char kQctEsign[] = "0.4.0.1862.1.6.1";
const char kQctEseal[] = "0.4.0.1862.1.6.2";

// The certificate's digest in upper-case hex; empty without one.
wxString Fingerprint(X509* cert, const EVP_MD* md) {
  if (cert == nullptr) return wxString();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, md, digest, &len) != 1) return wxString();
  return wxString::FromUTF8(ossl::Hex(digest, len));
}

}  // namespace

CCertRaw::CCertRaw() = default;

CCertRaw::CCertRaw(const unsigned char* data, int length, int cspMode, int readerId, int slotId,
                   const wxString& objectId, bool onDevice, int certIndex,
                   const char* tokenSerial) {
  // When decoding fails the certificate stays empty, but the origin below is still recorded.
  if (data != nullptr && length > 0) load(data, static_cast<size_t>(length));
  origin_.cspMode = cspMode;
  origin_.readerId = readerId;
  // A negative slot id means unknown; slotId is then 0, which could also be a real slot, so
  // slotKnown has to be checked.
  origin_.slotKnown = slotId >= 0;
  origin_.slotId = slotId >= 0 ? static_cast<unsigned long>(slotId) : 0;
  origin_.objectId = ossl::ToUtf8(objectId);
  origin_.onDevice = onDevice;
  origin_.certIndex = certIndex;
  if (tokenSerial != nullptr) origin_.tokenSerial = tokenSerial;
}

CCertRaw::CCertRaw(const CCertRaw* other) {
  if (other != nullptr) *this = *other;
}

// The assignment frees x509_ first, which works here because the member initializers have already
// set it to null.
CCertRaw::CCertRaw(const CCertRaw& other) : wxObject() { *this = other; }

CCertRaw* CCertRaw::FromX509(x509_st* certificate) {
  CCertRaw* raw = new CCertRaw();
  if (certificate == nullptr) return raw;
  std::vector<unsigned char> der = ossl::CertDer(certificate);
  // The added reference lets the caller free its own certificate independently. If it cannot be
  // taken, or there is no DER, the result is an empty object, not null.
  if (der.empty() || X509_up_ref(certificate) != 1) return raw;
  raw->x509_ = certificate;
  raw->der_ = std::move(der);
  raw->parseQcStatements();
  return raw;
}

// The old certificate must be released and cleared before load, which overwrites x509_ without
// freeing it and leaves it alone on failure. Self-assignment has to return early, or the source
// DER would be cleared before it is copied.
CCertRaw& CCertRaw::operator=(const CCertRaw& other) {
  if (this == &other) return *this;
  X509_free(x509_);
  x509_ = nullptr;
  der_.clear();
  if (!other.der_.empty()) load(other.der_.data(), other.der_.size());
  label_ = other.label_;
  origin_ = other.origin_;
  return *this;
}

CCertRaw::~CCertRaw() { X509_free(x509_); }

// Expects x509_ to be null and der_ to be empty; both change only when the whole input is one
// certificate.
void CCertRaw::load(const unsigned char* data, size_t length) {
  const unsigned char* p = data;
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(length));
  // Trailing bytes after the certificate mean the input was something else.
  if (x == nullptr || p != data + length) {
    X509_free(x);
    // Removes the failed decoding from the thread's OpenSSL error queue, so that a later check
    // does not report it.
    ERR_clear_error();
    return;
  }
  x509_ = x;
  der_.assign(data, data + length);
  parseQcStatements();
}

// The extension is a sequence of statements, each a sequence of an identifier and optional
// details. A statement 0.4.0.1862.1.6 whose details list 0.4.0.1862.1.6.1 sets qctEsign_; one
// certificate may set several flags. The flags are reset first, so a missing or unreadable
// extension leaves them false.
void CCertRaw::parseQcStatements() {
  qualified_ = qctEsign_ = qctEseal_ = false;
  int pos = X509_get_ext_by_NID(x509_, NID_qcStatements, -1);
  if (pos < 0) return;
  ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(x509_, pos));
  const unsigned char* p = value->data;
  STACK_OF(ASN1_TYPE)* statements = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, value->length);
  if (statements == nullptr) {
    ERR_clear_error();
    return;
  }
  for (int i = 0; i < sk_ASN1_TYPE_num(statements); ++i) {
    STACK_OF(ASN1_TYPE)* statement = Elements(sk_ASN1_TYPE_value(statements, i));
    // A statement that is no sequence, or is empty, is passed over without giving up the rest.
    if (statement == nullptr || sk_ASN1_TYPE_num(statement) < 1) {
      FreeElements(statement);
      continue;
    }
    std::string id = Oid(sk_ASN1_TYPE_value(statement, 0));
    if (id == kQcCompliance) qualified_ = true;
    // The details are optional, so their presence is checked before element 1 is read.
    if (id == kQcType && sk_ASN1_TYPE_num(statement) > 1) {
      STACK_OF(ASN1_TYPE)* types = Elements(sk_ASN1_TYPE_value(statement, 1));
      for (int j = 0; types != nullptr && j < sk_ASN1_TYPE_num(types); ++j) {
        std::string type = Oid(sk_ASN1_TYPE_value(types, j));
        if (type == kQctEsign) qctEsign_ = true;
        if (type == kQctEseal) qctEseal_ = true;
      }
      FreeElements(types);
    }
    FreeElements(statement);
  }
  FreeElements(statements);
  // Elements may also have failed on single statements and left errors queued.
  ERR_clear_error();
}

const unsigned char* CCertRaw::getCertblob() const { return der_.empty() ? nullptr : der_.data(); }

int CCertRaw::getCertsize() const { return static_cast<int>(der_.size()); }

wxString CCertRaw::getSerialNum() const {
  if (x509_ == nullptr) return wxString();
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509_), nullptr);
  if (bn == nullptr) return wxString();
  // BN_bn2hex writes whole bytes, so serial number 10 appears as "0A".
  char* hex = BN_bn2hex(bn);
  wxString out = hex != nullptr ? wxString::FromUTF8(hex) : wxString();
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

wxString CCertRaw::getHashSHA1() const { return Fingerprint(x509_, EVP_sha1()); }

wxString CCertRaw::getSubject(const wxString& separator) const {
  return x509_ != nullptr ? NameLine(X509_get_subject_name(x509_), separator) : wxString();
}

wxString CCertRaw::getSignerCN() const {
  return x509_ != nullptr ? NameEntry(X509_get_subject_name(x509_), NID_commonName) : wxString();
}

wxString CCertRaw::getIssuerCN() const {
  return x509_ != nullptr ? NameEntry(X509_get_issuer_name(x509_), NID_commonName) : wxString();
}

wxString CCertRaw::getDisplayname() const {
  if (x509_ == nullptr) return wxString();
  wxString cn = getSignerCN();
  if (!cn.empty()) return cn;
  return !label_.empty() ? label_ : getSubject(wxEmptyString);
}


int CCertRaw::getKeyUsageRaw() const {
  if (x509_ == nullptr) return 0;
  uint32_t usage = X509_get_key_usage(x509_);
  // OpenSSL reports a missing extension as UINT32_MAX, meaning no restriction; it becomes 0 here,
  // the same as an extension with no bits set.
  return usage == UINT32_MAX ? 0 : static_cast<int>(usage);
}

wxDateTime CCertRaw::getValidFrom() const {
  return x509_ != nullptr ? ossl::ToDateTime(X509_get0_notBefore(x509_)) : wxDateTime();
}

wxDateTime CCertRaw::getValidTo() const {
  return x509_ != nullptr ? ossl::ToDateTime(X509_get0_notAfter(x509_)) : wxDateTime();
}

bool CCertRaw::isValid() const {
  if (x509_ == nullptr) return false;
  // X509_cmp_current_time returns 0 on an error, and the strict comparisons make an unreadable
  // date count as not valid.
  return X509_cmp_current_time(X509_get0_notBefore(x509_)) < 0 &&
         X509_cmp_current_time(X509_get0_notAfter(x509_)) > 0;
}

bool CCertRaw::isCaCert() const {
  return x509_ != nullptr && (X509_get_extension_flags(x509_) & EXFLAG_CA) != 0;
}

// Assigning an empty certificate does not reset the flags, so these three getters need the test of
// x509_.
bool CCertRaw::isQualified() const { return x509_ != nullptr && qualified_; }
bool CCertRaw::isEU_QCT_eSign() const { return x509_ != nullptr && qctEsign_; }
bool CCertRaw::isEU_QCT_eSeal() const { return x509_ != nullptr && qctEseal_; }

bool CCertRaw::sameCertificate(const CCertRaw* other) const {
  // Two empty certificates do not count as the same.
  return other != nullptr && !der_.empty() && der_ == other->der_;
}

}  // namespace core
}  // namespace ostrelapi
