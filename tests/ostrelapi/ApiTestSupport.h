// Helpers shared by the document API tests: independent checks with the
// openssl tool, damaging files, and a provider signing from the test
// PKI's PKCS#12 file.
#ifndef TOL_TESTS_OSTRELAPI_APITESTSUPPORT_H
#define TOL_TESTS_OSTRELAPI_APITESTSUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "ostrelapi/core/CSignatureProvider.h"
#include "peers/TestPki.h"
#include "support/TestSupport.h"

namespace toltest {

inline wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// `openssl cms -verify` of a DER signature, trusting the test CA, for any
// purpose. `content` is the document of a detached signature; empty for an
// enveloping one, whose content is then compared with `expected`.
// Returns the tool's exit status (0 verified) and its output in `output`.
int OpensslCmsVerify(const std::string& signature, const std::string& content,
                     const std::string& expected, std::string* output = nullptr);
// `openssl cms -cmsout -print` of a DER signature.
std::string OpensslCmsPrint(const std::string& signature);
// `openssl ts -verify` of a .tsr over `document`, trusting the test CA.
int OpensslTsVerify(const std::string& tsr, const std::string& document,
                    std::string* output = nullptr);

// `openssl pkeyutl -verify` of a raw signature over the SHA-256 `digest`
// file with the public key of the PEM certificate `cert`; the key is
// written beside `signature`. Returns the tool's exit status.
int OpensslRawVerify(const std::string& cert, const std::string& digest,
                     const std::string& signature, std::string* output = nullptr);

// Inverts one byte, counted from the end when `fromEnd` is set.
void FlipByte(const std::string& path, size_t offset, bool fromEnd);
// The names in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder);

// The outcome of CheckDetachedSignature: its result code (-1000 for null)
// and description.
int VerifyDetached(ostrelapi::core::CSignatureProvider& provider, const std::string& document,
                   const std::string& signature, std::string* description = nullptr);

// A provider with a signing certificate and an open session on it; the CA
// path is the test PKI's.
struct ProviderSigner {
  virtual ~ProviderSigner() = default;
  bool ready() const { return certificate && session && session->isSessionOpen(); }
  ostrelapi::core::CSignatureProvider provider;
  std::unique_ptr<ostrelapi::core::CCertRaw> certificate;
  std::unique_ptr<ostrelapi::core::CSignSession> session;
};

// PKCS#12 mode on the test PKI's file (or on `p12`, with the PKI's
// password), with the file's key certificate.
struct Pkcs12Signer : ProviderSigner {
  Pkcs12Signer() : Pkcs12Signer(TestPki::Get().p12()) {}
  explicit Pkcs12Signer(const std::string& p12);
};

// Smart-card mode on the SoftHSM2 token `label`, with its certificate of
// serial number `serial` (hexadecimal; empty: the first), logged in with
// the token's PIN. The card module setting is class-wide: the destructor
// restores the default.
struct TokenSigner : ProviderSigner {
  explicit TokenSigner(const std::string& serial = "", const std::string& label = "tol-main");
  ~TokenSigner() override;
};

// The codes the document API has its own built-in text for (every code
// it returns), found through DefaultErrorText, in ascending order of
// magnitude.
std::vector<int> LibraryErrorCodes();

}  // namespace toltest

#endif
