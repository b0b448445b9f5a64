#include "remotesign/signme/SignMeRequest.h"

#include "remotesign/RemoteSignBytes.h"
#include "remotesign/RemoteSignLogin.h"
#include "util/Logging.h"

using Tollomar::RemoteSign::AssignBytes;

log4cxx::LoggerPtr CSignMeRequest::logger = Tollomar::GetClassLogger("CSignMeRequest");

CSignMeRequest::CSignMeRequest() {}

CSignMeRequest::~CSignMeRequest() { delete[] m_document; }

void CSignMeRequest::SetDocumentdata(unsigned char* data, int length) {
  AssignBytes(m_document, m_documentLen, data, length);
}

void CSignMeRequest::AssignLogin(CRemoteSignLogin* login) {
  if (login == nullptr) return;
  m_username = login->GetUsername();
  m_useremail = login->GetUseremail();
  if (login->HashPassword()) {
    m_passwordData = login->GetPassword();
  } else {
    m_passwordData = login->GetPasswordData();
    m_passwordSalt = login->GetPasswordSalt();
  }
}
