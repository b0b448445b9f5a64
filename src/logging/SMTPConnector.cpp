/*
 * Sends one mail over SMTP, each step waiting for the server's answer to the one before. SendEmail
 * checks the addresses, connects, greets (with TLS when offered, and a logon when the account asks
 * for it), then sends sender, recipient and message. Command joins the three parts of an exchange:
 * SendMessage writes the line, ReadResponse reads the reply and DecodeResponse takes its code.
 * Both transport methods overwrite m_result, so a step sets its own reason after them, and success
 * is told by the return value. m_ehloReply carries the server's offers from Greet to the logon.
 */
#include "logging/SMTPConnector.h"

#include <wx/tokenzr.h>

#include <exception>
#include <string>

#include "logging/EMailMessage.h"
#include "logging/LogText.h"
#include "ostrelapi/core/Base64Coder.h"
#include "util/ExactInteger.h"
#include "util/Logging.h"

using Tollomar::ToLog;
using Tollomar::Logging::EscapeControls;
using Tollomar::Logging::Utf8;

log4cxx::LoggerPtr SMTPConnector::logger = Tollomar::GetClassLogger("SMTPConnector");

namespace {

// What the client sends names itself as, whatever the host's name.
const char* const kClientName = "localhost";

}  // namespace

SMTPConnector::SMTPConnector(const SMTPConnectorSettings& account)
    : m_result(RESULT_NONE), m_connected(false), m_account(account) {
  TOL_TRACE_ENTER(logger, "SMTPConnector::ctor");
  m_socket.SetCancelFd(account.cancelFd);
}

SMTPConnector::~SMTPConnector() { m_socket.Close(); }

bool SMTPConnector::SendEmail(EMailMessage* message) {
  TOL_TRACE_ENTER(logger, "SMTPConnector::SendEmail");
  if (message == nullptr) {
    LOG4CXX_ERROR(logger, "an invalid message was received");
    return false;
  }
  // The addresses are put into command lines as they are: a line break in one would end the
  // command and begin another. So they are checked before anything is sent.
  if (!IsValidAddress(m_account.senderMail) || !IsValidAddress(message->GetRecipientMail())) {
    LOG4CXX_ERROR(logger, "mail address refused: it holds a blank, a control character, '<' or '>'");
    m_result = RESULT_INVALID_ADDRESS;
    return false;
  }
  if (!Connect()) {
    LOG4CXX_DEBUG(logger, "connection failed");
    Disconnect();
    return false;
  }
  const bool hello =
      m_account.authentication ? SendHelloWithLogon(m_account.user, m_account.password) : SendHello();
  if (!hello) {
    LOG4CXX_DEBUG(logger, "SMTP handshake failed on helo command");
    return false;
  }
  if (!SendFrom()) {
    LOG4CXX_ERROR(logger, "SMTP handshake failed on From command");
    return false;
  }
  if (!SendRcpt(message)) {
    LOG4CXX_ERROR(logger, "SMTP handshake failed on Rcpt to command");
    return false;
  }
  if (!SendData()) {
    LOG4CXX_ERROR(logger, "SMTP handshake failed on Data to command");
    return false;
  }
  if (!SendEnvelop(message)) {
    LOG4CXX_ERROR(logger, "SMTP handshake while sending envelop");
    return false;
  }
  // The 250 after the message has already settled its acceptance, so a failed QUIT is only logged:
  // returning false could make a caller send the mail twice.
  if (!SendQuit()) LOG4CXX_ERROR(logger, "SMTP handshake while sending QUIT");
  return true;
}

