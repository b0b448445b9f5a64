// PDF and TIFF work of the provider. The PDF side (ostrelapi/pdf) plugs in
// here; until it does, these answer "not available".
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/ErrorCodes.h"

namespace ostrelapi {
namespace core {

CSignatureStatus CSignatureProvider::signEmbedded(const wxString&, const wxString&,
                                                  const CSignatureDescriptor& descriptor,
                                                  CSignSession*) {
  return MakeStatus(ErrorCode::SIGNATURE_KIND_NOT_AVAILABLE,
                    descriptor.isTiffEmbeddedSignature() ? "TIFF signatures" : "PDF signatures");
}

bool CSignatureProvider::ConvertImage(const wxString&, const wxString&) { return false; }

CVerificationResult* CSignatureProvider::CheckEmbeddedSignatures(CInputDescriptor*,
                                                                 CVerificationDescriptor*,
                                                                 IProgressMonitor*) {
  return nullptr;
}

CVerificationResult* CSignatureProvider::CheckTiffSignatures(CInputDescriptor*,
                                                             CVerificationDescriptor*) {
  return nullptr;
}

}  // namespace core
}  // namespace ostrelapi
