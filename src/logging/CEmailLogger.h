// The e-mail log target: one mail per event to the recipient of the
// configuration's SMTP account. The core uses one as its alarm target and
// may have a second one as its configured target.
#ifndef TOL_LOGGING_CEMAILLOGGER_H
#define TOL_LOGGING_CEMAILLOGGER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "logging/ILogTarget.h"
#include "logging/SMTPConnectorSettings.h"

class CEmailAccountDescriptor;
namespace Tollomar {
namespace Configuration {
class CConfiguration;
}
}  // namespace Tollomar

// Owned by its creator (the core). LogEvent formats the mail and queues it;
// a sending thread of the target's own delivers the queue in order, one
// SMTP connection per mail, so that an unreachable mail server never holds
// the thread that raised the event. The queue holds at most kQueueLimit
// mails; when it is full the oldest is dropped with a WARN diagnostic.
// Failed mails are not retried (the SMTP client logs why).
//
// Destruction gives the sending thread up to kFlushMs to deliver what is
// queued, then ends the dialogue in progress and drops the rest (WARN); it
// returns within about a second.
//
// TLS: the SMTP client uses STARTTLS whenever the server offers it. The
// server's certificate is checked unless the setting TOLLOMAR_SMTP_TLS_VERIFY
// is "0", "false", "no" or "off"; it is checked against the PEM file named
// by TOLLOMAR_SMTP_CA_FILE, or the system store when that is not set. Both
// are read by Initialize.
//
// Threads: LogEvent may be called from any thread at once. Initialize runs
// on the owner's thread before the first event; the destructor when no
// thread can call LogEvent any more. The target raises no events.
class CEmailLogger : public ILogTarget {
 public:
  static constexpr size_t kQueueLimit = 100;
  static constexpr int kFlushMs = 800;

  CEmailLogger();
  ~CEmailLogger() override;

  // Takes the subject prefix (the instance identifier, "TOL" when empty)
  // and becomes ready when the account has a server, a recipient and a
  // reply-to address; then starts the sending thread. A null core or a
  // core without configuration leaves the target not ready. Call once.
  void Initialize(TollomarCore* core) override;
  // When ready, queues one mail: subject "<prefix>: <message>", body
  // "Event: <time> [<severity word>] [<module name>]\nFile: <file>\n
  // Message: <message>\n" with control characters of file and message
  // escaped. Returns at once; nothing while not ready.
  void LogEvent(int severity, int module, wxString file, wxString message) override;
  wxString GetTargetName() const override { return "event mail"; }

  // Sends one mail now, on the calling thread, with the account of the
  // configuration Initialize took; the outcome is only logged by the SMTP
  // client. Nothing without a core or configuration.
  void SendMail(wxString subject, wxString text);

  bool IsReady() const { return m_ready; }
  // Mails queued and not yet taken by the sending thread.
  size_t QueuedMails() const;

  // "SUCCESS", "INFORMATION", "WARNING", "ERROR", "FATAL"; "UNKNOWN" for
  // any other value.
  static wxString SeverityWord(int severity);
  // The body described at LogEvent for the local time `when`.
  static wxString FormatBody(time_t when, int severity, int module, const wxString& file,
                             const wxString& message);
  // The SMTP client's settings for an account, with the TLS settings
  // taken by Initialize.
  SMTPConnectorSettings SettingsFor(const CEmailAccountDescriptor& account) const;
  // TOLLOMAR_SMTP_TLS_VERIFY and TOLLOMAR_SMTP_CA_FILE as described above.
  static void ReadTlsEnvironment(bool* verify, wxString* caFile);

 private:
  struct Mail {
    wxString subject;
    wxString text;
  };

  static log4cxx::LoggerPtr logger;

  void Run();

  std::shared_ptr<const Tollomar::Configuration::CConfiguration> m_config;
  std::atomic<bool> m_ready;
  wxString m_prefix;
  bool m_tlsVerify;
  wxString m_caFile;

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Mail> m_queue;
  bool m_stopping;
  bool m_finished;
  bool m_cancelled;
  // Readable once destruction gave up waiting: ends every wait of the
  // SMTP dialogue in progress.
  int m_cancelFd;
  std::thread m_sender;
};

#endif
