// The signature provider: one per process. It knows the signature device
// (system store, smart card, PKCS#12 file), lists its certificates, opens
// signing sessions, signs documents (detached and enveloping CMS, digest
// signatures; PDF and TIFF through the PDF side), fetches time stamps and
// verifies separate signatures.
//
// Devices (SetSignCSPMode): 2 a PKCS#12 file with its password; 1 a smart
// card in a reader of the card PKCS#11 module; 0 (and any other value) the
// system store: every token the p11-kit proxy module reaches.
//
// PKCS#11 modules: the card module is, in this order, what
// SetPKCS11ModulePath set, the environment setting TOLLOMAR_PKCS11_MODULE,
// or "opensc-pkcs11.so". The system-store module is what
// TOLLOMAR_SYSTEM_STORE_MODULE names, or "p11-kit-proxy.so". A bare name is found by the dynamic linker. A module
// is loaded on first use and stays loaded.
//
// Readers are the slots of the card module in its order; a reader has a
// PIN pad when its token reports CKF_PROTECTED_AUTHENTICATION_PATH. The
// slot id setting is kept only (a PKCS#11 slot is the reader); a
// certificate id above 0 limits the card's listing to the certificate
// whose CKA_ID, read as a number, equals it (CKA_ID 02 for 2).
//
// PINs: a wrong PIN is reported once (PIN_INCORRECT) and never retried; the
// same PIN is not presented to that card again in this process
// (PIN_REJECTED_BEFORE), and a card whose PIN is locked is not asked at all
// (PIN_LOCKED). While a card is logged in for an open session, another
// session with the same PIN shares that login and one with another PIN is
// refused as wrong without asking the card. No PIN or password is logged.
//
// Results never throw: signing and time stamps give a CSignatureStatus,
// the rest null or false. Outputs are written to a temporary file beside
// the target and renamed into place; a failed call leaves the target as
// it was. A target in a held folder (OutputTarget::InFolder) is written
// only through that folder's descriptor.
//
// Every operation that reads a document takes the caller's stop
// (StopToken.h) and looks at it before each chunk it reads: a stopped
// operation ends with STOPPED (a verification with a result of that code
// and no items), writes nothing and leaves its source as it was.
//
// Threads: the class-wide settings and queries are thread-safe; an object
// may be used from several threads (its settings are read under a lock),
// each session by one thread at a time.
#ifndef OSTRELAPI_CORE_CSIGNATUREPROVIDER_H
#define OSTRELAPI_CORE_CSIGNATUREPROVIDER_H

#include <wx/list.h>
#include <wx/string.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CDSSCertItem.h"
#include "ostrelapi/core/CDetachedVerificationResult.h"
#include "ostrelapi/core/CInputDescriptor.h"
#include "ostrelapi/core/CProxySettings.h"
#include "ostrelapi/core/CRemoteSignCertificate.h"
#include "ostrelapi/core/CSignSession.h"
#include "ostrelapi/core/CSignatureDescriptor.h"
#include "ostrelapi/core/CSignatureStatus.h"
#include "ostrelapi/core/CVerificationDescriptor.h"
#include "ostrelapi/core/CVerificationResult.h"
#include "ostrelapi/core/IErrorCodeResolver.h"
#include "ostrelapi/core/IReaderSource.h"
#include "ostrelapi/core/OutputTarget.h"
#include "ostrelapi/core/StopToken.h"

namespace ostrelapi {
namespace core {

class CAlgorithmSuitability;
class CRevokationCache;
class IProgressMonitor;

class CSignatureProvider {
 public:
  enum CspMode { CSP_SYSTEM_STORE = 0, CSP_SMARTCARD = 1, CSP_PKCS12 = 2 };

  // `name` labels the provider in log lines; it may be empty.
  explicit CSignatureProvider(const wxString& name = wxEmptyString);
  virtual ~CSignatureProvider();
  CSignatureProvider(const CSignatureProvider&) = delete;
  CSignatureProvider& operator=(const CSignatureProvider&) = delete;

  // --- Class-wide ---------------------------------------------------------
  static wxString getVersion();
  // Language code of the caller ("DE", "EN", ...); the built-in texts are
  // English, an attached resolver words them in its language.
  static void SetLanguage(const wxString& code);
  static wxString GetLanguage();
  // The caller runs unattended: the library never waits for a person
  // (it never does on this platform; kept for the caller).
  static void SetCallerIsService(bool service);
  // PKCS#11 modules (see above); an empty text restores the default.
  static void SetPKCS11ModulePath(const wxString& path);
  static wxString GetPKCS11ModulePath();
  static wxString GetSystemStoreModulePath();

