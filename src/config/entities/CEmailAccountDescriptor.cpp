/*
 * Copies an account's settings and derives the authentication flag whenever the user or the
 * password changes.
 */
#include "config/entities/CEmailAccountDescriptor.h"

CEmailAccountDescriptor::CEmailAccountDescriptor() = default;

CEmailAccountDescriptor::CEmailAccountDescriptor(const CEmailAccountDescriptor* source) {
  if (source == nullptr) return;
  m_senderName = source->GetSenderName();
  m_senderMail = source->GetSenderMail();
  m_recipient = source->GetRecipient();
  m_replyto = source->GetReplyto();
  m_server = source->GetServer();
  m_user = source->GetUser();
  m_passwd = source->GetPasswd();
  m_port = source->GetPort();
  // Written straight to the field after user and password, so a value forced through
  // SetAuthentication survives the copy.
  m_authentication = source->IsAuthentication();
  m_digestSize = source->GetDigestSize();
  m_digestMode = source->GetDigestMode();
  m_digestEvents = source->IsDigestEvents();
}

CEmailAccountDescriptor::~CEmailAccountDescriptor() = default;

void CEmailAccountDescriptor::SetUser(wxString user) {
  m_user = user;
  // Both setters run the same test, so their order is free: a user alone gives false, and the
  // password added later gives true. An earlier SetAuthentication is overridden.
  m_authentication = !m_user.empty() && !m_passwd.empty();
}

void CEmailAccountDescriptor::SetPasswd(wxString password) {
  m_passwd = password;
  m_authentication = !m_user.empty() && !m_passwd.empty();
}
