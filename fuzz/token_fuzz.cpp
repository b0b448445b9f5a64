// The tokenizer: the input's first byte says how long the separator is
// (0 keeps the default blank), the next bytes are the separator, the rest
// the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "util/CToken.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size == 0 || size > 65536) return 0;
  const size_t sepLength = data[0] % 5;
  if (size < 1 + sepLength) return 0;
  const wxString separator = tolfuzz::Latin1(data + 1, sepLength);
  const wxString text = tolfuzz::Latin1(data + 1 + sepLength, size - 1 - sepLength);

  CToken tokens(text);
  if (!separator.empty()) tokens.m_separator = separator;
  // k separators give k + 1 pieces (none without a separator), and the
  // pieces with the separators between them are the text again.
  size_t pieces = 0;
  wxString joined;
  while (tokens.MoreTokens()) {
    if (pieces > 0) joined += tokens.m_separator;
    joined += tokens.GetNextToken();
    if (++pieces > text.length() + 1) abort();
  }
  if (pieces > 0 && joined != text) abort();
  size_t separators = 0;
  for (size_t at = text.find(tokens.m_separator); at != wxString::npos;
       at = text.find(tokens.m_separator, at + tokens.m_separator.length()))
    ++separators;
  if (pieces != (separators == 0 ? 0 : separators + 1)) abort();
  return 0;
}
