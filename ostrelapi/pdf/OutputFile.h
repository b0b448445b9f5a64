// The engine's outputs are written with the library's atomic output file
// (core/HelperFileOps.h); these adapt its results to the engine's.
#ifndef OSTRELAPI_PDF_OUTPUTFILE_H
#define OSTRELAPI_PDF_OUTPUTFILE_H

#include <string>

#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/pdf/PdfErrors.h"

namespace ostrelapi {
namespace pdf {

using OutputFile = core::helperio::AtomicOutput;

// Creates the temporary file (mode 0666 less the umask).
inline Result OpenOutput(OutputFile& out) {
  if (out.target().empty()) return Result::Error(kErrInvalidArgument, "no target path given");
  std::string error;
  if (!out.Open(&error))
    return Result::Error(kErrWriteTarget,
                         "cannot create a temporary file beside " + out.target() + ": " + error);
  return Result::Ok();
}

// Flushes and renames the temporary file over the target.
inline Result CommitOutput(OutputFile& out) {
  std::string error;
  if (!out.Commit(&error))
    return Result::Error(kErrWriteTarget, "cannot write " + out.target() + ": " + error);
  return Result::Ok();
}

}  // namespace pdf
}  // namespace ostrelapi

#endif
