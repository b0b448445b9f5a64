/*
 * Starts every verdict as the GENERAL error with its default text, so a result nobody fills in
 * reads as a failure.
 */
#include "ostrelapi/core/CDetachedVerificationResult.h"

#include "ostrelapi/core/ErrorCodes.h"

namespace ostrelapi {
namespace core {

CDetachedVerificationResult::CDetachedVerificationResult()
    : result_(ErrorCode::GENERAL), description_(DefaultErrorText(ErrorCode::GENERAL)) {}

CDetachedVerificationResult::~CDetachedVerificationResult() = default;

}  // namespace core
}  // namespace ostrelapi
