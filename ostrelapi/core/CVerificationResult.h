// The verdict on the embedded signatures of a file (PDF or TIFF): valid
// overall, an error code and text when not, and one item per examined
// signature in file order. Owns its items.
#ifndef OSTRELAPI_CORE_CVERIFICATIONRESULT_H
#define OSTRELAPI_CORE_CVERIFICATIONRESULT_H

#include <wx/list.h>
#include <wx/string.h>

#include "ostrelapi/core/CVerificationResultItem.h"

namespace ostrelapi {
namespace core {

class CVerificationResult {
 public:
  CVerificationResult();
  virtual ~CVerificationResult();
  CVerificationResult(const CVerificationResult&) = delete;
  CVerificationResult& operator=(const CVerificationResult&) = delete;

  bool isValid() const { return valid_; }
  void setValid(bool valid) { valid_ = valid; }
  int getErrorCode() const { return errorCode_; }
  wxString getErrorDescription() const { return errorDescription_; }
  void setError(int code, const wxString& description) {
    errorCode_ = code;
    errorDescription_ = description;
  }
  // The items (CVerificationResultItem*), owned by the result.
  wxList* getResults() { return &items_; }
  // Takes ownership; null is ignored.
  void addResult(CVerificationResultItem* item);

 private:
  bool valid_ = false;
  int errorCode_;
  wxString errorDescription_;
  wxList items_;
};

}  // namespace core
}  // namespace ostrelapi

#endif
