// The command connection's input: bytes cut into CR LF lines by the
// framer, each line answered by the command processor (without core), as
// a connection does, until QUIT or an overlong line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "remoteconn/CmdProcessor.h"
#include "remoteconn/CommandLineFramer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  static CmdProcessor* processor = new CmdProcessor(nullptr);
  CmdSession session;
  CommandLineFramer framer;
  const char* bytes = reinterpret_cast<const char*>(data);
  size_t offset = 0;
  // Reads of varying size, as the network delivers them.
  size_t chunk = size > 0 ? 1 + data[0] % 64 : 1;
  while (offset < size) {
    offset += framer.Append(bytes + offset, std::min(chunk, size - offset));
    chunk = chunk * 3 % 97 + 1;
    for (std::string line; framer.NextLine(&line);) {
      if (line.size() > CommandLineFramer::kBufferSize - 2) abort();
      int code = 0;
      const wxString reply = processor->executeLine(session, line, code);
      // Every reply starts with its code and ends with CR LF.
      if (code < 100 || !reply.StartsWith(wxString::Format("%d \t ", code)) || !reply.EndsWith("\r\n")) abort();
      if (session.state == CmdSession::STATE_AUTHENTICATED) abort();  // no core: nobody logs on
      if (session.state == CmdSession::STATE_QUIT) return 0;
    }
    if (framer.IsOverlong()) {
      int code = 0;
      processor->lineTooLong(session, code);
      if (code != CmdProcessor::CODE_SYNTAX) abort();
      return 0;
    }
    if (framer.FreeSpace() == 0) abort();
  }
  return 0;
}
