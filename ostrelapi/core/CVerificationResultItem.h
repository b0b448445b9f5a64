// The verdict on one embedded signature of a file. getResult(): 0 valid,
// 1 not decidable (for example an unknown signer), 2 failed.
#ifndef OSTRELAPI_CORE_CVERIFICATIONRESULTITEM_H
#define OSTRELAPI_CORE_CVERIFICATIONRESULTITEM_H

#include <memory>

#include <wx/datetime.h>
#include <wx/object.h>
#include <wx/string.h>

#include "ostrelapi/core/CCertRaw.h"

namespace ostrelapi {
namespace core {

class CVerificationResultItem : public wxObject {
 public:
  enum Result { RESULT_VALID = 0, RESULT_UNDECIDED = 1, RESULT_FAILED = 2 };

  CVerificationResultItem() = default;
  ~CVerificationResultItem() override = default;
  CVerificationResultItem(const CVerificationResultItem&) = delete;
  CVerificationResultItem& operator=(const CVerificationResultItem&) = delete;

  int getResult() const { return result_; }
  void setResult(int result) { result_ = result; }
  wxString getDescription() const { return description_; }
  void setDescription(const wxString& description) { description_ = description; }
  // 0-based position of the signature in the file.
  int getSignaturIndex() const { return index_; }
  void setSignaturIndex(int index) { index_ = index; }
  // Owned by the item; null when the signer is unknown.
  const CCertRaw* getCertificate() const { return certificate_.get(); }
  CCertRaw* getCertificate() { return certificate_.get(); }
  void setCertificate(CCertRaw* certificate) { certificate_.reset(certificate); }
  wxDateTime getSigningTime() const { return signingTime_; }
  void setSigningTime(const wxDateTime& time) { signingTime_ = time; }

 private:
  int result_ = RESULT_FAILED;
  wxString description_;
  int index_ = 0;
  std::unique_ptr<CCertRaw> certificate_;
  wxDateTime signingTime_;
};

}  // namespace core
}  // namespace ostrelapi

#endif
