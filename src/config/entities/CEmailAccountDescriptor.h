// The SMTP account of the e-mail event targets. The authentication flag is
// kept true exactly when user and password are both non-empty by SetUser and
// SetPasswd; SetAuthentication sets it directly. The password is held in
// clear text; never log it. No lock.
#ifndef TOL_CONFIG_ENTITIES_CEMAILACCOUNTDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CEMAILACCOUNTDESCRIPTOR_H

#include <wx/string.h>

class CEmailAccountDescriptor {
 public:
  CEmailAccountDescriptor();
  // A copy of *source, the authentication flag copied as it stands; null
  // gives the defaults.
  explicit CEmailAccountDescriptor(const CEmailAccountDescriptor* source);
  virtual ~CEmailAccountDescriptor();

  wxString GetSenderName() const { return m_senderName; }
  void SetSenderName(wxString name) { m_senderName = name; }
  wxString GetSenderMail() const { return m_senderMail; }
  void SetSenderMail(wxString address) { m_senderMail = address; }
  wxString GetRecipient() const { return m_recipient; }
  void SetRecipient(wxString address) { m_recipient = address; }
  wxString GetReplyto() const { return m_replyto; }
  void SetReplyto(wxString address) { m_replyto = address; }
  wxString GetServer() const { return m_server; }
  void SetServer(wxString server) { m_server = server; }
  wxString GetUser() const { return m_user; }
  void SetUser(wxString user);
  wxString GetPasswd() const { return m_passwd; }
  void SetPasswd(wxString password);
  int GetPort() const { return m_port; }
  void SetServerPort(int port) { m_port = port; }
  bool IsAuthentication() const { return m_authentication; }
  void SetAuthentication(bool authentication) { m_authentication = authentication; }
  // Held and copied only.
  int GetDigestSize() const { return m_digestSize; }
  void SetDigestSize(int size) { m_digestSize = size; }
  int GetDigestMode() const { return m_digestMode; }
  void SetDigestMode(int mode) { m_digestMode = mode; }
  bool IsDigestEvents() const { return m_digestEvents; }
  void SetDigestEvents(bool digest) { m_digestEvents = digest; }

 private:
  wxString m_senderName;
  wxString m_senderMail;
  wxString m_recipient;
  wxString m_replyto;
  wxString m_server;
  wxString m_user;
  wxString m_passwd;
  int m_port = 25;
  bool m_authentication = false;
  int m_digestSize = 10;
  int m_digestMode = 1;
  bool m_digestEvents = true;
};

#endif