  // Smart-card readers of the card module. Thread-safe.
  static int getNumReaders();
  // The reader's name as narrow text; empty for an unknown index.
  static std::string getReaderName(int index);
  static bool getReaderPINPADSupport(int index);
  // Whether the card interface is switched on; kept for the callers, the
  // reader queries answer either way.
  static bool getSSLActive();
  static void setSSLActive(bool active);
  // Replaces the source of the reader queries; null restores the card
  // module's slots. The source is borrowed and must outlive its use.
  static void SetReaderSource(IReaderSource* source);

  // Raw DER bytes of a certificate handle of the library's SSL layer (an
  // OpenSSL X509*). The bytes stay owned by the certificate; null or 0 for
  // a null handle.
  static int getCertSSLRawLength(void* certificate);
  static const unsigned char* getCertSSLRaw(void* certificate);

  // --- Error words and algorithm policy -----------------------------------
  // Borrowed; null detaches. Status texts come from the resolver when it
  // knows the code, otherwise from the built-in English texts.
  void AttachErrorCodeResolver(IErrorCodeResolver* resolver);
  // Borrowed; null detaches.
  void AttachAlgorithmSuitability(CAlgorithmSuitability* suitability);
  CAlgorithmSuitability* GetAlgorithmSuitability() const;
  // Whether a new signature may use hash `id` (the descriptor's numbers):
  // by the attached policy at the current time; without one SHA-1 and
  // RIPEMD-160 may not, the SHA-2 family may.
  bool IsHashAlgoSuitable(int id) const;
  // The text of `code`, worded as a status would word it.
  wxString GetErrorText(int code) const;

  // --- Network -------------------------------------------------------------
  // Keeps a copy; null clears. Used for every request when activated.
  void SetProxySettings(const CProxySettings* proxy);

  // --- Chain and PDF validation data ---------------------------------------
  void SetAddCertChainToSignature(bool add);
  bool IsAddCertChainToSignature() const;
  // Folder of trusted CA certificates: chain building and verification.
  void setCApath(const wxString& path);
  // Folder of CA certificates searched only for the issuers of validation
  // data (OCSP, CRL), whether or not it is the CA path; empty: none.
  void setIssuerPath(const wxString& path);
  // Why the CA folder `folder` is not used at all (one of its files others
  // may change: the folder, the file and who), as the chain's failure
  // says it; empty when it is not refused.
  wxString GetCaFolderRefusal(const wxString& folder) const;
  // A revocation cache; borrowed and kept for the callers (validation data
  // is always fetched afresh).
  void setRevocationList(CRevokationCache* cache);
  // Validation data for PDF signatures (PAdES B-LT): after signing, a /DSS
  // revision with the signer's certificate and its OCSP response (from the
  // responder its authority-information access names) or else its CRL
  // (from its CRL distribution points), likewise for the time stamp's
  // signer; fetched through the proxy. With the CA option (which counts
  // only while validation data is added) also the CA
  // certificates of both chains and the revocation data of CAs below the
  // root. A signature whose data cannot be had fails (VALIDATION_DATA_
  // UNAVAILABLE, CERTIFICATE_REVOKED) and leaves no target.
  void SetAddDSSInformationToPDF(bool add);
  bool IsAddDSSInformationToPDF() const;
  void SetAddCACertDSSInformationToPDF(bool add);

  // --- Device --------------------------------------------------------------
  void SetSignCSPMode(int mode);
  // 0, 1 or 2: any other value set reads as 0.
  int GetSignCSPMode() const;
  void setSSLReaderID(int reader);
  int getSSLReaderID() const;
  void setSSLSlotID(int slot);
  int getSSLSlotID() const;
  void setSSLCertID(int cert);
  int getSSLCertID() const;
  void setSoftcertP12File(const wxString& path);
  wxString getSoftcertP12File() const;
  // Clear text; never logged.
  void setSoftcertPassword(const wxString& password);
  wxString getSoftcertPassword() const;
  // Opens the PKCS#12 file with its password as a session would: status 0,
  // or PKCS12_NOT_READABLE / PIN_INCORRECT with why (never the password).
  CSignatureStatus CheckSoftcert() const;
  // Hash identifier for sessions opened afterwards (0 SHA-1 ... 4
  // RIPEMD-160); documents are signed with their descriptor's algorithm.
  void setSignHashAlgo(int id);
  int getSignHashAlgo() const;

  // --- Certificates --------------------------------------------------------
  // A new list of new CCertRaw (the caller deletes the entries and the
  // list), in the device's order; null when the device cannot be read.
  // With onlySigning, only certificates that are valid now and are not CA
  // certificates. A PKCS#12 file lists its key's certificate first.
  wxList* GetCertificates(bool onlySigning);
  // The first certificate of the device whose serial number (hexadecimal,
  // compared without regard to case and leading zeros) matches; a new
  // object for the caller, or null.
  CCertRaw* GetCertificate(const char* serialNumber);

