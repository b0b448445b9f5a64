// The SMTP client of the e-mail log target: delivers one message over one
// connection in a fixed dialogue (greeting, EHLO, STARTTLS when offered,
// AUTH LOGIN when asked for, MAIL FROM, RCPT TO, DATA, the message, QUIT).
#ifndef TOL_LOGGING_SMTPCONNECTOR_H
#define TOL_LOGGING_SMTPCONNECTOR_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <ctime>

#include "logging/SMTPConnectorSettings.h"
#include "logging/SMTPConnectorSocket.h"

class EMailMessage;

// One connector serves one message: construct, SendEmail once, destroy.
// Synchronous: SendEmail holds the calling thread for the whole dialogue,
// each wait of which ends after the settings' time limit. The connection
// closes at the latest when the connector is destroyed.
//
// Threads: one connector belongs to one thread; separate connectors may
// run on separate threads at once.
class SMTPConnector {
 public:
  // Values of GetResult. A code stays until a later step records another;
  // every completed read and every started send records RESULT_OK again, so
  // a command answered with an unexpected code leaves RESULT_OK although
  // SendEmail failed (except the cases with their own code below).
  enum Result {
    RESULT_NONE = 0,               // nothing done yet
    RESULT_OK = 1,                 // the last step went through
    RESULT_NOT_SMTP = 2,           // the greeting's code is not 220
    RESULT_NOT_CONNECTED = 3,      // no connection when sending or reading
    RESULT_RECIPIENT_REFUSED = 4,  // "RCPT TO" answered with 550
    RESULT_NO_AUTH_LOGIN = 5,      // logon asked for, server offers no AUTH LOGIN
    RESULT_AUTH_FAILED = 6,        // the password answered with 535
    RESULT_STARTTLS_REFUSED = 7,   // STARTTLS offered but not answered with 220
    RESULT_TLS_FAILED = 8,         // TLS handshake failed or certificate not accepted
    RESULT_INVALID_ADDRESS = 9,    // a mail address holds a blank, control character, "<" or ">"
    RESULT_CONNECT_FAILED = 10,    // no connection or no greeting within the limit
    RESULT_CLOSE_FAILED = 12,      // an exception while closing
    RESULT_READ_ERROR = 20,        // reading failed, or the reply broke off or is too long
    RESULT_WRITE_ERROR = 21,       // writing failed
    RESULT_TIMEOUT = 22,           // a reply or a write did not complete within the limit
  };

  // Copies the settings; opens nothing.
  explicit SMTPConnector(const SMTPConnectorSettings& account);
  virtual ~SMTPConnector();
  SMTPConnector(const SMTPConnector&) = delete;
  SMTPConnector& operator=(const SMTPConnector&) = delete;

  // Runs the whole dialogue; true when the server accepted the message (a
  // failed QUIT does not change that). False for a null message (nothing
  // connected), an address that could inject commands or headers (code 9,
  // nothing connected) and every failed step. The message is borrowed.
  bool SendEmail(EMailMessage* message);

  int GetResult() const { return m_result; }
  // Always empty.
  wxString GetResultMessage() const { return wxString(); }

  // The steps, in SendEmail's order; each returns true on success.
  bool Connect();
  // EHLO (HELO when the server does not know EHLO), then STARTTLS and a
  // second EHLO when the server offers it.
  bool SendHello();
  // EHLO (no HELO fallback), STARTTLS when offered, then the logon.
  bool SendHelloWithLogon(wxString user, wxString password);
  bool PerformAuthentication(wxString user, wxString password);
  bool StartTls();
  bool SendFrom();
  bool SendRcpt(EMailMessage* message);
  bool SendData();
  bool SendEnvelop(EMailMessage* message);
  bool SendQuit();
  // Closes the connection; always false.
  bool Disconnect();

  // Sends the text as UTF-8. A secret text (a logon line) is never
  // written to the diagnostic log.
  bool SendMessage(wxString text, bool secret = false);
  // One whole reply (all its lines); empty after any failure and when the
  // server closed the connection.
  wxString ReadResponse();

  // The reply code of the first line: its first three characters when they
  // are digits, otherwise -1.
  static int DecodeResponse(wxString reply);
  // A line of the reply holds both "AUTH" and "LOGIN", in any case.
  static bool IsLoginSupportedByServer(wxString reply);
  // A line of the reply offers the STARTTLS extension.
  static bool IsStartTlsSupportedByServer(wxString reply);
  // The second word of a greeting, or "LOCALHOST" when it has only one.
  static wxString DecodeRemoteName(wxString greeting);

  // The message text sent after DATA, up to and including the final
  // ".": header lines (To, From, Date, Subject, MIME), an empty line, the
  // body with CR LF line ends and dot-stuffing, CR LF, "." CR LF.
  wxString FormatMessage(EMailMessage* message);
  wxString FormatMessage(EMailMessage* message, time_t when);

  // Header helpers of FormatMessage. A header value never holds CR, LF or
  // another control character (each becomes a blank); text that is not
  // plain ASCII, contains "=?" or would make the line longer than 998
  // characters is written as RFC 2047 encoded words (UTF-8, base64) on
  // folded lines. `used` is the length of the line before the value.
  static wxString EncodeHeaderText(wxString text, size_t used);
  // "name" <address>, or encoded words and <address> for a name that is
  // not plain ASCII.
  static wxString FormatAddressHeader(wxString name, wxString address);
  // RFC 5322 date in the local time zone: "Tue, 05 Mar 2024 14:07:09 +0100".
  static wxString FormatDate(time_t when);
  // The body with every line end made CR LF and a "." doubled at the start
  // of each line.
  static wxString FormatBody(wxString body);
  // Safe for an envelope command and an angle-bracketed header address.
  static bool IsValidAddress(wxString address);

 private:
  // Sends a command line and reads its reply into m_lastReply; `code` is
  // the reply's code (-1 when none). False when the line was not sent.
  bool Command(const wxString& line, int* code, bool secret = false);
  bool Greet(bool heloFallback);

  static log4cxx::LoggerPtr logger;

  int m_result;
  bool m_connected;
  SMTPConnectorSettings m_account;
  SMTPConnectorSocket m_socket;
  wxString m_serverName;
  wxString m_ehloReply;
  wxString m_lastReply;
};

#endif
