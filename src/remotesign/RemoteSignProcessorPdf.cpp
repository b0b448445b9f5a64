// The PDF around a remote signature: preparation with room for the
// signature, completion with the returned CMS and the service's
// validation data.
#include <cstring>
#include <memory>

#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/CDSSCertItem.h"
#include "ostrelapi/core/CRemoteSignCertificate.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CSignatureStatus.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/OutputTarget.h"
#include "remotesign/IRemoteSignConnector.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignMessages.h"
#include "remotesign/RemoteSignProcessor.h"
#include "remotesign/RemoteSignResult.h"
#include "remotesign/SignParams.h"
#include "util/FolderEntry.h"
#include "util/Logging.h"

using ostrelapi::core::CSignatureProvider;
using ostrelapi::core::CSignatureStatus;

namespace {

// Below this the document API's own default is used.
const unsigned int kMinReservedSize = 10240;

// The work file as the document API's target in its own folder, written
// and read only through that folder; empty when the path is refused.
ostrelapi::core::OutputTarget WorkTarget(const Tollomar::FolderEntry& entry) {
  // An entry that is not ok has no folder descriptor to use, so it must be tested before folder()
  // is called.
  if (!entry.ok()) return ostrelapi::core::OutputTarget();
  return ostrelapi::core::OutputTarget::InFolder(entry.folder().fd(), entry.name().str(), entry.path());
}

}  // namespace

// Relies on the members SignDocument sets, including the connector and the result descriptor.
// Nothing is written to the side file until the document API has succeeded.
int CRemoteSignProcessor::PreparePDFDocument(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CRemoteSignProcessor::PreparePDFDocument()");
  CSignatureProvider* provider = m_core != nullptr ? m_core->GetSignatureProvider() : nullptr;
  if (input == nullptr || result == nullptr || provider == nullptr || result->GetCertificates()->IsEmpty())
    return 6;
  CRemoteSignCertInfo* info = static_cast<CRemoteSignCertInfo*>(result->GetCertificates()->GetFirst()->GetData());
  std::unique_ptr<ostrelapi::core::CRemoteSignCertificate> certificate(info->buildRemoteSignCertificate());
  // A connector answer of 8000 is below 10240 and gives way to the API's default; 10240 or 20000
  // is kept as it is.
  unsigned int size = m_connector->GetReservedSignContentSize();
  if (size < kMinReservedSize) size = CSignatureProvider::GetDefReservedSignContentSize();
  unsigned int position = 0;
  // The document API reads the held content through its descriptor's name.
  const wxString content = m_content.NameText();
  // Checked before the work path is opened, so an unreadable source leaves the work file alone.
  if (content.empty()) {
    m_result->SetOstrelApiResult(ostrelapi::core::ErrorCode::SOURCE_NOT_READABLE);
    m_result->SetOstrelApiMessage(
        ostrelapi::core::DefaultErrorText(ostrelapi::core::ErrorCode::SOURCE_NOT_READABLE));
    return 3;
  }
  const Tollomar::FolderEntry work = Tollomar::FolderEntry::Of(m_work);
  if (!work.ok()) return RefuseWorkFile(work.error());
  // Fills in position, the place of the reserved room in the prepared PDF. The stop token lets a
  // service stop end the preparation.
  const CSignatureStatus status = provider->SignDocumentRemotePrepare(
      content, WorkTarget(work), m_descriptor, certificate.get(), size, &position, *m_stop);
  m_result->SetOstrelApiResult(status.getErrorCode());
  m_result->SetOstrelApiMessage(status.getErrorDescription());
  if (status.getErrorCode() != 0) return 3;
  // Completion happens in a later SignDocument call, so position and size must outlast this one.
  // They go to disk as a pair, because the signature bytes have to fit exactly the room made here.
  CSignParams params(position, size);
  if (!params.saveToFile(m_work + CSignParams::getFileExtension(), false)) return 3;
  m_core->LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE, m_source, CMsg(10467));
  return 1;
}