  // --- Sessions ------------------------------------------------------------
  // Opens a session for `certificate` on the current device: the PKCS#12
  // file with its configured password, or a card (its PIN pad, or no login
  // when the card needs none). Null only for a null certificate; otherwise
  // a new session for the caller, open or not (see CSignSession).
  CSignSession* OpenSignSession(CCertRaw* certificate);
  // The same with `pin`: the card's PIN, or for a PKCS#12 file a password
  // that replaces the configured one when not empty.
  CSignSession* OpenSignSessionSilent(CCertRaw* certificate, const wxString& pin);

  // --- Signing -------------------------------------------------------------
  // Signs `source` as `descriptor` says and writes the result to `target`:
  // properties 0 a detached CMS, 8 an enveloping CMS, 128 a PKCS#1 v1.5
  // signature over the digest held in the source file (its length must be
  // that of the descriptor's hash), 4 alone a time stamp (as
  // TimestampDocument); 4 with 8 adds a signature time stamp.
  // 1 an embedded PDF signature (PAdES, SubFilter ETSI.CAdES.detached, no
  // signing-time attribute: the time is the dictionary's /M), with 2
  // visible (the descriptor's page, place and form field; a field that
  // cannot be placed gives VISIBLE_SIGNATURE_FAILED before anything is
  // signed), with 4 a signature time stamp in the CMS (B-T); validation
  // data as set above. 64 a signature embedded in a TIFF image (CAdES-BES),
  // with 4 a signature time stamp. `certificate` may be null (the
  // session's); otherwise it must be the session's.
  CSignatureStatus SignDocument(const wxString& source, const OutputTarget& target,
                                CSignatureDescriptor* descriptor, CCertRaw* certificate,
                                CSignSession* session, const StopToken& stop);
  // Writes the RFC 3161 TimeStampResp (DER) over `source` to `target`,
  // from the descriptor's time-stamp URL. The imprint uses the descriptor's
  // hash, or SHA-256 when that one is not suitable.
  CSignatureStatus TimestampDocument(const wxString& source, const OutputTarget& target,
                                     CSignatureDescriptor* descriptor, const StopToken& stop);
  // Writes a PDF made from an image (TIFF with all its pages, JPEG, PNG):
  // one page per image. False (logged) when it cannot; no target is left.
  bool ConvertImage(const wxString& source, const OutputTarget& target, const StopToken& stop);

  // --- Remote signatures of PDFs --------------------------------------------
  // The CMS space reserved when the caller names none (bytes).
  static unsigned int GetDefReservedSignContentSize();
  // Writes to `target` the PDF signed as `descriptor` says (reason,
  // location, lock, visible field) with its signature gap cut out, for the
  // certificate `certificate` with `size` bytes of CMS space (0: the
  // default). Without the certificate's DER bytes the signer counts as
  // unknown until completion, and the signature's /Name is the
  // certificate's common name when it has one. The hash of the whole
  // target is the digest the remote signature must cover: SHA-256, SHA-384
  // or SHA-512 as the descriptor's algorithm is 1, 2 or 3, SHA-256
  // otherwise. *position receives where the gap belongs. A preparation
  // record "<target>.sigprep" is written beside it for the completion.
  // Both are written (and later read and removed) only through the
  // target's folder.
  CSignatureStatus SignDocumentRemotePrepare(const wxString& source, const OutputTarget& target,
                                             CSignatureDescriptor* descriptor,
                                             CRemoteSignCertificate* certificate, unsigned int size,
                                             unsigned int* position, const StopToken& stop);
  // Puts the CMS `signature` (`length` DER bytes) into the prepared `file`
  // in place, after checking it against the preparation: same size and
  // position, the file unchanged, the CMS fits, covers the prepared hash
  // and is signed by the prepared certificate. Any failure leaves the file
  // as it was.
  CSignatureStatus SignDocumentRemoteComplete(const OutputTarget& file, const unsigned char* signature,
                                              int length, unsigned int size, unsigned int position,
                                              const StopToken& stop);
  // The same, and: for a preparation without the signer's certificate the
  // CMS must carry its signer's certificate and, when `signer` (the
  // certificate the service reported; may be null) has DER bytes, be
  // signed by that one; the validation data of `items` (may be null) goes
  // into the same rewrite as a /DSS revision.
  CSignatureStatus SignDocumentRemoteComplete(const OutputTarget& file, const unsigned char* signature,
                                              int length, unsigned int size, unsigned int position,
                                              const CRemoteSignCertificate* signer, CDSSCertItemList* items,
                                              const StopToken& stop);
  // Appends the certificates, OCSP responses and CRLs of `items` to the
  // signed PDF `source` as a /DSS revision written to `destination` (which
  // may be the source). An existing destination other than the source is
  // replaced only with `replace`.
  CSignatureStatus AppendDSSInformationToPDF(const wxString& source, const wxString& destination,
                                             CDSSCertItemList* items, bool replace, const StopToken& stop);

