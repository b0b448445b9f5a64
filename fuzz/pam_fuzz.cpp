// The side file of a prepared remote signature: a file holding the input
// read in both forms, and the input as the one-line form's text. What one
// object saves must load again with the same numbers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "remotesign/SignParams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size > 16384) return 0;
  const wxString path = wxString::FromUTF8(tolfuzz::WriteInput(data, size, ".pam").c_str());
  for (bool oneLine : {false, true}) {
    CSignParams params;
    if (params.loadFromFile(path, oneLine) != !params.getFilename().empty()) abort();
    // Whatever was read saves and loads back unchanged.
    const wxString copy = wxString::FromUTF8((tolfuzz::TempDir() + "/copy.pam").c_str());
    std::remove(copy.utf8_str());
    if (!params.saveToFile(copy, oneLine)) abort();
    CSignParams back;
    if (!back.loadFromFile(copy, oneLine) || back.getPdfSignPosition() != params.getPdfSignPosition() ||
        back.getPdfSignContentSize() != params.getPdfSignContentSize())
      abort();
  }
  CSignParams text;
  text.extractData(tolfuzz::Latin1(data, size));
  return 0;
}
