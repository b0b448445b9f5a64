// The verdict on a separate signature (.p7s, .p7m) or time stamp (.tsr).
// getResult() is 0 when the signature is valid, otherwise one of the
// VERIFY_* error codes (ErrorCodes.h) with its description. The signer's
// certificate (the time-stamp authority's for a .tsr) is owned by the
// result and null when none could be read.
#ifndef OSTRELAPI_CORE_CDETACHEDVERIFICATIONRESULT_H
#define OSTRELAPI_CORE_CDETACHEDVERIFICATIONRESULT_H

#include <memory>

#include <wx/datetime.h>
#include <wx/string.h>

#include "ostrelapi/core/CCertRaw.h"

namespace ostrelapi {
namespace core {

class CDetachedVerificationResult {
 public:
  CDetachedVerificationResult();
  virtual ~CDetachedVerificationResult();
  CDetachedVerificationResult(const CDetachedVerificationResult&) = delete;
  CDetachedVerificationResult& operator=(const CDetachedVerificationResult&) = delete;

  int getResult() const { return result_; }
  wxString getDescription() const { return description_; }
  const CCertRaw* getCertificate() const { return certificate_.get(); }
  CCertRaw* getCertificate() { return certificate_.get(); }
  // The signing time the signature claims (the time of a time stamp);
  // invalid when it claims none.
  wxDateTime getSigningTime() const { return signingTime_; }
  // Whether a time stamp was found and verified (a .tsr, or a signature
  // time stamp inside a CMS signature).
  bool hasTimestamp() const { return hasTimestamp_; }

  void setResult(int result, const wxString& description) {
    result_ = result;
    description_ = description;
  }
  // Takes ownership.
  void setCertificate(CCertRaw* certificate) { certificate_.reset(certificate); }
  void setSigningTime(const wxDateTime& time) { signingTime_ = time; }
  void setHasTimestamp(bool has) { hasTimestamp_ = has; }

 private:
  int result_;
  wxString description_;
  std::unique_ptr<CCertRaw> certificate_;
  wxDateTime signingTime_;
  bool hasTimestamp_ = false;
};

}  // namespace core
}  // namespace ostrelapi

#endif