bool SMTPConnector::Connect() {
  TOL_TRACE_ENTER(logger, "SMTPConnector::Connect");
  try {
    m_connected = false;
    std::string error;
    const SMTPConnectorSocket::Status status =
        m_socket.Connect(Utf8(m_account.server), m_account.port, m_account.timeoutMs, &error);
    if (status != SMTPConnectorSocket::kOk) {
      LOG4CXX_DEBUG(logger, "No connection was made in default timeout: " << error);
      m_result = RESULT_CONNECT_FAILED;
      return false;
    }
    LOG4CXX_DEBUG(logger, "raw tcp connection to mailserver established");
    m_connected = true;
    const wxString greeting = ReadResponse();
    // Empty after a timeout, a read error or a close; the reason ReadResponse left in m_result is
    // replaced, so that the caller sees a failed connection in each case.
    if (greeting.empty()) {
      LOG4CXX_DEBUG(logger, "unable to read response from server");
      m_result = RESULT_CONNECT_FAILED;
      return false;
    }
    if (DecodeResponse(greeting) != 220) {
      LOG4CXX_DEBUG(logger, "Connected server is not an SMTP server");
      m_result = RESULT_NOT_SMTP;
      return false;
    }
    m_serverName = DecodeRemoteName(greeting);
    LOG4CXX_DEBUG(logger, "Connection fully established");
    m_result = RESULT_OK;
    return true;
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger, "an unexpected error occurs while connecting smtp server: " << e.what());
    m_result = RESULT_CONNECT_FAILED;
    return false;
  }
}

// True says only that the line was sent, not that the server agreed. The code is -1 when nothing
// was sent or none could be read, so a comparison with an expected code fails. The line is passed
// without its line end, and secret keeps it out of the log.
bool SMTPConnector::Command(const wxString& line, int* code, bool secret) {
  *code = -1;
  if (!SendMessage(line + "\r\n", secret)) return false;
  m_lastReply = ReadResponse();
  *code = DecodeResponse(m_lastReply);
  return true;
}

// Leaves in m_ehloReply the offers that hold for the rest of the session, empty after HELO. The
// fallback is for sending without a logon: HELO returns no list of extensions, so a logon could
// not find AUTH there.
bool SMTPConnector::Greet(bool heloFallback) {
  int code;
  if (!Command(wxString("EHLO ") + kClientName, &code)) {
    LOG4CXX_ERROR(logger, "unable to send HELO message");
    return false;
  }
  // With the fallback allowed, only a permanent refusal leads to HELO: 502 does, while 421, or -1
  // for a missing reply, fails at the test below.
  if (code != 250 && heloFallback && code >= 500 && code <= 599) {
    // A server without the service extensions; it cannot offer STARTTLS.
    LOG4CXX_DEBUG(logger, "server does not know EHLO, trying HELO");
    if (!Command(wxString("HELO ") + kClientName, &code)) {
      LOG4CXX_ERROR(logger, "unable to send HELO message");
      return false;
    }
    if (code != 250) {
      LOG4CXX_ERROR(logger, "Server responds with an unexpected error code / permission error");
      return false;
    }
    LOG4CXX_DEBUG(logger, "HELO command succesful");
    m_ehloReply.clear();
    return true;
  }
  if (code != 250) {
    LOG4CXX_ERROR(logger, "Server responds with an unexpected error code / permission error");
    return false;
  }
  LOG4CXX_DEBUG(logger, "EHLO command succesful");
  m_ehloReply = m_lastReply;
  if (!IsStartTlsSupportedByServer(m_ehloReply)) return true;
  // Once TLS was offered, its failure ends the greeting; the session does not go on unencrypted.
  if (!StartTls()) return false;
  // What the server offered before TLS no longer counts (RFC 3207).
  m_ehloReply.clear();
  // The greeting is repeated because TLS starts the session afresh, and a server may offer AUTH
  // only now.
  if (!Command(wxString("EHLO ") + kClientName, &code)) {
    LOG4CXX_ERROR(logger, "unable to send HELO message");
    return false;
  }
  if (code != 250) {
    LOG4CXX_ERROR(logger, "Server responds with an unexpected error code / permission error");
    return false;
  }
  m_ehloReply = m_lastReply;
  return true;
}

bool SMTPConnector::SendHello() {
  TOL_TRACE_ENTER(logger, "SMTPConnector::SendHello");
  return Greet(true);
}

