/*
 * Answers how long a digest algorithm stays suitable and what it is called, asking the policy
 * first and a small built-in table second. The rating lookup returns a record that may be invalid,
 * and the date query builds on it, while the name query asks the policy directly. Neither the date
 * nor the name query reports failure: an unknown number ends in a fixed early date or a
 * placeholder name.
 */
#include "ostrelapi/core/AlgoSuitabilityChecker.h"

namespace ostrelapi {
namespace core {

namespace {

struct BuiltIn {
  int algorithm;
  const char* name;
  int year, month, day;  // last suitable day
};

// Used only when no policy rates an algorithm; kept equal to the first
// ratings of the shipped AlgorithmSuitabilityPolicy.xml.
const BuiltIn kBuiltIn[] = {
    {CAlgorithmSuitability::DIGEST_SHA1, "SHA-1", 2015, 12, 31},
    {CAlgorithmSuitability::DIGEST_RIPEMD160, "RIPEMD-160", 2010, 12, 31},
    {CAlgorithmSuitability::DIGEST_SHA256, "SHA-256", 2030, 12, 31},
    {CAlgorithmSuitability::DIGEST_SHA384, "SHA-384", 2030, 12, 31},
    {CAlgorithmSuitability::DIGEST_SHA512, "SHA-512", 2030, 12, 31},
};

// Gives null for a number that is not in the table; both callers test for it.
const BuiltIn* FindBuiltIn(int algorithm) {
  for (const BuiltIn& b : kBuiltIn)
    if (b.algorithm == algorithm) return &b;
  return nullptr;
}

wxDateTime Day(int year, int month, int day) {
  // wxDateTime counts months from zero, so 12 becomes 11, which is December.
  return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(day), static_cast<wxDateTime::Month>(month - 1),
                    year);
}

}  // namespace

AlgoSuitabilityChecker::AlgoSuitabilityChecker(CAlgorithmSuitability* policy, int type)
    : policy_(policy), type_(type) {}

AlgoSuitabilityChecker::~AlgoSuitabilityChecker() = default;

CDigestAlgoSuitabilityInfo AlgoSuitabilityChecker::getDigestAlgoSuitabilityInfo(int algorithm) const {
  CDigestAlgoRating rating;
  if (policy_ != nullptr && policy_->getDigestRating(algorithm, model_, rating))
    return CDigestAlgoSuitabilityInfo(rating);
  return CDigestAlgoSuitabilityInfo();
}

wxDateTime AlgoSuitabilityChecker::getDigestAlgoSuitability(int algorithm) const {
  CDigestAlgoSuitabilityInfo info = getDigestAlgoSuitabilityInfo(algorithm);
  if (info.isValid()) return info.isNoEnd() ? Day(9999, 12, 31) : info.getEndDate();
  const BuiltIn* b = FindBuiltIn(algorithm);
  return b != nullptr ? Day(b->year, b->month, b->day) : Day(1970, 1, 1);
}

wxString AlgoSuitabilityChecker::getDigestAlgoNameEx(int algorithm) const {
  if (policy_ != nullptr) {
    // The name does not depend on the model or on a rating, so an algorithm without a valid info
    // record can still get the policy's name.
    wxString name = policy_->getDigestAlgoName(algorithm);
    if (!name.empty()) return name;
  }
  const BuiltIn* b = FindBuiltIn(algorithm);
  return b != nullptr ? wxString::FromAscii(b->name) : wxString::Format("unknown (%d)", algorithm);
}

}  // namespace core
}  // namespace ostrelapi
