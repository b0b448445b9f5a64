// What SMTPConnector needs to know about the mail account and the
// connection.
#ifndef TOL_LOGGING_SMTPCONNECTORSETTINGS_H
#define TOL_LOGGING_SMTPCONNECTORSETTINGS_H

#include <wx/string.h>

struct SMTPConnectorSettings {
  // Host name or address of the SMTP server, and its port (1 to 65535).
  wxString server;
  int port = 25;
  // Log on with AUTH LOGIN; the user name and password, in clear text.
  bool authentication = false;
  wxString user;
  wxString password;
  // The envelope sender and the From header.
  wxString senderMail;
  wxString senderName;
  // When the server offers STARTTLS the connector always uses it. Check
  // the server's certificate chain and name (false: accept any
  // certificate). The chain is checked against the system CA store, or
  // against the PEM file `caFile` when that is not empty.
  bool verifyServerCertificate = true;
  wxString caFile;
  // Limit of every wait: connecting, each reply, each write, the TLS
  // handshake.
  int timeoutMs = 15000;
  // When not -1: a descriptor (borrowed) that another thread makes
  // readable to end the dialogue at once; every wait then fails.
  int cancelFd = -1;
};

#endif
