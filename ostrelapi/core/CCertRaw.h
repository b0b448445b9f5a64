// One X.509 certificate with the facts the service shows and selects by,
// and where its key lives (the device it was listed from).
//
// Text forms: serial number and fingerprints are upper-case hexadecimal
// without separators; names are UTF-8. A certificate that could not be
// decoded is empty: every text getter gives "", every flag false, the
// dates are invalid and getCertblob() is null.
//
// Objects are made with new by their owner (lists from the provider belong
// to the caller). Copies are independent. Not thread-safe for writing; the
// getters may be called from several threads.
#ifndef OSTRELAPI_CORE_CCERTRAW_H
#define OSTRELAPI_CORE_CCERTRAW_H

#include <string>
#include <vector>

#include <wx/datetime.h>
#include <wx/object.h>
#include <wx/string.h>

struct x509_st;

namespace ostrelapi {
namespace core {

class CCertRaw : public wxObject {
 public:
  // Where the certificate and its key come from; filled by the provider's
  // listing and used to find the key again when a session is opened.
  struct Origin {
    int cspMode = 0;            // 0 system store, 1 smart card, 2 PKCS#12 file
    int readerId = -1;          // reader index (card); -1 unknown
    unsigned long slotId = 0;   // PKCS#11 slot id, valid when slotKnown
    bool slotKnown = false;
    std::string tokenSerial;    // PKCS#11 token serial number
    std::string tokenLabel;
    std::string objectId;       // CKA_ID in hexadecimal; empty unknown
    bool onDevice = false;      // listed from the device that holds the key
    int certIndex = -1;         // position of the certificate on its device
  };

  // An empty certificate.
  CCertRaw();
  // Decodes `length` bytes of DER at `data` (an empty certificate when they
  // are not a certificate). The further arguments describe the origin:
  // device mode, reader index, slot id (-1 unknown), key object id in
  // hexadecimal, whether the device holds the key, the certificate's
  // position on its device and the token's serial number (null unknown).
  CCertRaw(const unsigned char* data, int length, int cspMode = 0, int readerId = -1,
           int slotId = -1, const wxString& objectId = wxEmptyString, bool onDevice = false,
           int certIndex = -1, const char* tokenSerial = nullptr);
  // A copy of *other; null gives an empty certificate.
  explicit CCertRaw(const CCertRaw* other);
  // The certificate already decoded (a reference is taken, nothing is
  // decoded again); null gives an empty certificate. The caller owns it.
  static CCertRaw* FromX509(x509_st* certificate);
  CCertRaw(const CCertRaw& other);
  CCertRaw& operator=(const CCertRaw& other);
  ~CCertRaw() override;

  bool isEmpty() const { return x509_ == nullptr; }

  // The DER bytes, owned by this object; null and 0 when empty.
  const unsigned char* getCertblob() const;
  int getCertsize() const;

  wxString getSerialNum() const;
  wxString getHashSHA1() const;
  // The subject's attributes in RFC 2253 order ("CN=..., O=..., C=...")
  // joined with `separator`; an empty separator means ", ".
  wxString getSubject(const wxString& separator) const;
  wxString getSignerCN() const;
  wxString getIssuerCN() const;
  // The subject's common name, else the label the device gave the
  // certificate, else the subject line.
  wxString getDisplayname() const;
  void setLabel(const wxString& label) { label_ = label; }

  // The key-usage bits as OpenSSL numbers them (0x80 digitalSignature,
  // 0x40 nonRepudiation, 0x20 keyEncipherment, ... 0x8000
  // decipherOnly); 0 without a key-usage extension.
  int getKeyUsageRaw() const;
  wxDateTime getValidFrom() const;
  wxDateTime getValidTo() const;

  // Within its validity period now; the chain is not looked at.
  bool isValid() const;
  // basicConstraints says CA.
  bool isCaCert() const;
  // QCStatements: EU qualified (QcCompliance), and of type eSign, eSeal or
  // web (QcType).
  bool isQualified() const;
  bool isEU_QCT_eSign() const;
  bool isEU_QCT_eSeal() const;

  const Origin& getOrigin() const { return origin_; }
  void setOrigin(const Origin& origin) { origin_ = origin; }

  // The decoded certificate, owned by this object (library use); null when
  // empty.
  x509_st* getX509() const { return x509_; }
  // Whether both hold the same certificate (same DER).
  bool sameCertificate(const CCertRaw* other) const;

 private:
  void load(const unsigned char* data, size_t length);
  void parseQcStatements();

  x509_st* x509_ = nullptr;
  std::vector<unsigned char> der_;
  wxString label_;
  Origin origin_;
  bool qualified_ = false;
  bool qctEsign_ = false;
  bool qctEseal_ = false;
};

}  // namespace core
}  // namespace ostrelapi

#endif
