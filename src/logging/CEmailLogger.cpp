/*
 * Turns a log event into one SMTP mail, and a failed dialogue into a LogTargetFailure. Initialize
 * comes first: it keeps the configuration, reads the TLS environment, creates the cancel
 * descriptor and sets m_ready last. LogEvent then builds subject and body and passes them to
 * SendMail, which sets up a connector from SettingsFor and words a failure with ResultText.
 * CancelWrite shares only the descriptor with a running mail, so it needs no lock.
 */
#include "logging/CEmailLogger.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <wx/datetime.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

#include "config/entities/CConfiguration.h"
#include "config/entities/CEmailAccountDescriptor.h"
#include "core/ApplicationContext.h"
#include "core/TollomarCore.h"
#include "logging/EMailMessage.h"
#include "logging/LogText.h"
#include "logging/SMTPConnector.h"
#include "util/Logging.h"

using Tollomar::Configuration::CConfiguration;
using Tollomar::Logging::EscapeControls;
using Tollomar::Logging::EventModuleName;

log4cxx::LoggerPtr CEmailLogger::logger = Tollomar::GetClassLogger("CEmailLogger");

CEmailLogger::CEmailLogger() : m_ready(false), m_tlsVerify(true), m_cancelFd(-1) {}

CEmailLogger::~CEmailLogger() {
  if (m_cancelFd >= 0) close(m_cancelFd);
}

void CEmailLogger::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "CEmailLogger::Initialize");
  // The descriptor doubles as the mark of a finished set-up; a second run would overwrite it and
  // leak the first. A call that returned early left it at -1, so a later call may still succeed.
  if (m_cancelFd >= 0) return;  // once only
  if (core == nullptr) return;
  const ApplicationContext* context = core->GetAppContext();
  m_prefix = context != nullptr ? context->GetInstanceId() : wxString();
  if (m_prefix.empty()) m_prefix = "TOL";
  // Kept, not the core: mails may still go out after the core is gone.
  m_config = core->GetConfigSnapshot();
  std::shared_ptr<const CConfiguration> config = m_config;
  if (!config || config->GetEmailAccount() == nullptr) return;
  const CEmailAccountDescriptor* account = config->GetEmailAccount();
  if (account->GetServer().empty() || account->GetRecipient().empty() || account->GetReplyto().empty())
    return;
  ReadTlsEnvironment(&m_tlsVerify, &m_caFile);
  // Non-blocking, so that CancelWrite cannot hang in its write; close-on-exec keeps it out of
  // started programs.
  m_cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_cancelFd < 0) {
    LOG4CXX_ERROR(logger, "no event mails: the mail dialogue cannot be set up");
    return;
  }
  // Set last: a thread that reads true from this atomic also sees the prefix, configuration and
  // descriptor stored before it.
  m_ready = true;
}

void CEmailLogger::LogEvent(int severity, int module, wxString file, wxString message) {
  if (!m_ready) return;
  // The message is escaped here for the subject only. The body gets the raw text because
  // FormatBody escapes it itself; passing the escaped one would escape it twice.
  SendMail(m_prefix + ": " + EscapeControls(message), FormatBody(time(nullptr), severity, module, file, message));
}

void CEmailLogger::CancelWrite() {
  // An eventfd takes exactly eight bytes and adds them to its counter; any count above zero makes
  // it readable. Nothing in this class reads it back, so later mails, given the same descriptor,
  // find it readable too.
  const uint64_t one = 1;
  if (m_cancelFd >= 0 && write(m_cancelFd, &one, sizeof one) < 0)
    LOG4CXX_WARN(logger, "the mail in progress could not be cancelled");
}

void CEmailLogger::SendMail(wxString subject, wxString text) {
  TOL_TRACE_ENTER(logger, "CEmailLogger::SendMail");
  // The core makes its targets anew from each configuration it puts in
  // force, so this one is current.
  const std::shared_ptr<const CConfiguration>& config = m_config;
  if (!config || config->GetEmailAccount() == nullptr) return;
  const CEmailAccountDescriptor* account = config->GetEmailAccount();
  // Escaped for the diagnostic and the exception only; the connector gets the name as configured,
  // through SettingsFor.
  const std::string server =
      Tollomar::Logging::EscapedUtf8(account->GetServer()) + ":" + std::to_string(account->GetPort());
  std::string cause;
  try {
    SMTPConnector connector(SettingsFor(*account));
    EMailMessage mail;
    mail.SetRecipientMail(account->GetRecipient());
    mail.SetSubject(subject);
    mail.SetMessage(text);
    // Failure arrives as false with a result code or as an exception. Both end in `cause`, so the
    // log line and the throw below serve either case; the throw stands outside the try, or catch
    // (...) would swallow it.
    if (connector.SendEmail(&mail)) return;
    cause = ResultText(connector.GetResult());
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
    cause = "an unknown error";
  }
  LOG4CXX_ERROR(logger, "sending an event mail through " << server << " failed: " << cause);
  throw LogTargetFailure("the mail server " + server + " did not take the event mail: " + cause);
}

