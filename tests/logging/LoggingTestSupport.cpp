/*
 * Gives each test a core of its own, built on a configuration file in a temporary folder. Load and
 * Start both write that file first and then make a new core on the shared context; Load stops
 * after reading it, while Start runs the whole application start. The catalogue language is global
 * state, so it is saved on construction and put back on destruction.
 */
#include "LoggingTestSupport.h"

#include <cstdio>
#include <stdexcept>

#include "config/entities/CRemoteConnDescriptor.h"
#include "core/CMsg.h"
#include "core/TollomarCoreInternal.h"

namespace logtest {

CoreHome::CoreHome(const std::string& instanceId)
    : context_("Tollomar", "2.4.0.0", W(dir_.path())), savedLanguage_(CMsg::m_iLanguage) {
  context_.SetInstanceId(W(instanceId));
  context_.SetConfigfile(W(dir_.file("config.xml")));
  context_.SetRessourcePath(W(toltest::ResourceDir()));
}

CoreHome::~CoreHome() {
  core_.reset();
  CMsg::m_iLanguage = savedLanguage_;
}

void CoreHome::Write(const ConfigChange& change) {
  // A file left by an earlier Load or Start goes first; on the first call there is none, so the
  // result is ignored.
  std::remove(dir_.file("config.xml").c_str());
  CConfiguration config(&context_);
  config.SetLanguage(1);  // English
  config.SetCSPMode(0);
  config.GetRemoteConnDescriptor()->SetActivated(false);
  config.SetAutostart(false);
  if (change) change(config);
  if (!config.Store()) throw std::runtime_error("configuration not stored");
}

TollomarCore& CoreHome::Load(const ConfigChange& change) {
  Write(change);
  core_.reset(new TollomarCore(&context_, nullptr));
  // The layout held as a start holds it before any target writes.
  if (core_->LoadConfig(true)) {
    // A configuration that does not load is no error here: the core is returned as it is.
    const auto config = core_->GetConfigSnapshot();
    if (config && !Tollomar::CoreDetail::KeepFoldersApart(core_.get(), *config))
      throw std::runtime_error("the layout of the configuration is refused");
  }
  return *core_;
}

TollomarCore& CoreHome::Start(const ConfigChange& change) {
  Write(change);
  core_.reset(new TollomarCore(&context_, nullptr));
  core_->StartApp(true);
  return *core_;
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value lets mktime find out whether summer time applies.
  t.tm_isdst = -1;
  return mktime(&t);
}

}  // namespace logtest
