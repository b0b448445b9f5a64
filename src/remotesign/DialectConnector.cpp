/*
 * Keeps the state that outlives one exchange, namely the last error and the certificate list, and
 * turns an exchange's outcome into the 1 or 6 an operation returns. Conclude reads the last error
 * for its failure event, so the exchange must have recorded it beforehand.
 */
#include "remotesign/DialectConnector.h"

#include "config/entities/CConfiguration.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "core/CFMsg.h"
#include "core/TollomarCore.h"
#include "logging/ILogTarget.h"
#include "remotesign/IRemoteSignResponse.h"

CDialectConnector::~CDialectConnector() { DeleteCertificates(); }

int CDialectConnector::Initialize(TollomarCore* core) {
  CBaseRemoteSignConnector::Initialize(core);
  // A missing core or missing settings still yields 1; host, port and login then stay as they
  // were.
  if (core == nullptr) return 1;
  const auto config = core->GetConfigSnapshot();
  const CRemoteSignDescriptor* remote = config ? config->GetRemoteSignDescriptor() : nullptr;
  if (remote == nullptr) return 1;
  GetConfiguration()->SetHost(remote->GetHost());
  GetConfiguration()->SetPort(remote->GetPort());
  GetLogin()->SetUsername(remote->GetUser());
  GetLogin()->SetPassword(remote->GetPassword());
  return 1;
}

void CDialectConnector::clearError() {
  m_lastErrorCode = 0;
  m_lastErrorMessage.clear();
}

void CDialectConnector::SetLastError(int code, const wxString& message) {
  m_lastErrorCode = code;
  m_lastErrorMessage = message;
}

void CDialectConnector::DeleteCertificates() {
  if (m_certificates == nullptr) return;
  // The list holds untyped pointers, so its entries are deleted by their concrete type before the
  // list itself.
  Tollomar::RemoteSign::DeleteEntries<CRemoteSignCertInfo>(m_certificates);
  delete m_certificates;
  m_certificates = nullptr;
}

int CDialectConnector::Conclude(int exchanged, IRemoteSignResponse& reply, bool accepted, int module,
                                unsigned int wrongType, const wxString& typeWord, unsigned int failed,
                                const std::function<void()>& succeeded) {
  if (exchanged == 1 && reply.IsSuccess()) {
    if (accepted) {
      if (succeeded) succeeded();
      return 1;
    }
    // The last error is left unchanged here; only the event and the 6 report the unexpected type.
    Event(EVENT_ERROR, module, CFMsg(wrongType, typeWord));
    return 6;
  }
  Event(EVENT_ERROR, module, CFMsg(failed, m_lastErrorMessage, m_lastErrorCode));
  return 6;
}
