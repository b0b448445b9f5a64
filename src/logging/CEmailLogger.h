// The e-mail log target: one mail per event to the recipient of the
// configuration's SMTP account. The core uses one as its alarm target and
// may have a second one as its configured target.
#ifndef TOL_LOGGING_CEMAILLOGGER_H
#define TOL_LOGGING_CEMAILLOGGER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <string>

#include "logging/ILogTarget.h"
#include "logging/SMTPConnectorSettings.h"

class CEmailAccountDescriptor;
namespace Tollomar {
namespace Configuration {
class CConfiguration;
}
}  // namespace Tollomar

// Owned by its creator (the core). LogEvent sends the event's mail on the
// calling thread, one SMTP connection per mail, and throws
// LogTargetFailure when the server does not take it: the core calls it on
// the target's own writer (LogTargetWriter), whose bounded queue, drop
// counting and notices ("failed", "cannot keep up", "caught up") are those
// of every log target, so that an unreachable mail server never holds the
// thread that raised the event. Every wait of the SMTP dialogue has the
// client's time limit; CancelWrite ends the one in progress at once.
//
// TLS: the SMTP client uses STARTTLS whenever the server offers it. The
// server's certificate is checked unless the setting TOLLOMAR_SMTP_TLS_VERIFY
// is "0", "false", "no" or "off"; it is checked against the PEM file named
// by TOLLOMAR_SMTP_CA_FILE, or the system store when that is not set. Both
// are read by Initialize.
//
// Threads: LogEvent may be called from several threads at once (each mail
// its own connection). Initialize runs on the owner's thread before the
// first event; CancelWrite from any thread; the destructor when no thread
// can call the target any more. The target raises no events.
class CEmailLogger : public ILogTarget {
 public:
  CEmailLogger();
  ~CEmailLogger() override;

  // Takes the subject prefix (the instance identifier, "TOL" when empty)
  // and becomes ready when the account has a server, a recipient and a
  // reply-to address. A null core or a core without configuration leaves
  // the target not ready. Call once.
  void Initialize(TollomarCore* core) override;
  // When ready, sends one mail: subject "<prefix>: <message>", body
  // "Event: <time> [<severity word>] [<module name>]\nFile: <file>\n
  // Message: <message>\n" with control characters of file and message
  // escaped. Throws LogTargetFailure saying which server did not take it
  // and why; nothing while not ready.
  void LogEvent(int severity, int module, wxString file, wxString message) override;
  wxString GetTargetName() const override { return "event mail"; }
  // Ends the mail in progress (it fails) and every later one at once.
  void CancelWrite() override;

  // Sends one mail now, on the calling thread, with the account of the
  // configuration Initialize took. Throws LogTargetFailure when the server
  // does not take it. Nothing without a core or configuration.
  void SendMail(wxString subject, wxString text);

  bool IsReady() const { return m_ready; }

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
  // What an SMTP client's result code says went wrong.
  static std::string ResultText(int result);

 private:
  static log4cxx::LoggerPtr logger;

  std::shared_ptr<const Tollomar::Configuration::CConfiguration> m_config;
  std::atomic<bool> m_ready;
  wxString m_prefix;
  bool m_tlsVerify;
  wxString m_caFile;
  // Readable once CancelWrite ran: ends every wait of the SMTP dialogue.
  int m_cancelFd;
};

#endif