bool SMTPConnector::SendHelloWithLogon(wxString user, wxString password) {
  TOL_TRACE_ENTER(logger, "SMTPConnector::SendHelloWithLogon");
  if (!Greet(false)) return false;
  if (!IsLoginSupportedByServer(m_ehloReply)) {
    LOG4CXX_ERROR(logger, "Plaintext Authentication not supported");
    m_result = RESULT_NO_AUTH_LOGIN;
    return false;
  }
  LOG4CXX_DEBUG(logger, "Server supports Authentication");
  if (!m_socket.IsTls()) LOG4CXX_WARN(logger, "logging on to the mail server without TLS");
  return PerformAuthentication(user, password);
}

// The dialogue is AUTH LOGIN, 334, user name, 334, password, 235, with name and password each in
// Base64.
bool SMTPConnector::PerformAuthentication(wxString user, wxString password) {
  TOL_TRACE_ENTER(logger, "SMTPConnector::PerformAuthentication");
  // Stops at the first wrong answer: a server that is not in the logon
  // dialogue would take the name and password lines as commands.
  int code;
  bool ok = Command("AUTH LOGIN", &code) && code == 334 &&
            Command(ostrelapi::core::Base64Coder::encodeBase64(user), &code, true) && code == 334;
  if (ok) {
    ok = Command(ostrelapi::core::Base64Coder::encodeBase64(password), &code, true) && code == 235;
    // 535 means the credentials were refused. The result is set after Command, whose ReadResponse
    // put RESULT_OK there; when the password line could not be sent, code is -1 and the
    // transport's reason stays.
    if (code == 535) m_result = RESULT_AUTH_FAILED;
  }
  if (!ok) LOG4CXX_ERROR(logger, "Server responds with an unexpected error code / permission error");
  LOG4CXX_DEBUG(logger, "logon handshake finished");
  return ok;
}

bool SMTPConnector::StartTls() {
  TOL_TRACE_ENTER(logger, "SMTPConnector::StartTls");
  int code;
  if (!Command("STARTTLS", &code)) return false;
  // The handshake may begin only after the 220, since until then the server still speaks plain
  // SMTP.
  if (code != 220) {
    LOG4CXX_ERROR(logger, "Server offers STARTTLS but refuses it");
    m_result = RESULT_STARTTLS_REFUSED;
    return false;
  }
  std::string error;
  const SMTPConnectorSocket::Status status =
      m_socket.StartTls(Utf8(m_account.server), m_account.verifyServerCertificate, Utf8(m_account.caFile),
                        m_account.timeoutMs, &error);
  if (status != SMTPConnectorSocket::kOk) {
    LOG4CXX_ERROR(logger, "TLS with the mail server failed: " << error);
    m_connected = false;
    m_result = RESULT_TLS_FAILED;
    return false;
  }
  LOG4CXX_DEBUG(logger, "TLS established: " << m_socket.TlsDescription());
  return true;
}

namespace {

// The common tail of a command step: true for the expected code.
bool Expect(const log4cxx::LoggerPtr& logger, int code, int expected, const char* success) {
  if (code == expected) {
    LOG4CXX_DEBUG(logger, success);
    return true;
  }
  LOG4CXX_ERROR(logger, "Server responds with an unexpected error code / permission error");
  return false;
}

}  // namespace

bool SMTPConnector::SendFrom() {
  TOL_TRACE_ENTER(logger, "SMTPConnector::SendFrom");
  int code;
  if (!Command("MAIL FROM: <" + m_account.senderMail + ">", &code)) {
    LOG4CXX_ERROR(logger, "unable to send MAIL FROM message");
    return false;
  }
  return Expect(logger, code, 250, "MAIL FROM command succesful");
}

bool SMTPConnector::SendRcpt(EMailMessage* message) {
  TOL_TRACE_ENTER(logger, "SMTPConnector::SendRcpt");
  int code;
  if (!Command("RCPT TO:<" + message->GetRecipientMail() + ">", &code)) {
    LOG4CXX_ERROR(logger, "unable to send RCPT TO message");
    return false;
  }
  // Set after Command, which overwrites m_result, and left alone by Expect, so a 550 reaches the
  // caller as a refused recipient.
  if (code == 550) m_result = RESULT_RECIPIENT_REFUSED;
  return Expect(logger, code, 250, "RCPT TO command succesful");
}

