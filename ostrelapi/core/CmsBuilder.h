// Makes CMS SignedData (DER) for the library's signatures: the detached
// .p7s, the enveloping .p7m, and the detached CMS that the PDF side puts
// into a signature dictionary (PAdES).
//
// Contract
// - Input is the message digest of the content (computed by the caller
//   with options.hashAlgo) and, for an enveloping signature, the content
//   itself.
// - Signed attributes, in DER order: content-type (id-data),
//   messageDigest, signingCertificateV2 (SHA-256 of the signer's
//   certificate) and, only when options.signingTime is set, signing-time
//   (the current time). The signature value is computed here over the DER
//   of exactly these attributes, so no other attribute is ever added
//   behind the caller's back. PAdES callers pass signingTime = false and
//   put the claimed time into the signature dictionary's /M.
// - Signature: RSA PKCS#1 v1.5 (rsaEncryption) or ECDSA with
//   options.hashAlgo, made with the session's key: a PKCS#12 key in memory
//   or a key on a card through PKCS#11.
// - Certificates: the signer's and the session's chain (the CA path's
//   certificates, when the session was opened with a chain).
// - With options.timestampUrl set, an RFC 3161 time stamp over the
//   signature value (imprint with options.hashAlgo) is fetched through
//   options.proxy and stored as id-aa-timeStampToken in the signer's
//   unsigned attributes (CAdES-T, PAdES B-T).
// - Result: 0 and the DER in *der, or an error code of ErrorCodes.h with
//   `detail` (English, no secrets): SESSION_NOT_OPEN, HASH_UNKNOWN,
//   HASH_NOT_SUITABLE, DIGEST_LENGTH_MISMATCH, SIGNING_FAILED,
//   CARD_COMMUNICATION_LOST (the card went away: reopen the session and
//   try again), TSA_* for the time stamp. *der is untouched on failure.
//
// Thread rules: a session is used by one thread at a time; different
// sessions may sign in parallel.
#ifndef OSTRELAPI_CORE_CMSBUILDER_H
#define OSTRELAPI_CORE_CMSBUILDER_H

#include <wx/string.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ostrelapi/core/CProxySettings.h"
#include "ostrelapi/core/CSignSession.h"
#include "ostrelapi/core/StopToken.h"

namespace ostrelapi {
namespace core {

struct CmsBuildOptions {
  // Hash identifier (1 SHA-256, 2 SHA-384, 3 SHA-512; SHA-1 and RIPEMD-160
  // are refused unless hashApproved).
  int hashAlgo = 1;
  // The caller judged hashAlgo suitable by its algorithm policy; the
  // library's own judgement is then not applied again.
  bool hashApproved = false;
  // Add a signing-time attribute (CAdES-BES); false for PAdES.
  bool signingTime = true;
  // Time-stamp service for a signature time stamp; empty: none.
  wxString timestampUrl;
  // Proxy for the time-stamp request; null: none. Borrowed for the call.
  const CProxySettings* proxy = nullptr;
  int timeoutSeconds = 30;
};

class CmsBuilder {
 public:
  // A detached SignedData over content with message digest `digest`. A
  // time-stamp request ends within a second of `stop` (TSA_NOT_REACHABLE).
  static int SignDigest(CSignSession* session, const unsigned char* digest, size_t digestLength,
                        const CmsBuildOptions& options, const StopToken& stop,
                        std::vector<unsigned char>* der, std::string* detail);

  // An enveloping SignedData holding `content` (the digest is computed
  // here, in pieces, each after a look at `stop`: STOPPED).
  static int SignContent(CSignSession* session, const unsigned char* content, size_t length,
                         const CmsBuildOptions& options, const StopToken& stop,
                         std::vector<unsigned char>* der, std::string* detail);

 private:
  static int Build(CSignSession* session, const unsigned char* digest, size_t digestLength,
                   const unsigned char* content, size_t contentLength, const CmsBuildOptions& options,
                   const StopToken& stop, std::vector<unsigned char>* der, std::string* detail);
};

}  // namespace core
}  // namespace ostrelapi

#endif
