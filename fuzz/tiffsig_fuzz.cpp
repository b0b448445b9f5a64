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
  tolfuzz::CheckReport(
      TiffSignature::Verify(path, options, &report, ostrelapi::core::StopToken::Never()).code, report);
  return 0;
}
