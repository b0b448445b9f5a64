// The PDF signature verifier on a file holding the input. The chain check
// is off: it would only ask the trust store about certificates the input
// names, and costs most of the time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "VerifyReportShow.h"
#include "ostrelapi/pdf/PdfVerifier.h"

using namespace ostrelapi::pdf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size > 262144) return 0;
  const std::string path = tolfuzz::WriteInput(data, size, ".pdf");
  for (bool onlyLast : {false, true}) {
    VerifyOptions options;
    options.onlyLast = onlyLast;
    options.checkChain = false;
    VerifyReport report;
    tolfuzz::CheckReport(
        PdfVerifier::Verify(path, options, &report, ostrelapi::core::StopToken::Never()).code, report);
  }
  return 0;
}
