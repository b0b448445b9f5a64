// A detached CMS signature as a PDF /Contents gap or a signing gateway
// hands it over: parsed, its signer found, described and checked.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ostrelapi/pdf/CmsSignature.h"

using namespace ostrelapi::pdf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size > 65536) return 0;
  CmsSignature cms;
  if (!cms.Parse(data, size).ok()) return 0;
  if (cms.derLength() > size) __builtin_trap();
  cms.hashAlgo();
  Bytes digest;
  cms.MessageDigest(&digest);
  cms.SigningTime();
  X509* signer = cms.SignerCertificate();
  if (signer != nullptr) {
    cms.SignerIs(signer);
    cms.VerifySignature(signer);
    SignatureReport report;
    CmsSignature::Describe(signer, &report);
  }
  return 0;
}
