// The TIFF signature reader on a file holding the input (chain check off,
// as for PDF).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "VerifyReportShow.h"
#include "ostrelapi/pdf/TiffSignature.h"

using namespace ostrelapi::pdf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size > 262144) return 0;
  const std::string path = tolfuzz::WriteInput(data, size, ".tif");
  VerifyOptions options;
  options.checkChain = false;
  VerifyReport report;
  const int rc = TiffSignature::Verify(path, options, &report).code;
  tolfuzz::ShowReport(rc, report);
  if (rc == kOk && (!report.valid || report.signatures.empty())) abort();
  if (rc == kErrVerifyFailed && report.valid) abort();
  return 0;
}
