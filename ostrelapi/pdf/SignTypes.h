// Types shared by the PDF and TIFF signing and verification operations.
#ifndef OSTRELAPI_PDF_SIGNTYPES_H
#define OSTRELAPI_PDF_SIGNTYPES_H

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace ostrelapi {
namespace pdf {

using Bytes = std::vector<unsigned char>;

// Hash algorithm codes, the same numbers as the signature descriptor's
// hash algorithm. New signatures accept SHA-256, SHA-384 and SHA-512 only;
// verification also reads SHA-1 and RIPEMD-160 signatures.
enum HashAlgo : int {
  kHashSha1 = 0,
  kHashSha256 = 1,
  kHashSha384 = 2,
  kHashSha512 = 3,
  kHashRipemd160 = 4,
};

// "SHA-256" and so on; "unknown" for other codes.
const char* HashAlgoName(int hashAlgo);
// True for the algorithms allowed in new signatures.
bool HashAlgoAllowedForSigning(int hashAlgo);

// Produces the CMS of a signature. `digest` is the hash (algorithm
// `hashAlgo`) of exactly the bytes the signature covers; the function
// returns a DER-encoded detached CMS SignedData whose messageDigest
// attribute is `digest`, or false with a reason in *error. A time stamp,
// when wanted, goes inside the CMS; the engine never sees keys or tokens.
// Called on the caller's thread, at most twice per signature (a second
// time only when the first CMS did not fit the space reserved for it).
using CmsSignFunction = std::function<bool(const Bytes& digest, int hashAlgo, Bytes* cmsDer,
                                           std::string* error)>;

// Validation data for the document security store (DSS) of a PDF, as DER
// blobs: certificates, OCSP responses (OCSPResponse) and CRLs. Duplicates
// are written once.
struct ValidationData {
  std::vector<Bytes> certificates;
  std::vector<Bytes> ocspResponses;
  std::vector<Bytes> crls;

  bool empty() const { return certificates.empty() && ocspResponses.empty() && crls.empty(); }
};

// Settings of a verification.
struct VerifyOptions {
  bool onlyLast = false;   // check only the newest signature
  bool checkChain = true;  // verify the signer's chain up to a trusted root
  std::string caFile;      // PEM file of trusted certificates
  std::string caPath;      // hashed certificate folder (c_rehash form)
  std::vector<Bytes> trustedCertificates;  // DER, trusted besides caFile and caPath
  // Without any of the three: the system's default trust store, or, when
  // false, nothing (every chain fails).
  bool systemTrustWhenNone = true;
  std::time_t verifyTime = 0;  // the time the chain is checked at; 0: now
};

// The outcome for one signature.
struct SignatureReport {
  int index = 0;              // 0-based, oldest signature first
  bool valid = false;
  std::string reason;         // why it failed; empty when valid
  std::string fieldName;      // PDF: the signature field's full name
  std::string subFilter;      // PDF: /SubFilter; TIFF: empty
  std::string signerSubject;  // one-line RFC 2253 form
  std::string signerCommonName;
  std::string issuerCommonName;
  std::string serialHex;      // serial number, upper-case hex
  Bytes signerCertificate;    // DER; empty when the CMS names no usable signer
  Bytes cms;                  // the CMS (DER, without padding); empty when unreadable
  std::time_t signingTime = 0;  // the CMS signing time, else the PDF's /M, else 0
  bool coversWholeFile = false;    // the signed bytes end at the end of the file
  bool changedAfterSigning = false;  // later changes that are not validation data
};

// The outcome of a verification: `valid` when every examined signature is.
struct VerifyReport {
  bool valid = false;
  std::vector<SignatureReport> signatures;
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
