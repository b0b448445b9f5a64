// The session verbs: START, STOP, PAUSE, RESUME, STARTTS and AUTOSTART,
// and the session operations that report the operator's request before
// asking the core. All run under the session lock.
#include <memory>
#include <string>

#include "config/entities/CConfiguration.h"
#include "config/entities/SignatureMode.h"
#include "core/CFMsg.h"
#include "core/TollomarCore.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "remoteconn/CmdProcessor.h"
#include "remoteconn/RemoteConnMessages.h"
#include "util/Logging.h"

using ostrelapi::core::CCertRaw;
using Tollomar::Configuration::CConfiguration;

namespace {

const char kNoCertificate[] = "NO CERTIFICATE SELECTED";
const char kStartFailed[] = "UNABLE TO START SIGNING SESSION";
const char kStarted[] = "SESSION STARTED";
const char kStartedWithPin[] = "SESSION STARTED, PIN ACCEPTED";
const char kResumed[] = "SESSION RESUMED";

}  // namespace

// --- Session operations ------------------------------------------------------------------

bool CmdProcessor::startSession(const CmdSession& session, bool timestampOnly) {
  // Logged before the core is asked, so the operator's request is on record even when the start
  // fails.
  m_core->LogEvent(EVENT_INFO, MODULE_REMOTE_CONNECTOR, CFMsg(10236, session.user));
  // Set on every start, in both overloads, so a normal start after a timestamp session clears the
  // flag again.
  m_core->SetTimestampInstance(timestampOnly);
  return m_core->Start(true) == TollomarCore::RESULT_DONE;
}

bool CmdProcessor::startSession(const CmdSession& session, const wxString& pin, bool timestampOnly) {
  m_core->LogEvent(EVENT_INFO, MODULE_REMOTE_CONNECTOR, CFMsg(10236, session.user));
  m_core->SetTimestampInstance(timestampOnly);
  return m_core->Start(true, pin) == TollomarCore::RESULT_DONE;
}

bool CmdProcessor::stopSession(const CmdSession& session) {
  m_core->LogEvent(EVENT_INFO, MODULE_REMOTE_CONNECTOR, CFMsg(10237, session.user));
  return m_core->Stop() == TollomarCore::RESULT_DONE;
}

bool CmdProcessor::pauseSession(const CmdSession& session) {
  m_core->LogEvent(EVENT_INFO, MODULE_REMOTE_CONNECTOR, CFMsg(11036, session.user));
  return m_core->Pause() == TollomarCore::RESULT_DONE;
}

bool CmdProcessor::resumeSession(const CmdSession& session) {
  m_core->LogEvent(EVENT_WARNING, MODULE_REMOTE_CONNECTOR, CFMsg(11037, session.user));
  return m_core->Resume() == TollomarCore::RESULT_DONE;
}

// Empty text means that the caller may go on, and the code is then left alone. A paused session is
// refused like a running one, which is why START deals with the paused state before it asks here.
wxString CmdProcessor::RefusalWhileRunning(int& code) const {
  const int status = m_core->GetStatus();
  if (status == TollomarCore::STATUS_STOPPED || status == TollomarCore::STATUS_INITIALIZED) return wxString();
  code = CODE_LIFECYCLE;
  return "TOLLOMAR IS CURRENTLY RUNNING, UNABLE TO SELECT CERTIFICATE";
}

// Sets the code only on success, so a caller must put its failure code in place first. An empty
// PIN selects the start without one, and the reply then does not mention a PIN.
wxString CmdProcessor::StartWithPin(const CmdSession& session, const wxString& pin, int& code) {
  const bool started = pin.empty() ? startSession(session, false) : startSession(session, pin, false);
  if (!started) return kStartFailed;
  code = CODE_SUCCESS;
  return pin.empty() ? kStarted : kStartedWithPin;
}

// Reloads the configuration, with an optional edit, and runs the start as part of the reload. A
// false result has two causes: with a reason the reload failed, which is logged and raised as an
// event; with an empty reason the start failed, and the caller's callback already knows about it.
bool CmdProcessor::ReloadForStart(const std::function<void(CConfiguration&)>& edit,
                                  const std::function<bool()>& start) {
  wxString reason;
  if (m_core->ReloadConfig(edit, &reason, start)) return true;
  if (reason.empty()) return false;  // read, but the start failed
  std::shared_ptr<const CConfiguration> config = Config();
  const wxString file = config ? config->GetConfigFileName() : wxString();
  LOG4CXX_ERROR(logger, "The configuration was not reloaded before the start: " << Tollomar::ToLog(reason));
  m_core->LogEvent(EVENT_ERROR, MODULE_CONFIGURATION, file,
                   wxString::Format(RemoteConnMessages::Text(RemoteConnMessages::RELOAD_FAILED), file));
  return false;
}

// --- Verbs ------------------------------------------------------------------------------------

