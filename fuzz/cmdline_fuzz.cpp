// The two command-line readers: the daemon's "--option=value" parser with
// the input cut into arguments at zero bytes, and the "/NAME=value"
// parameter text (zero bytes read as blanks).
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    const std::string values[] = {std::string(parser.GetServiceId().utf8_str()),
                                  std::string(parser.GetLoggingCfg().utf8_str()),
                                  std::string(parser.GetConfig().utf8_str()),
                                  std::string(parser.GetResourcePath().utf8_str())};
    // Arguments that each are an option of plain ASCII: an option's value
    // is its last occurrence's whole text after "=", never cut inside.
    bool plain = true;
    for (size_t i = 1; i < args.size() && plain; ++i) {
      plain = args[i].compare(0, 2, "--") == 0;
      for (char c : args[i]) plain = plain && c >= 0x20 && c < 0x7f;
    }
    const char* names[] = {"--svcid=", "--logging=", "--config=", "--resourcepath="};
    for (size_t n = 0; plain && n < 4; ++n) {
      const size_t length = std::strlen(names[n]);
      for (size_t i = args.size() - 1; i >= 1; --i) {
        const std::string key = args[i].substr(0, args[i].find('=') + 1);
        if (key.size() != length || strncasecmp(key.c_str(), names[n], length) != 0) continue;
        std::string value = args[i].substr(length);
        value.erase(value.find_last_not_of(' ') + 1);
        if (values[n] != value) abort();
        break;
      }
    }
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
