/*
 * Takes the user's identity and password material for a request from a login object; the other
 * values arrive through setters.
 */
#include "remotesign/signme/SignMeRequest.h"

#include "remotesign/RemoteSignLogin.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CSignMeRequest::logger = Tollomar::GetClassLogger("CSignMeRequest");

CSignMeRequest::CSignMeRequest() {}

CSignMeRequest::~CSignMeRequest() {}

void CSignMeRequest::AssignLogin(CRemoteSignLogin* login) {
  if (login == nullptr) return;
  // Name and e-mail are replaced before the password branch, so both kinds of login deliver them.
  m_username = login->GetUsername();
  m_useremail = login->GetUseremail();
  if (login->HashPassword()) {
    m_passwordData = login->GetPassword();
  } else {
    m_passwordData = login->GetPasswordData();
    m_passwordSalt = login->GetPasswordSalt();
  }
}
