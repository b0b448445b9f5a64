/*
 * Owns the list of items and starts out as a general failure until setError is called.
 */
#include "ostrelapi/core/CVerificationResult.h"

#include "ostrelapi/core/ErrorCodes.h"

namespace ostrelapi {
namespace core {

CVerificationResult::CVerificationResult()
    : errorCode_(ErrorCode::GENERAL), errorDescription_(DefaultErrorText(ErrorCode::GENERAL)) {}

CVerificationResult::~CVerificationResult() {
  // wxList frees its nodes but by default not what they point to, so the items are deleted first.
  for (wxList::compatibility_iterator node = items_.GetFirst(); node; node = node->GetNext())
    delete static_cast<CVerificationResultItem*>(node->GetData());
  items_.Clear();
}

void CVerificationResult::addResult(CVerificationResultItem* item) {
  if (item != nullptr) items_.Append(item);
}

}  // namespace core
}  // namespace ostrelapi
