// The two command-line readers: the daemon's "--option=value" parser with
// the input cut into arguments at zero bytes, and the "/NAME=value"
// parameter text (zero bytes read as blanks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CmdLineParser.h"
#include "FuzzSupport.h"
#include "util/CCmdLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size > 16384) return 0;

  std::vector<std::string> args(1, "tollomard");
  args.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0')
      args.emplace_back();
    else
      args.back() += static_cast<char>(data[i]);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  {
    CmdLineParser parser(static_cast<int>(args.size()), argv.data());
    parser.GetServiceHome();
    parser.GetConfig();
    parser.GetServiceId();
    parser.GetLoggingCfg();
    parser.GetResourcePath();
  }

  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text)
    if (c == '\0') c = ' ';
  {
    Tollomar::Cmdline::CCmdLine line(text.c_str(), "TOLFUZZ");
    line.getConfigFilename();
    line.getReaderList();
    line.GetProfile();
    line.IsExtendedLogging();
    // The identifier given at construction stays unless "ID" names one.
    if (line.GetAppId().empty()) abort();
    line.getValue("");
    line.getValue("\"");
  }
  return 0;
}