  // --- Verification --------------------------------------------------------
  // Checks a .p7s (detached), .p7m (enveloping, whose content must equal
  // the document) or .tsr against the document of `input`, trusting the CA
  // path when one is set (without one the signature's integrity and its
  // signer's own certificate are checked, not a chain). A new result for
  // the caller; null only for null arguments.
  CDetachedVerificationResult* CheckDetachedSignature(CInputDescriptor* input,
                                                      CVerificationDescriptor* verification,
                                                      const StopToken& stop);
  // The embedded signatures of the signed file of `input` (a PDF; a TIFF
  // image is checked as by CheckTiffSignatures): one item per examined
  // signature (all, or the newest with only-last), result 0 valid or 2
  // failed with the reason, the signer's certificate and time. A signature
  // fails when its bytes changed, its CMS does not verify, the document
  // was changed after it other than by validation data, its chain does not
  // lead to the CA path (when one is set) or, with verification object
  // bit 8, its signing time lies outside its certificate's validity. The
  // result is valid when every item is; otherwise it carries a code and
  // text (EMBEDDED_SIGNATURE_INVALID, NO_EMBEDDED_SIGNATURE, or why the
  // file could not be examined). The monitor is not used. A new result
  // for the caller; null only for a null input.
  CVerificationResult* CheckEmbeddedSignatures(CInputDescriptor* input, CVerificationDescriptor* verification,
                                               IProgressMonitor* monitor, const StopToken& stop);
  // The same for the signature embedded in a TIFF image (one item).
  CVerificationResult* CheckTiffSignatures(CInputDescriptor* input, CVerificationDescriptor* verification,
                                           const StopToken& stop);
  // Whether the newest signature of the PDF `signedFile` was made over
  // exactly its first `length` bytes, as one appended revision (validation
  // data may follow it): an incremental save of the document made before
  // it was signed is no such prefix. Neither the bytes nor the signature
  // are checked here. Any thread.
  static bool IsSignatureOfPrefix(const wxString& signedFile, long long length, const StopToken& stop);

  // The status of `code`, worded as above, with `detail` appended in
  // parentheses when not empty, and the code's severity.
  CSignatureStatus MakeStatus(int code, const std::string& detail) const;
  // A failure that came while `stop` reads stopped is the stop's: STOPPED.
  // Any other status as it is.
  CSignatureStatus StoppedOr(const CSignatureStatus& status, const StopToken& stop) const;

  // A consistent copy of the settings (ProviderSettings.h; library use).
  struct Settings;
  Settings snapshot() const;

 private:
  CSignSession* openSession(CCertRaw* certificate, const wxString* pin);
  wxList* listCertificates(const Settings& settings, bool onlySigning, std::string* detail);
  CSignatureStatus signCms(const wxString& source, const OutputTarget& target,
                           const CSignatureDescriptor& descriptor, CSignSession* session,
                           const StopToken& stop);
  CSignatureStatus signDigest(const wxString& source, const OutputTarget& target,
                              const CSignatureDescriptor& descriptor, CSignSession* session);
  // PDF and TIFF signatures through the PDF side.
  CSignatureStatus signEmbedded(const wxString& source, const OutputTarget& target,
                                const CSignatureDescriptor& descriptor, CSignSession* session,
                                const StopToken& stop);
  CVerificationResult* checkEmbedded(CInputDescriptor* input, CVerificationDescriptor* verification,
                                     bool tiff, const StopToken& stop);
  int checkCardHash(CSignSession* session, int hashAlgo);

  mutable std::mutex mutex_;
  wxString name_;
  IErrorCodeResolver* resolver_ = nullptr;
  CAlgorithmSuitability* suitability_ = nullptr;
  std::unique_ptr<CProxySettings> proxy_;
  // Timeout of time-stamp and validation-data requests (seconds).
  int networkTimeout_ = 30;
  bool addChain_ = false;
  wxString caPath_;
  wxString issuerPath_;
  CRevokationCache* revocation_ = nullptr;
  bool addDss_ = false;
  bool addCaDss_ = false;
  int cspMode_ = CSP_SYSTEM_STORE;
  int readerId_ = 0;
  int slotId_ = 0;
  int certId_ = 0;
  wxString p12File_;
  wxString p12Password_;
  int hashAlgo_ = 1;
};

}  // namespace core
}  // namespace ostrelapi

#endif
