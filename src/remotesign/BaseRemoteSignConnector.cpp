/*
 * Supplies the defaults that a gateway dialect inherits and overrides where it has something of
 * its own to do. The operations report success and the questions give fixed answers, without
 * contacting the gateway. Initialize, SetLogin and SetConfiguration fill the state that the
 * exchange in processRequest works with, so they belong before it.
 */
#include "remotesign/BaseRemoteSignConnector.h"

#include "core/CMsg.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CBaseRemoteSignConnector::logger = Tollomar::GetClassLogger("CBaseRemoteSignConnector");

CBaseRemoteSignConnector::CBaseRemoteSignConnector() {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::ctor");
}

CBaseRemoteSignConnector::~CBaseRemoteSignConnector() {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::dtor");
}

int CBaseRemoteSignConnector::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::Initialize");
  // Borrowed: the destructor does not delete it. A null core is accepted here, and Event then
  // drops its messages.
  m_core = core;
  return 1;
}

// The operations a dialect does not speak answer success without a request.

int CBaseRemoteSignConnector::Sign(CRemoteSignInput*, CRemoteSignResult*) {
  // Neither argument is touched, so after this 1 the result record still holds whatever the caller
  // had in it; the same goes for the other operations below.
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::Sign");
  return 1;
}

int CBaseRemoteSignConnector::SendTAN(CRemoteSignInput*, CRemoteSignResult*) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::SendTAN");
  return 1;
}

int CBaseRemoteSignConnector::RequestTAN(CRemoteSignInput*, CRemoteSignResult*) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::RequestTAN");
  return 1;
}

int CBaseRemoteSignConnector::GetProcessState(CRemoteSignInput*, CRemoteSignResult*) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::GetProcessState");
  return 1;
}

int CBaseRemoteSignConnector::GetSignedData(CRemoteSignInput*, CRemoteSignResult*) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::GetSignedData");
  return 1;
}

int CBaseRemoteSignConnector::TestLogin(CRemoteSignInput*, CRemoteSignResult*) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::TestLogin");
  return 1;
}

int CBaseRemoteSignConnector::GetCertificates(CRemoteSignInput*, CRemoteSignResult*) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::GetCertificates");
  return 1;
}

int CBaseRemoteSignConnector::GetSignCertificate(CRemoteSignInput*, CRemoteSignResult*) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::GetSignCertificate");
  return 1;
}

int CBaseRemoteSignConnector::CreateSignProcess(CRemoteSignInput*, CRemoteSignResult*) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::CreateSignProcess");
  return 1;
}

int CBaseRemoteSignConnector::UpdateSignProcess(CRemoteSignInput*, CRemoteSignResult*) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::UpdateSignProcess");
  return 1;
}

int CBaseRemoteSignConnector::GetVersion(CRemoteSignInput*, CRemoteSignResult*) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::GetVersion");
  return 1;
}

bool CBaseRemoteSignConnector::Needs2FaktorAuthentication(CRemoteSignInput*) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::Needs2FaktorAuthentication");
  return false;
}

// Dialects that do not override this share the one catalogue text.
wxString CBaseRemoteSignConnector::GetName() { return CMsg(12770); }

// Fills the connector's own record, the one GetLogin points to, so a pointer taken from GetLogin
// earlier stays valid.
void CBaseRemoteSignConnector::SetLogin(CRemoteSignLogin* login) { m_login.Copy(login); }

// The gateway host and port are read from this record at each exchange, so a change takes effect
// with the next one.
void CBaseRemoteSignConnector::SetConfiguration(CRemoteSignConfig* config) { m_config.Copy(config); }

bool CBaseRemoteSignConnector::NeedsCreateUpdateSignatureProcess() {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::NeedsCreateUpdateSignatureProcess");
  return false;
}

// The action is ignored: the answer is the same for each value.
bool CBaseRemoteSignConnector::NeedsSignSettings(int) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::NeedsSignSettings");
  return false;
}

uint32_t CBaseRemoteSignConnector::GetReservedSignContentSize() {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::GetReservedSignContentSize");
  return 0;
}

// The one question here that is answered with yes by default; a dialect without this step has to
// override it.
bool CBaseRemoteSignConnector::NeedsTANTransmition() {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::NeedsTANTransmition");
  return true;
}

bool CBaseRemoteSignConnector::CheckSignatureSigningTime() {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::CheckSignatureSigningTime");
  return false;
}
