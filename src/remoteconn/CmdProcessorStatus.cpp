// The verbs that report: VERSION, APPMODE, STATUS and TESTSESSION.
#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "core/TollomarCore.h"
#include "logging/LogText.h"
#include "remoteconn/CmdProcessor.h"

using Tollomar::Logging::EscapeControls;

namespace {

// A value outside the four listed states becomes UNKNOWN, so the reply still carries a word beside
// the number.
wxString StatusWord(int status) {
  switch (status) {
    case TollomarCore::STATUS_RUNNING: return "RUNNING";
    case TollomarCore::STATUS_PAUSED: return "PAUSED";
    case TollomarCore::STATUS_STOPPED: return "STOPPED";
    case TollomarCore::STATUS_INITIALIZED: return "INITIALIZED";
    default: return "UNKNOWN";
  }
}

}  // namespace

// Succeeds even without a core or application context; the text is then a single blank instead of
// a name and version.
wxString CmdProcessor::OnVersion(CmdSession&, const wxString&, int& code) {
  code = CODE_SUCCESS;
  ApplicationContext* context = m_core != nullptr ? m_core->GetAppContext() : nullptr;
  if (context == nullptr) return " ";
  return wxString::Format("%s %s", context->GetApplicationName(), context->GetVersion());
}

wxString CmdProcessor::OnAppmode(CmdSession&, const wxString&, int& code) {
  code = CODE_SUCCESS;
  return wxString::Format("ENGINE %s", EscapeControls(m_core->GetEngineName()));
}

wxString CmdProcessor::OnStatus(CmdSession&, const wxString&, int& code) {
  code = CODE_SUCCESS;
  const int status = m_core->GetStatus();
  const int total = m_core->GetTotalProcessed();
  const int success = m_core->GetSuccesfulProcessed();
  const wxDateTime start = m_core->GetSessionStart();
  // An invalid start time becomes a blank, so the ACTIVE-SINCE field stays in the reply in its
  // usual place.
  const wxString since = start.IsValid() ? start.Format("%Y.%m.%d %H:%M:%S", wxDateTime::Local) : wxString(" ");
  // The FAILED figure is not read from the core but derived: a total of 10 with 7 successes
  // reports 3.
  return wxString::Format(
      "STATUS \t %d\r\nSTATUS-MSG \t %s\r\nTOTAL \t %d\r\nSUCCESS \t %d\r\nFAILED \t %d\r\nACTIVE-SINCE \t "
      "%s\r\nINSTANCE-NAME \t %s",
      status, StatusWord(status), total, success, total - success, since, EscapeControls(m_core->GetInstanceName()));
}

// The running case is told by the code alone, with an empty text. A paused session is answered
// with CODE_LIFECYCLE just like a stopped one.
wxString CmdProcessor::OnTestSession(CmdSession&, const wxString&, int& code) {
  if (m_core->GetStatus() != TollomarCore::STATUS_RUNNING) {
    code = CODE_LIFECYCLE;
    return "SIGNATURE SESSION NOT RUNNING";
  }
  code = CODE_SUCCESS;
  return wxString();
}
