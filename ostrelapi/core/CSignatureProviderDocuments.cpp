// PDF and TIFF signatures and image conversion of the provider, on the PDF
// side's engine (ostrelapi/pdf); the keys stay here: the engine asks the
// signing callback for a CMS over the digest it computed.
#include <log4cxx/logger.h>

#include <exception>

#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CmsBuilder.h"
#include "ostrelapi/core/EmbeddedSignOptions.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/ProviderSettings.h"
#include "ostrelapi/core/SignSessionImpl.h"
#include "ostrelapi/core/ValidationDataCheck.h"
#include "ostrelapi/core/ValidationDataCollector.h"
#include "ostrelapi/pdf/ImageToPdf.h"
#include "ostrelapi/pdf/PdfSigner.h"
#include "ostrelapi/pdf/TiffSignature.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("ostrelapi.CSignatureProvider"); }

// The engine's signing and validation-data callbacks over a session. They
// remember why they failed (a lost card, a time-stamp service, a revoked
// certificate) so that the caller reports that code rather than the
// engine's general one.
struct SessionSigner {
  explicit SessionSigner(const StopToken& stop) : stop(stop) {}
  // The caller's stop: time-stamp and validation-data requests end with it.
  const StopToken& stop;
  CSignSession* session = nullptr;
  CmsBuildOptions options;
  int failure = ErrorCode::OK;
  std::string failureDetail;
  // What the validation data lacks for B-LT; empty when nothing.
  std::string longTermGap;

  pdf::CmsSignFunction function() {
    return [this](const pdf::Bytes& digest, int hashAlgo, pdf::Bytes* cms, std::string* error) {
      CmsBuildOptions o = options;
      o.hashAlgo = hashAlgo;
      std::string detail;
      int rc = CmsBuilder::SignDigest(session, digest.data(), digest.size(), o, stop, cms, &detail);
      if (rc != ErrorCode::OK) {
        failure = rc;
        failureDetail = detail;
        *error = detail;
        return false;
      }
      return true;
    };
  }

  // Fetches the validation data of the signature (OCSP responses or CRLs).
  // Issuers are looked for among the signature's certificates, the key
  // store's (whether the chain is embedded or not), the CA path's and the
  // issuer path's.
  std::function<bool(const pdf::Bytes&, pdf::ValidationData*, std::string*)> validationData(
      const CSignatureProvider::Settings& s, bool withCa) {
    return [this, &s, withCa](const pdf::Bytes& cms, pdf::ValidationData* data, std::string* error) {
      ValidationDataCollector collector(&s.proxy, s.networkTimeout, stop);
      if (session != nullptr) collector.addCandidates(session->impl()->storeCertificates.get());
      collector.addCandidates(IssuerFolderCertificates(s.caPath, s.issuerPath).get());
      std::string detail;
      int rc = collector.addSignature(cms, withCa, &detail);
      if (rc != ErrorCode::OK) {
        failure = rc;
        failureDetail = detail;
        *error = detail;
        return false;
      }
      const pdf::ValidationData& found = collector.data();
      LOG4CXX_DEBUG(Log(), "validation data: " << found.certificates.size() << " certificates, "
                                               << found.ocspResponses.size() << " OCSP responses, "
                                               << found.crls.size() << " CRLs");
      auto add = [](std::vector<pdf::Bytes>* to, const std::vector<pdf::Bytes>& blobs) {
        to->insert(to->end(), blobs.begin(), blobs.end());
      };
      add(&data->certificates, found.certificates);
      add(&data->ocspResponses, found.ocspResponses);
      add(&data->crls, found.crls);
      longTermGap = LongTermValidationGap(cms, *data, collector.candidates());
      return true;
    };
  }
};

}  // namespace

CSignatureStatus CSignatureProvider::signEmbedded(const wxString& source, const OutputTarget& target,
                                                  const CSignatureDescriptor& d, CSignSession* session,
                                                  const StopToken& stop) {
  Settings s = snapshot();
  const bool pdf = d.isEmbeddedSignature();
  SessionSigner signer(stop);
  signer.session = session;
  signer.options.hashAlgo = d.getSignatureHashAlgo();
  // The provider judged the hash (by its policy) before coming here.
  signer.options.hashApproved = true;
  // PAdES wants the claimed time in /M only; the TIFF signature is CAdES-BES.
  signer.options.signingTime = !pdf;
  signer.options.proxy = &s.proxy;
  signer.options.timeoutSeconds = s.networkTimeout;
  if (d.isTimestampedSignature()) {
    if (d.getTimestampURL().empty()) return MakeStatus(ErrorCode::TSA_URL_MISSING, "");
    signer.options.timestampUrl = d.getTimestampURL();
  }
  const std::string sourcePath = ossl::ToPath(source);
  const OutputTarget& targetPath = target;
  bool addDss, withCa;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    addDss = addDss_;
    withCa = addCaDss_;
  }

  pdf::Result r;
  if (!pdf) {
    r = pdf::TiffSignature::Sign(sourcePath, targetPath, d.getSignatureHashAlgo(), signer.function(), stop, 0,
                                 true);
  } else {
    pdf::PdfSignOptions options = PdfSignOptionsFor(d);
    options.hashApproved = true;
    // The validation data goes into the same output, after the signature.
    if (addDss) options.validationFor = signer.validationData(s, withCa);
    r = pdf::PdfSigner::Sign(sourcePath, targetPath, options, signer.function(), stop);
  }
  if (r.code == pdf::kErrSignerFailed && signer.failure != ErrorCode::OK)
    return MakeStatus(signer.failure, signer.failureDetail);
  CSignatureStatus status = MakeStatus(r.code, r.message);
  if (r.ok() && pdf && addDss) {
    status.setLongTermValidationData(signer.longTermGap.empty());
    status.setLongTermValidationGap(ossl::FromUtf8(signer.longTermGap));
  }
  return status;
}

bool CSignatureProvider::ConvertImage(const wxString& source, const OutputTarget& target, const StopToken& stop) {
  LOG4CXX_DEBUG(Log(), "entering CSignatureProvider::ConvertImage");
  try {
    pdf::Result r = pdf::ImageToPdf::Convert(ossl::ToPath(source), target, stop);
    if (!r.ok()) LOG4CXX_WARN(Log(), "image not converted (" << r.code << "): " << r.message);
    return r.ok();
  } catch (const std::exception& e) {
    LOG4CXX_WARN(Log(), "image not converted: " << e.what());
    return false;
  }
}

}  // namespace core
}  // namespace ostrelapi
