/*
 * Gives a fresh status the GENERAL error and its text, so that one returned before being filled in
 * cannot pass for success.
 */
#include "ostrelapi/core/CSignatureStatus.h"

#include "ostrelapi/core/ErrorCodes.h"

namespace ostrelapi {
namespace core {

CSignatureStatus::CSignatureStatus()
    : code_(ErrorCode::GENERAL),
      description_(DefaultErrorText(ErrorCode::GENERAL)),
      severity_(Severity::kError) {}

CSignatureStatus::CSignatureStatus(int code, const wxString& description, int severity)
    : code_(code), description_(description), severity_(severity) {}

}  // namespace core
}  // namespace ostrelapi
