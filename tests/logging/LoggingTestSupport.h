// Helpers of the log-target tests: a real core with a loaded configuration
// in a temporary home, local times, waiting for a condition.
#ifndef TOL_TESTS_LOGGING_LOGGINGTESTSUPPORT_H
#define TOL_TESTS_LOGGING_LOGGINGTESTSUPPORT_H

#include <wx/string.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "core/TollomarCore.h"
#include "support/TestSupport.h"

namespace logtest {

using Tollomar::Configuration::CConfiguration;
using ConfigChange = std::function<void(CConfiguration&)>;

inline std::string S(const wxString& s) { return std::string(s.utf8_str()); }
inline wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// A service instance in a temporary home (instance id as given) and its
// core. The configuration starts from the factory defaults with English
// texts, no signature device set-up, no command interface and no automatic
// start, then `change` is applied and it is written to the instance's file.
// Restores the catalogue language when it goes.
class CoreHome {
 public:
  explicit CoreHome(const std::string& instanceId = "TEST1");
  ~CoreHome();

  // Writes the configuration, makes the core and loads it (LoadConfig):
  // targets can then be initialised with core().
  TollomarCore& Load(const ConfigChange& change = nullptr);
  // The same, but runs the whole StartApp, which makes the core's own
  // targets from the configuration.
  TollomarCore& Start(const ConfigChange& change = nullptr);
  // Destroys the core (its targets with it).
  void StopCore() { core_.reset(); }

  TollomarCore& core() { return *core_; }
  std::string home() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  void Write(const ConfigChange& change);

  toltest::TempDir dir_{"tol-logging"};
  ApplicationContext context_;
  int savedLanguage_;
  std::unique_ptr<TollomarCore> core_;
};

// Seconds since the epoch of a local date and time.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace logtest

#endif
