// What the PDF and TIFF targets check and show of each verifier result.
// With TOL_FUZZ_VERBOSE set they print what the verifier said about each
// input (for checking what a seed reaches).
#ifndef TOL_FUZZ_VERIFYREPORTSHOW_H
#define TOL_FUZZ_VERIFYREPORTSHOW_H

#include <cstdio>
#include <cstdlib>

#include "ostrelapi/pdf/PdfErrors.h"
#include "ostrelapi/pdf/SignTypes.h"

namespace tolfuzz {

inline void ShowReport(int rc, const ostrelapi::pdf::VerifyReport& report) {
  static const bool verbose = std::getenv("TOL_FUZZ_VERBOSE") != nullptr;
  if (!verbose) return;
  std::fprintf(stderr, "result %d, valid %d, %zu signatures\n", rc, report.valid ? 1 : 0,
               report.signatures.size());
  for (const auto& s : report.signatures)
    std::fprintf(stderr, "  #%d valid %d changed %d whole %d: %s\n", s.index, s.valid ? 1 : 0,
                 s.changedAfterSigning ? 1 : 0, s.coversWholeFile ? 1 : 0, s.reason.c_str());
}

// Shows the result, then aborts when result and report disagree.
inline void CheckReport(int rc, const ostrelapi::pdf::VerifyReport& report) {
  ShowReport(rc, report);
  if (rc == ostrelapi::pdf::kOk && (!report.valid || report.signatures.empty())) abort();
  if (rc == ostrelapi::pdf::kErrVerifyFailed && report.valid) abort();
}

}  // namespace tolfuzz

#endif
