// The outcome of a signing or time-stamp call: error code (0 success), its
// text and its severity (0 success, 3 error, 4 fatal: the signing session
// must end).
#ifndef OSTRELAPI_CORE_CSIGNATURESTATUS_H
#define OSTRELAPI_CORE_CSIGNATURESTATUS_H

#include <wx/string.h>

namespace ostrelapi {
namespace core {

class CSignatureStatus {
 public:
  // A failure: -500, "General error!", severity 3. Only a finished
  // operation sets 0.
  CSignatureStatus();
  CSignatureStatus(int code, const wxString& description, int severity);

  int getErrorCode() const { return code_; }
  wxString getErrorDescription() const { return description_; }
  int getSeverity() const { return severity_; }
  bool isSuccess() const { return code_ == 0; }

  void setErrorCode(int code) { code_ = code; }
  void setErrorDescription(const wxString& description) { description_ = description; }
  void setSeverity(int severity) { severity_ = severity; }

  // A PDF signature was written with a signature time stamp and, in its
  // /DSS, the revocation data of the signer's certificate (PAdES B-LT).
  bool hasLongTermValidationData() const { return longTermValidation_; }
  void setLongTermValidationData(bool present) { longTermValidation_ = present; }

 private:
  int code_;
  wxString description_;
  int severity_;
  bool longTermValidation_ = false;
};

}  // namespace core
}  // namespace ostrelapi

#endif