wxString CmdProcessor::OnStart(CmdSession& session, const wxString& line, int& code) {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  const int status = m_core->GetStatus();
  // START on a paused session resumes it: the configuration is not reloaded and a PIN in the line
  // is not read.
  if (status == TollomarCore::STATUS_PAUSED) {
    if (!resumeSession(session)) return wxString();
    code = CODE_SUCCESS;
    return kResumed;
  }
  const wxString refused = RefusalWhileRunning(code);
  if (!refused.empty()) return refused;
  if (m_core->GetCertificate() == nullptr) {
    // Without a local certificate only remote signing can start: in the
    // SOAP mode that needs no selection, or with a selected remote
    // certificate.
    std::shared_ptr<const CConfiguration> config = Config();
    const CRemoteSignDescriptor* remote = config ? config->GetRemoteSignDescriptor() : nullptr;
    const bool remoteOn = remote != nullptr && remote->IsActivated();
    if (!remoteOn || (!IsNoSelectionMode(config.get()) && m_core->GetRemoteSignCertInfo() == nullptr)) {
      code = CODE_LIFECYCLE;
      return kNoCertificate;
    }
  }
  // Code and reply are set to failure first because the callback does not run if the reload fails;
  // they are then the answer as they stand.
  code = CODE_INTERNAL;
  wxString reply = kStartFailed;
  // The callback writes reply and code by reference and reports success through the code, so the
  // result of ReloadForStart is not needed here.
  ReloadForStart(nullptr, [&] {
    reply = StartWithPin(session, extractParameter(line, 1), code);
    return code == CODE_SUCCESS;
  });
  return reply;
}

wxString CmdProcessor::OnStop(CmdSession& session, const wxString&, int& code) {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  const int status = m_core->GetStatus();
  // A paused session can be stopped directly, without resuming it first.
  if (status != TollomarCore::STATUS_RUNNING && status != TollomarCore::STATUS_PAUSED) {
    code = CODE_LIFECYCLE;
    return "TOLLOMAR IS NOT RUNNING, UNABLE TO STOP INSTANCE";
  }
  stopSession(session);
  code = CODE_SUCCESS;
  return wxString();
}

wxString CmdProcessor::OnPause(CmdSession& session, const wxString&, int& code) {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  const int status = m_core->GetStatus();
  // The initialized state is accepted as well as the running one.
  if (status != TollomarCore::STATUS_RUNNING && status != TollomarCore::STATUS_INITIALIZED) {
    code = CODE_LIFECYCLE;
    return "TOLLOMAR IS CURRENTLY NOT STARTED, UNABLE TO PAUSE";
  }
  // When the core does not pause, the text is empty and the code keeps the value the caller gave
  // it.
  if (!pauseSession(session)) return wxString();
  code = CODE_SUCCESS;
  return "SESSION PAUSED";
}

wxString CmdProcessor::OnResume(CmdSession& session, const wxString&, int& code) {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  // Stricter than START, which also resumes a paused session but otherwise begins a new one.
  if (m_core->GetStatus() != TollomarCore::STATUS_PAUSED) {
    code = CODE_LIFECYCLE;
    return "TOLLOMAR IS CURRENTLY NOT PAUSED, UNABLE TO RESUME";
  }
  if (!resumeSession(session)) return wxString();
  code = CODE_SUCCESS;
  return kResumed;
}

wxString CmdProcessor::OnStartTimeStamp(CmdSession& session, const wxString&, int& code) {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  const wxString refused = RefusalWhileRunning(code);
  if (!refused.empty()) return refused;
  code = CODE_INTERNAL;
  // Only the published copy changes; the file keeps its modes for the next
  // start.
  const bool started = ReloadForStart(
      [](CConfiguration& config) {
        CSignatureModeDescriptor* modes = config.GetSignatureMode();
        // Without a mode descriptor there is nothing to edit, and the start goes on with the
        // configuration as read.
        if (modes == nullptr) return;
        namespace Mode = Tollomar::Configuration::SignatureMode;
        modes->SetPDFMode(Mode::kSmimeTimestamp);
        modes->SetXMLMode(Mode::kSmimeTimestamp);
        modes->SetBinaryMode(Mode::kSmimeTimestamp);
        // Image conversion is the one mode kept; the other image modes are changed to timestamps
        // like the PDF, XML and binary modes.
        if (modes->GetImageMode() != Mode::kConvertImage) modes->SetImageMode(Mode::kSmimeTimestamp);
      },
      [&] { return startSession(session, true); });
  if (!started) return kStartFailed;
  code = CODE_SUCCESS;
  return kStarted;
}

wxString CmdProcessor::OnAutoStart(CmdSession& session, const wxString&, int& code) {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  const wxString refused = RefusalWhileRunning(code);
  if (!refused.empty()) return refused;
  std::shared_ptr<const CConfiguration> before = Config();
  ostrelapi::core::CSignatureProvider* provider = m_core->GetSignatureProvider();
  std::unique_ptr<CCertRaw> certificate;
  if (provider != nullptr && before) {
    // A named string, so that the pointer from c_str() stays valid during the provider's search.
    const std::string serial(before->GetAutostartCertificate().utf8_str());
    certificate.reset(provider->GetCertificate(serial.c_str()));
  }
  // Also reached without a provider or configuration. The check comes before the reload, so a
  // missing certificate changes nothing.
  if (!certificate) {
    code = CODE_LIFECYCLE;
    return kNoCertificate;
  }
  code = CODE_INTERNAL;
  wxString reply = kStartFailed;
  // The selection is made inside the callback, so a failed reload leaves the earlier selection in
  // place. The serial number came from the configuration before the reload, while the PIN is read
  // only here, when the start runs.
  ReloadForStart(nullptr, [&] {
    // The certificate found is the one the session starts with.
    m_core->SelectCertificate(certificate.get());
    std::shared_ptr<const CConfiguration> config = Config();
    const wxString pin = config && config->GetCSPModuleDescriptor() != nullptr
                             ? config->GetCSPModuleDescriptor()->GetAdvancedPin()
                             : wxString();
    // An empty PIN, or no module descriptor to take it from, leads to a start without PIN.
    reply = StartWithPin(session, pin, code);
    return code == CODE_SUCCESS;
  });
  return reply;
}