// The phrases complete SendMail's "did not take the event mail: ", so "it" is the server.
std::string CEmailLogger::ResultText(int result) {
  switch (result) {
    case SMTPConnector::RESULT_NOT_SMTP:
      return "it does not greet as a mail server";
    case SMTPConnector::RESULT_NOT_CONNECTED:
    case SMTPConnector::RESULT_CONNECT_FAILED:
      return "no connection";
    case SMTPConnector::RESULT_RECIPIENT_REFUSED:
      return "the recipient was refused";
    case SMTPConnector::RESULT_NO_AUTH_LOGIN:
      return "it offers no AUTH LOGIN";
    case SMTPConnector::RESULT_AUTH_FAILED:
      return "the logon was refused";
    case SMTPConnector::RESULT_STARTTLS_REFUSED:
      return "STARTTLS was refused";
    case SMTPConnector::RESULT_TLS_FAILED:
      return "the TLS handshake failed or its certificate was not accepted";
    case SMTPConnector::RESULT_INVALID_ADDRESS:
      return "an address of the account is not valid";
    case SMTPConnector::RESULT_READ_ERROR:
    case SMTPConnector::RESULT_WRITE_ERROR:
      return "the connection broke off";
    case SMTPConnector::RESULT_TIMEOUT:
      return "it did not answer in time";
    // A result code without its own case reads as a refusal.
    default:
      return "it refused the mail";
  }
}

SMTPConnectorSettings CEmailLogger::SettingsFor(const CEmailAccountDescriptor& account) const {
  SMTPConnectorSettings settings;
  settings.server = account.GetServer();
  settings.port = account.GetPort();
  settings.authentication = account.IsAuthentication();
  settings.user = account.GetUser();
  settings.password = account.GetPasswd();
  settings.senderMail = account.GetSenderMail();
  settings.senderName = account.GetSenderName();
  settings.verifyServerCertificate = m_tlsVerify;
  settings.caFile = m_caFile;
  // Lent, not handed over: the destructor closes it, so a connector made from these settings must
  // not outlive this object.
  settings.cancelFd = m_cancelFd;
  return settings;
}

void CEmailLogger::ReadTlsEnvironment(bool* verify, wxString* caFile) {
  *verify = true;
  caFile->clear();
  if (const char* value = std::getenv("TOLLOMAR_SMTP_TLS_VERIFY")) {
    // " Off " becomes "off" and ends the check; an empty or misspelt value leaves it on.
    const wxString word = wxString::FromUTF8(value).Trim(true).Trim(false).Lower();
    if (word == "0" || word == "false" || word == "no" || word == "off") *verify = false;
  }
  if (const char* value = std::getenv("TOLLOMAR_SMTP_CA_FILE")) *caFile = wxString::FromUTF8(value);
  if (!*verify)
    LOG4CXX_WARN(logger, "the mail server's certificate is not checked (TOLLOMAR_SMTP_TLS_VERIFY)");
}

wxString CEmailLogger::SeverityWord(int severity) {
  // The mails spell out the one word the log file shortens.
  return severity == EVENT_INFO ? wxString("INFORMATION") : Tollomar::Logging::EventSeverityWord(severity);
}

// The file line is written even when the file is empty. Escaping keeps the body at three lines: a
// line break inside a message cannot start a fourth.
wxString CEmailLogger::FormatBody(time_t when, int severity, int module, const wxString& file,
                                  const wxString& message) {
  // Appended, not formatted: "%" in a file name or message stays as it is.
  wxString body = "Event: ";
  body << wxDateTime(when).Format("%d.%m.%Y %H:%M:%S") << " [" << SeverityWord(severity) << "] ["
       << EventModuleName(module) << "]\n";
  body << "File: " << EscapeControls(file) << "\n";
  body << "Message: " << EscapeControls(message) << "\n";
  return body;
}
