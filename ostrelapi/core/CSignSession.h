// An open signing session: the signer's certificate with access to its
// private key (a PKCS#12 key in memory or a key on a card, logged in), the
// certificate chain to add to signatures, and when it was opened.
//
// Made by CSignatureProvider::OpenSignSession / OpenSignSessionSilent;
// owned by the caller, who calls closeSession() and deletes it. A session
// that failed to open is returned not open, with the reason in
// getErrorCode() / getErrorDescription(). Closing gives the key back (the
// card's last session logs out). One thread at a time.
#ifndef OSTRELAPI_CORE_CSIGNSESSION_H
#define OSTRELAPI_CORE_CSIGNSESSION_H

#include <memory>

#include <wx/datetime.h>
#include <wx/string.h>

#include "ostrelapi/core/CCertRaw.h"

namespace ostrelapi {
namespace core {

class CSignSession {
 public:
  struct Impl;

  CSignSession();
  virtual ~CSignSession();
  CSignSession(const CSignSession&) = delete;
  CSignSession& operator=(const CSignSession&) = delete;

  bool isSessionOpen() const;
  // Whether the key lies on a device (a card or token), not in memory.
  bool isKeyOnDevice() const;
  // Idempotent.
  void closeSession();

  wxDateTime getStartedAt() const;
  // Number of CA certificates added to each signature (0 without chain).
  int getCertificateChainListSize() const;
  bool hasErrorOnBuildCertificateChain() const;
  // 0 for an open session, else why it did not open.
  int getErrorCode() const;
  wxString getErrorDescription() const;
  // The cause in the words of the part that failed, without the code's
  // text: a configured file that is not used and why, why the chain was
  // not built. Empty for an open session and when nothing more is known.
  wxString getErrorDetail() const;
  // The hash algorithm set on the provider when the session was opened.
  int getSignHashAlgo() const;
  // The signer's certificate, owned by the session; null when none.
  const CCertRaw* getCertificate() const;

  // The inner state, for the library's own use (SignSessionImpl.h).
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace core
}  // namespace ostrelapi

#endif
