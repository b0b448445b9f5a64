/*
 * Holds a signer's login data, given either as a password or as ready-made password data with salt
 * and SMS PIN. Every constructor clears the texts through init before it stores what it was given,
 * and Copy does the same for an existing object.
 */
#include "remotesign/RemoteSignLogin.h"

#include "util/Logging.h"

// The category has no "C", unlike the class.
log4cxx::LoggerPtr CRemoteSignLogin::logger = Tollomar::GetClassLogger("RemoteSignLogin");

CRemoteSignLogin::CRemoteSignLogin() {
  TOL_TRACE_ENTER(logger, "CRemoteSignLogin::ctor()");
  init();
}

CRemoteSignLogin::CRemoteSignLogin(wxString username, wxString password) {
  TOL_TRACE_ENTER(logger, "CRemoteSignLogin::ctor()");
  init();
  m_username = username;
  m_password = password;
  computePasswordDataAndSalt();
}

// Takes the password data and salt exactly as passed and computes nothing; m_password and
// m_useremail stay empty.
CRemoteSignLogin::CRemoteSignLogin(wxString username, wxString passwordData, wxString passwordSalt,
                                   wxString smsPin) {
  TOL_TRACE_ENTER(logger, "CRemoteSignLogin::ctor()");
  init();
  m_username = username;
  m_passwordData = passwordData;
  m_passwordSalt = passwordSalt;
  m_smsPin = smsPin;
}

CRemoteSignLogin::CRemoteSignLogin(CRemoteSignLogin* source) {
  TOL_TRACE_ENTER(logger, "CRemoteSignLogin::copy-ctor()");
  init();
  // Assigns the whole object, so the e-mail address, which no constructor takes as an argument,
  // comes along too. A null source leaves the texts empty.
  if (source != nullptr) *this = *source;
}

CRemoteSignLogin::~CRemoteSignLogin() { TOL_TRACE_ENTER(logger, "CRemoteSignLogin::dtor()"); }

void CRemoteSignLogin::Copy(CRemoteSignLogin* source) {
  TOL_TRACE_ENTER(logger, "CRemoteSignLogin::copy()");
  // Clears first, so a null source empties the login instead of leaving the previous credentials
  // in place.
  init();
  if (source != nullptr && source != this) *this = *source;
}

// A new text member should be cleared here as well, since Copy with null relies on this list to
// remove old values.
void CRemoteSignLogin::init() {
  m_username.clear();
  m_useremail.clear();
  m_password.clear();
  m_passwordData.clear();
  m_passwordSalt.clear();
  m_smsPin.clear();
}

void CRemoteSignLogin::computePasswordDataAndSalt() {
  TOL_TRACE_ENTER(logger, "CRemoteSignLogin::computePasswordDataAndSalt()");
}