bool SMTPConnector::SendData() {
  TOL_TRACE_ENTER(logger, "SMTPConnector::SendData");
  int code;
  if (!Command("DATA", &code)) {
    LOG4CXX_ERROR(logger, "unable to send DATA message");
    return false;
  }
  // 354 asks for the message. From then on the server takes what comes as mail text, not as
  // commands, so SendEnvelop must follow directly.
  return Expect(logger, code, 354, "DATA command succesful");
}

// Does not go through Command, which would add a line end. The text from FormatMessage must itself
// close with the line holding a single dot, or the server keeps waiting for more and sends no
// reply.
bool SMTPConnector::SendEnvelop(EMailMessage* message) {
  TOL_TRACE_ENTER(logger, "SMTPConnector::SendEnvelop");
  if (!SendMessage(FormatMessage(message))) {
    LOG4CXX_ERROR(logger, "unable to send the actual message");
    return false;
  }
  return Expect(logger, DecodeResponse(ReadResponse()), 250, "Envelope succesful sent");
}

bool SMTPConnector::SendQuit() {
  TOL_TRACE_ENTER(logger, "SMTPConnector::SendQuit");
  if (!SendMessage("QUIT\r\n")) {
    LOG4CXX_ERROR(logger, "unable to send QUIT message");
    return false;
  }
  // A close gives an empty reply with RESULT_OK; a timeout or a read error is empty too but sets
  // another result, so it falls through to Expect as -1 and fails.
  const wxString reply = ReadResponse();
  // A server that just closes the connection has taken the QUIT too.
  if (reply.empty() && m_result == RESULT_OK) {
    LOG4CXX_DEBUG(logger, "QUIT command succesful");
    return true;
  }
  return Expect(logger, DecodeResponse(reply), 221, "QUIT command succesful");
}

// m_result is changed only when closing throws, so the reason a failed Connect left there
// survives. The value returned is false either way.
bool SMTPConnector::Disconnect() {
  TOL_TRACE_ENTER(logger, "SMTPConnector::Disconnect");
  try {
    m_socket.Close();
  } catch (const std::exception&) {
    LOG4CXX_ERROR(logger, "unexpected error while closing Socket connection");
    m_result = RESULT_CLOSE_FAILED;
  }
  m_connected = false;
  return false;
}

bool SMTPConnector::SendMessage(wxString text, bool secret) {
  if (secret)
    LOG4CXX_DEBUG(logger, "SMTP-Client: (logon data, not logged)");
  else
    LOG4CXX_DEBUG(logger, "SMTP-Client: " << ToLog(EscapeControls(text)));
  if (!m_socket.IsConnected()) {
    m_result = RESULT_NOT_CONNECTED;
    return false;
  }
  try {
    const std::string bytes = Utf8(text);
    LOG4CXX_DEBUG(logger, "message length=" << bytes.size());
    m_result = RESULT_OK;
    size_t written = 0;
    const SMTPConnectorSocket::Status status =
        m_socket.Write(bytes.data(), bytes.size(), m_account.timeoutMs, &written);
    // After a timeout or an error part of the text may already be with the server, so the dialogue
    // cannot be resumed with another command.
    if (status == SMTPConnectorSocket::kTimeout) {
      LOG4CXX_DEBUG(logger, "connection timed out while waiting for write permission");
      m_result = RESULT_TIMEOUT;
      return false;
    }
    if (status != SMTPConnectorSocket::kOk) {
      LOG4CXX_ERROR(logger, "Transmit error occured, " << bytes.size() << " bytes to transmit but only "
                                                       << written << " bytes sent");
      m_result = RESULT_WRITE_ERROR;
      return false;
    }
    LOG4CXX_DEBUG(logger, "Total transmitted = " << written << " bytes.");
    return true;
  } catch (const std::exception&) {
    LOG4CXX_ERROR(logger, "a fatal error occured while sending data");
    m_result = RESULT_WRITE_ERROR;
    return false;
  }
}

