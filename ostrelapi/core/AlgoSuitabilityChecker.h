// Answers suitability questions about digest algorithms from a policy
// (CAlgorithmSuitability; digest numbers 1 SHA-1, 2 RIPEMD-160, 4 SHA-256,
// 5 SHA-384, 6 SHA-512).
//
// The policy is borrowed and may be null. Without a policy, or for an
// algorithm the policy does not rate under the model, the info record is
// not valid and getDigestAlgoSuitability falls back to the library's
// built-in dates, which equal the shipped policy's first ratings (SHA-1
// 2015-12-31, RIPEMD-160 2010-12-31, SHA-256/384/512 2030-12-31); an
// unknown algorithm gives 1970-01-01, i.e. not suitable.
//
// One thread at a time per checker; the policy must not be re-initialised
// while a checker reads it.
#ifndef OSTRELAPI_CORE_ALGOSUITABILITYCHECKER_H
#define OSTRELAPI_CORE_ALGOSUITABILITYCHECKER_H

#include <wx/datetime.h>
#include <wx/string.h>

#include "ostrelapi/core/CAlgorithmSuitability.h"

namespace ostrelapi {
namespace core {

// What a checker knows of one digest algorithm.
class CDigestAlgoSuitabilityInfo {
 public:
  CDigestAlgoSuitabilityInfo() = default;
  explicit CDigestAlgoSuitabilityInfo(const CDigestAlgoRating& rating)
      : valid_(true), name_(rating.name), noEnd_(rating.noEnd), end_(rating.end), source_(rating.source) {}

  // False when nothing below is known (no policy, or no rating).
  bool isValid() const { return valid_; }
  wxString getAlgoName() const { return name_; }
  // Suitable without end; getEndDate() is then invalid.
  bool isNoEnd() const { return noEnd_; }
  wxDateTime getEndDate() const { return end_; }
  // 1 BNetzA, 2 SOG-IS; 0 when not valid.
  int getSource() const { return source_; }

 private:
  bool valid_ = false;
  wxString name_;
  bool noEnd_ = false;
  wxDateTime end_;
  int source_ = 0;
};

class AlgoSuitabilityChecker {
 public:
  // `type`: what is rated; 0 digest algorithms for signatures (the only
  // kind this policy rates; other types get the same ratings).
  AlgoSuitabilityChecker(CAlgorithmSuitability* policy, int type);
  virtual ~AlgoSuitabilityChecker();

  void setType(int type) { type_ = type; }
  int getType() const { return type_; }
  // Models as in CAlgorithmSuitability; -1 uses the policy's model.
  void setModel(int model) { model_ = model; }
  int getModel() const { return model_; }

  CDigestAlgoSuitabilityInfo getDigestAlgoSuitabilityInfo(int algorithm) const;
  // The last suitable day; 9999-12-31 for no end. Always a valid date.
  wxDateTime getDigestAlgoSuitability(int algorithm) const;
  // The algorithm's name (policy, else built in); "unknown (<n>)" for a
  // number nobody knows.
  wxString getDigestAlgoNameEx(int algorithm) const;

 private:
  CAlgorithmSuitability* policy_;
  int type_;
  int model_ = CAlgorithmSuitability::MODEL_DEFAULT;
};

}  // namespace core
}  // namespace ostrelapi

#endif
