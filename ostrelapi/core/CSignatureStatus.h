// The outcome of a signing or time-stamp call: error code (0 success), its
// text and its severity (ErrorCodes.h: 0 success, 3 error, 4 fatal: the
// signing session must end).
#ifndef OSTRELAPI_CORE_CSIGNATURESTATUS_H
#define OSTRELAPI_CORE_CSIGNATURESTATUS_H

#include <wx/string.h>

#include <vector>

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

  void setSeverity(int severity) { severity_ = severity; }

  // A PDF signature was written with validation data that lets a validator
  // holding only the root check it offline in the long term (PAdES B-LT):
  // a signature time stamp, the signer's chain in the signature or the
  // /DSS, and revocation data of every certificate below the root.
  bool hasLongTermValidationData() const { return longTermValidation_; }
  void setLongTermValidationData(bool present) { longTermValidation_ = present; }
  // What validation data that was added lacks for that; empty when nothing
  // was added or nothing is missing.
  wxString getLongTermValidationGap() const { return longTermGap_; }
  void setLongTermValidationGap(const wxString& gap) { longTermGap_ = gap; }
  // Validation data delivered with a remote signature that was not put into
  // the document, one line each.
  const std::vector<wxString>& getDroppedValidationData() const { return dropped_; }
  void addDroppedValidationData(const wxString& what) { dropped_.push_back(what); }

 private:
  int code_;
  wxString description_;
  int severity_;
  bool longTermValidation_ = false;
  wxString longTermGap_;
  std::vector<wxString> dropped_;
};

}  // namespace core
}  // namespace ostrelapi

#endif
