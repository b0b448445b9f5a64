#include "logging/CEmailLogger.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <wx/datetime.h>

#include <chrono>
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

CEmailLogger::CEmailLogger()
    : m_ready(false),
      m_tlsVerify(true),
      m_stopping(false),
      m_finished(false),
      m_cancelled(false),
      m_cancelFd(-1) {}

CEmailLogger::~CEmailLogger() {
  if (m_sender.joinable()) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    if (!m_wake.wait_for(lock, std::chrono::milliseconds(kFlushMs), [this] { return m_finished; })) {
      // The server is slow or gone: end the dialogue in progress rather
      // than hold the core's shut-down for the SMTP time limit.
      m_cancelled = true;
      const uint64_t one = 1;
      if (write(m_cancelFd, &one, sizeof one) < 0)
        LOG4CXX_WARN(logger, "the mail in progress could not be cancelled");
    }
    lock.unlock();
    m_sender.join();
  }
  if (m_cancelFd >= 0) close(m_cancelFd);
}

void CEmailLogger::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "CEmailLogger::Initialize");
  if (m_sender.joinable()) return;  // once only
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
  m_cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_cancelFd < 0) {
    LOG4CXX_ERROR(logger, "no event mails: the sending thread cannot be set up");
    return;
  }
  try {
    m_sender = std::thread(&CEmailLogger::Run, this);
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger, "no event mails: the sending thread cannot be started: " << e.what());
    return;
  }
  m_ready = true;
}

void CEmailLogger::LogEvent(int severity, int module, wxString file, wxString message) {
  if (!m_ready) return;
  Mail mail;
  mail.text = FormatBody(time(nullptr), severity, module, file, message);
  mail.subject = m_prefix + ": " + EscapeControls(message);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stopping) return;
  if (m_queue.size() >= kQueueLimit) {
    m_queue.pop_front();
    LOG4CXX_WARN(logger, "event mail queue full (" << kQueueLimit << " mails): the oldest mail was dropped");
  }
  m_queue.push_back(std::move(mail));
  m_wake.notify_all();
}

size_t CEmailLogger::QueuedMails() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queue.size();
}

void CEmailLogger::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
    if (m_queue.empty()) break;
    if (m_cancelled) {
      LOG4CXX_WARN(logger, m_queue.size() << " event mail(s) dropped at shut-down");
      m_queue.clear();
      break;
    }
    Mail mail = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    SendMail(mail.subject, mail.text);
    lock.lock();
  }
  m_finished = true;
  m_wake.notify_all();
}

void CEmailLogger::SendMail(wxString subject, wxString text) {
  TOL_TRACE_ENTER(logger, "CEmailLogger::SendMail");
  try {
    // The core makes its targets anew from each configuration it puts in
    // force, so this one is current.
    const std::shared_ptr<const CConfiguration>& config = m_config;
    if (!config || config->GetEmailAccount() == nullptr) return;
    const CEmailAccountDescriptor* account = config->GetEmailAccount();
    SMTPConnector connector(SettingsFor(*account));
    EMailMessage message;
    message.SetRecipientMail(account->GetRecipient());
    message.SetSubject(subject);
    message.SetMessage(text);
    connector.SendEmail(&message);
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger, "sending an event mail failed: " << e.what());
  } catch (...) {
    LOG4CXX_ERROR(logger, "sending an event mail failed");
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
  settings.cancelFd = m_cancelFd;
  return settings;
}

void CEmailLogger::ReadTlsEnvironment(bool* verify, wxString* caFile) {
  *verify = true;
  caFile->clear();
  if (const char* value = std::getenv("TOLLOMAR_SMTP_TLS_VERIFY")) {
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
