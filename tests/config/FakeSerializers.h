// Stand-ins for the reader and writer of the main configuration file.
#ifndef TOL_TESTS_CONFIG_FAKESERIALIZERS_H
#define TOL_TESTS_CONFIG_FAKESERIALIZERS_H

#include <unistd.h>

#include <functional>
#include <string>

#include "config/entities/CConfiguration.h"
#include "config/reader/IConfigReader.h"
#include "config/writer/IConfigWriter.h"
#include "support/TestSupport.h"

namespace configtest {

using Tollomar::Configuration::CConfiguration;

// Reads a file that holds "GOOD" (then runs `fill` and succeeds); a missing
// file or any other content fails like the real reader (after running
// `fillBeforeFailure`, to imitate a read that broke half way).
class FakeReader : public Tollomar::Configuration::IConfigReader {
 public:
  std::function<void(CConfiguration*)> fill;
  std::function<void(CConfiguration*)> fillBeforeFailure;

  void Initialize(wxString) override {}
  bool Deserialize(CConfiguration* target, int fd, wxString& message) override {
    message = "Initialization failed";
    if (fd < 0) {
      message = "File does not exist";
      return false;
    }
    std::string content;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(n));
    if (content != "GOOD") {
      if (fillBeforeFailure) fillBeforeFailure(target);
      message = "XML parse error";
      return false;
    }
    if (fill) fill(target);
    message = "Initialization OK";
    return true;
  }
};

// A reader that always succeeds without reading anything.
class NoopReader : public Tollomar::Configuration::IConfigReader {
 public:
  void Initialize(wxString) override {}
  bool Deserialize(CConfiguration*, int, wxString& message) override {
    message = "Initialization OK";
    return true;
  }
};

// Counts the stores and remembers what was stored; writes nothing.
struct WriteLog {
  int stores = 0;
  std::string path;
  int cspModeStored = -1;
};

class FakeWriter : public Tollomar::Configuration::IConfigWriter {
 public:
  explicit FakeWriter(WriteLog* log) : log_(log) {}
  bool Initialize(wxString path) override {
    log_->path = std::string(path.utf8_str());
    return true;
  }
  bool Serialize(const CConfiguration* source) override {
    ++log_->stores;
    log_->cspModeStored = source->GetCSPMode();
    return true;
  }
  bool SerializeNew(const CConfiguration* source) override { return Serialize(source); }

 private:
  WriteLog* log_;
};

}  // namespace configtest

#endif