wxString SMTPConnector::ReadResponse() {
  wxString reply;
  if (!m_socket.IsConnected()) {
    m_result = RESULT_NOT_CONNECTED;
  } else {
    LOG4CXX_DEBUG(logger, "reading server response");
    std::string bytes;
    switch (m_socket.ReadReply(&bytes, m_account.timeoutMs)) {
      case SMTPConnectorSocket::kOk:
        // ISO 8859-1 gives a character for each byte, so a reply with bytes that are not valid
        // UTF-8 is not lost in the conversion.
        reply = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
        m_result = RESULT_OK;
        break;
      case SMTPConnectorSocket::kClosed:
        LOG4CXX_DEBUG(logger, "server closed the connection");
        m_result = RESULT_OK;
        break;
      case SMTPConnectorSocket::kTimeout:
        LOG4CXX_DEBUG(logger, "socket not ready for read operation within timeout");
        m_result = RESULT_TIMEOUT;
        break;
      case SMTPConnectorSocket::kNotConnected:
        m_result = RESULT_NOT_CONNECTED;
        break;
      case SMTPConnectorSocket::kError:
        LOG4CXX_DEBUG(logger, "an error occured while reading from socket");
        m_result = RESULT_READ_ERROR;
        break;
    }
  }
  LOG4CXX_INFO(logger, "SMTP-Server: " << ToLog(EscapeControls(reply)));
  return reply;
}

// "250-SIZE" gives 250, "25" and "2x0" give -1. Of a reply of several lines only the first line's
// code is read.
int SMTPConnector::DecodeResponse(wxString reply) {
  unsigned long long code = 0;
  if (reply.length() < 3 || !Tollomar::ParseDigits(std::string(reply.Left(3).utf8_str()), 10, 999, &code))
    return -1;
  return static_cast<int>(code);
}

// Both words have to stand on one line: "250-AUTH PLAIN LOGIN" will do, as will "250-AUTH=LOGIN";
// "250-AUTH PLAIN" will not.
bool SMTPConnector::IsLoginSupportedByServer(wxString reply) {
  wxStringTokenizer lines(reply, "\n");
  while (lines.HasMoreTokens()) {
    const wxString line = lines.GetNextToken().Upper();
    if (line.Contains("AUTH") && line.Contains("LOGIN")) return true;
  }
  return false;
}

// Splitting at "\n" leaves the "\r" on the line: "250-STARTTLS\r" becomes "STARTTLS\r" after
// Mid(4) and "STARTTLS" after trimming. "250-XSTARTTLS" does not match, as the whole first word is
// compared.
bool SMTPConnector::IsStartTlsSupportedByServer(wxString reply) {
  wxStringTokenizer lines(reply, "\n");
  while (lines.HasMoreTokens()) {
    wxString line = lines.GetNextToken();
    if (line.length() < 4 || DecodeResponse(line) != 250) continue;
    // The keyword is the first word after the code and its separator.
    line = line.Mid(4).Trim(true).Trim(false).Upper();
    if (line == "STARTTLS" || line.StartsWith("STARTTLS ")) return true;
  }
  return false;
}

// Takes the second word: "220-mailhost ESMTP" becomes "220 mailhost ESMTP" and gives "mailhost";
// with the hyphen left in, "ESMTP" would be taken. A greeting of a single word gives "LOCALHOST".
wxString SMTPConnector::DecodeRemoteName(wxString greeting) {
  // The code of a multi-line greeting ends in "-" instead of a blank.
  if (greeting.length() > 3 && greeting[3] == '-') greeting[3] = ' ';
  wxStringTokenizer words(greeting, " \n\r\t");
  if (words.CountTokens() < 2) return "LOCALHOST";
  words.GetNextToken();
  return words.GetNextToken();
}
