// The main configuration reader on a file holding the input; what it reads
// is copied, written back and read again.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "config/entities/CConfiguration.h"
#include "config/reader/ConfigurationParser.h"
#include "config/writer/XMLConfigWriter.h"
#include "util/FolderEntry.h"

using Tollomar::Configuration::CConfiguration;
using Tollomar::Configuration::CConfigurationParser;
using Tollomar::Configuration::XMLConfigWriter;

namespace {

// Reads the file at `path` as the configuration does: from its descriptor.
bool ReadFile(CConfigurationParser& parser, const wxString& path, CConfiguration* target, wxString& message) {
  parser.Initialize(path);
  const int fd = open(path.utf8_str(), O_RDONLY | O_CLOEXEC);
  const bool read = parser.Deserialize(target, fd, message);
  if (fd >= 0) close(fd);
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size > 65536) return 0;
  const wxString path = wxString::FromUTF8(tolfuzz::WriteInput(data, size, ".xml").c_str());

  CConfiguration target(static_cast<const CConfiguration*>(nullptr));
  wxString message;
  bool ok;
  {
    CConfigurationParser parser;
    ok = ReadFile(parser, path, &target, message);
  }
  if (ok != (message == "Initialization OK")) abort();
  if (!ok) return 0;

  // The deep copy holds objects of its own (the two are destroyed apart).
  CConfiguration copy(&target);

  // What was read can be written, and what was written reads again.
  const wxString written = wxString::FromUTF8((tolfuzz::TempDir() + "/written.xml").c_str());
  // As the application context names it, once.
  static const bool noted = (Tollomar::NoteConfiguredFile(written), true);
  (void)noted;
  XMLConfigWriter writer;
  writer.Initialize(written);
  if (!writer.Serialize(&copy)) abort();
  CConfiguration again(static_cast<const CConfiguration*>(nullptr));
  CConfigurationParser parser;
  if (!ReadFile(parser, written, &again, message)) {
    std::fprintf(stderr, "the written configuration does not read again: %s\n",
                 static_cast<const char*>(message.utf8_str()));
    abort();
  }
  return 0;
}
