// Fixtures of the remote-signing tests: a service core on a temporary home
// whose configuration points remote signing at a fake gateway, and a
// target that records the core's events with their catalogue ids.
#ifndef TOL_TESTS_REMOTESIGN_REMOTESIGNTESTSUPPORT_H
#define TOL_TESTS_REMOTESIGN_REMOTESIGNTESTSUPPORT_H

#include <gtest/gtest.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "core/TollomarCore.h"
#include "logging/ILogTarget.h"
#include "peers/FakeGateway.h"
#include "support/TestSupport.h"

namespace remotetest {

inline std::string S(const wxString& s) { return std::string(s.utf8_str()); }
inline wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

struct Event {
  int severity;
  int module;
  std::string file;
  std::string message;
  int id;  // the catalogue id the message matches; 0 for none
};

// Records every event with the id of the remote-signing catalogue text it
// matches.
class Events : public ILogTarget {
 public:
  void Initialize(TollomarCore*) override {}
  void LogEvent(int severity, int module, wxString file, wxString message) override;
  std::vector<Event> All() const;
  std::vector<int> Ids() const;
  std::vector<Event> Of(int id) const;
  // Every message joined with newlines.
  std::string Text() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Remote signing on, through the sign-me gateway at 127.0.0.1:`port`,
// user "alice" with password "secret-password".
void ConfigureRemote(Tollomar::Configuration::CConfiguration& config, int port, int signatureType);

// A core on a temporary home with remote signing on: the gateway at
// 127.0.0.1 on `gateway`'s port (or `port`), user "alice" with password
// "secret-password", English, no automatic start, no log target of its
// own. Everything is put back when it goes away.
class RemoteCore {
 public:
  using Change = std::function<void(Tollomar::Configuration::CConfiguration&)>;
  explicit RemoteCore(int port, const Change& change = nullptr);
  ~RemoteCore();
  RemoteCore(const RemoteCore&) = delete;
  RemoteCore& operator=(const RemoteCore&) = delete;

  TollomarCore* core() const { return core_.get(); }
  const std::string& home() const { return home_.path(); }
  Events events;

 private:
  toltest::TempDir home_{"tol-remote"};
  ApplicationContext context_;
  int savedLanguage_;
  std::unique_ptr<TollomarCore> core_;
};

// A small one-page PDF (a fixture of the hot-folder tests).
void WritePdf(const std::string& path);

// `pdfsig` says "Signature is Valid." for every signature of the file.
bool PdfsigValid(const std::string& pdf, std::string* report);
// `qpdf --check` finds nothing wrong.
bool QpdfClean(const std::string& pdf, std::string* report);
// The SHA-256 of the byte ranges of the file's last signature.
std::string SignedRangesSha256(const std::string& pdf);

}  // namespace remotetest

#endif