// Second half of PreparePDFDocument: loads the position and size saved there and has the signature
// bytes put into that room of the work file.
int CRemoteSignProcessor::CompletePDFDocument(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CRemoteSignProcessor::CompletePDFDocument()");
  CSignatureProvider* provider = m_core != nullptr ? m_core->GetSignatureProvider() : nullptr;
  if (input == nullptr || result == nullptr || provider == nullptr) return 6;
  CSignParams params;
  if (!params.loadFromFile(m_work + CSignParams::getFileExtension(), false)) return 3;

  // The service's validation data goes into the same rewrite as the
  // signature; its signer certificate is the one that must have signed
  // when the preparation could not name it.
  ostrelapi::core::CDSSCertItemList items;
  // Certificates the reply lacks are null and get skipped, so the list holds none to three items.
  if (result->IsAddDSSInformation()) {
    AppendCertInfoToDSSList(&items, result->GetSigncert());
    AppendCertInfoToDSSList(&items, result->GetSignerTSCertificate());
    AppendCertInfoToDSSList(&items, result->GetSignerOCSPCertificate());
  }
  // Stays null when the reply names no signer certificate. The object is owned here and lives
  // until the method returns, as the call below only borrows it.
  std::unique_ptr<ostrelapi::core::CRemoteSignCertificate> signer(
      result->GetSigncert() != nullptr ? result->GetSigncert()->buildRemoteSignCertificate() : nullptr);
  const Tollomar::FolderEntry work = Tollomar::FolderEntry::Of(m_work);
  // This return comes before the deletion at the end, so the side file stays.
  if (!work.ok()) return RefuseWorkFile(work.error());
  // Size and position come from the side file, not from the connector again, since they must match
  // the prepared PDF even if the connector would now answer differently. An empty list is passed
  // as null.
  const CSignatureStatus status = provider->SignDocumentRemoteComplete(
      WorkTarget(work), result->GetSigndata(), result->GetSigndataLen(), params.getPdfSignContentSize(),
      params.getPdfSignPosition(), signer.get(), items.IsEmpty() ? nullptr : &items, *m_stop);
  m_result->SetOstrelApiResult(status.getErrorCode());
  m_result->SetOstrelApiMessage(status.getErrorDescription());
  int value = 3;
  if (status.getErrorCode() == 0) {
    value = 1;
    m_core->LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE, m_source, CMsg(10468));
    // Validation data left out does not undo the success: the signature is complete, value stays
    // 1, and each omission becomes a warning of its own.
    for (const wxString& dropped : status.getDroppedValidationData())
      m_core->LogEvent(EVENT_WARNING, MODULE_SIGNATURE, m_source,
                       wxString::Format(RemoteSignMessages::Text(RemoteSignMessages::VALIDATION_DATA_DROPPED), dropped));
    // Claimed only for what the output holds, as for local signatures.
    if (status.hasLongTermValidationData())
      m_core->LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE, m_source, CMsg(10464));
    else if (!status.getLongTermValidationGap().empty())
      m_core->LogEvent(EVENT_INFO, MODULE_SIGNATURE, m_source,
                       wxString::Format(EngineMessages::Text(EngineMessages::LONG_TERM_INCOMPLETE),
                                        status.getLongTermValidationGap()));
  }
  // A completion the stop cut short is done again at the next start.
  if (status.getErrorCode() != ostrelapi::core::ErrorCode::STOPPED) params.deleteFile();
  return value;
}

// Shared by preparation and completion, which return its 3 directly. error must be the errno kept
// by the folder entry, as the global one may have changed since.
int CRemoteSignProcessor::RefuseWorkFile(int error) {
  m_result->SetOstrelApiResult(ostrelapi::core::ErrorCode::TARGET_NOT_WRITABLE);
  m_result->SetOstrelApiMessage(wxString::Format("The work file %s was refused: %s", m_work,
                                                 wxString::FromUTF8(std::strerror(error))));
  return 3;
}

// Called once for each certificate of the reply, so callers need not test for null. Each item
// joins a certificate with its own OCSP response and revocation list.
void CRemoteSignProcessor::AppendCertInfoToDSSList(ostrelapi::core::CDSSCertItemList* list,
                                                   CRemoteSignCertInfo* info) {
  TOL_TRACE_ENTER(logger, "CRemoteSignProcessor::AppendCertInfoToDSSList()");
  if (list == nullptr || info == nullptr) return;
  auto* item = new ostrelapi::core::CDSSCertItem();
  item->SetCertdata(info->GetCertdata(), info->GetCertdataLen());
  item->SetOCSPRespdata(info->GetOCSPRespdata(), info->GetOCSPRespdataLen());
  item->SetX509CRLdata(info->GetX509CRLdata(), info->GetX509CRLdataLen());
  // The item is handed to the list and not freed here.
  list->Append(item);
}
