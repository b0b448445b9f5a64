// The remote-sign processor of one engine: it owns the connector of the
// configured gateway dialect and drives one remote signature over several
// SignDocument calls, one step per call (see IRemoteSignProcessor):
// prepare the PDF for an external signature and hash it, have the trust
// service sign the hash, send or request a TAN, poll, fetch, and complete
// the PDF in place, with the service's validation data when it sends any.
//
// Between the steps the prepared PDF stays at the work path and the side
// file "<source>.pam" (CSignParams) beside the source; every step of one
// document must name the same source and work paths.
//
// It reads the configuration snapshot taken at Initialize and the engine's
// copy of the selected certificate (PrepareCall), never the core's
// replaceable objects. Failures of its own (no connector, an unknown step,
// a document that is no PDF, a cancelled or empty sign process) are
// written into the result descriptor with a text of RemoteSignMessages.
//
// Ownership: owned by its engine; owns its connector and cancel
// descriptor. Threads: the engine's calls must not overlap; Cancel from
// any thread.
#ifndef TOL_REMOTESIGN_REMOTESIGNPROCESSOR_H
#define TOL_REMOTESIGN_REMOTESIGNPROCESSOR_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <memory>

#include "engines/base/IRemoteSignProcessor.h"

class CRemoteSignInput;
class CRemoteSignLogin;
class CRemoteSignResult;

namespace Tollomar {
namespace Configuration {
class CConfiguration;
}
}  // namespace Tollomar

namespace ostrelapi {
namespace core {
class CDSSCertItemList;
}
}  // namespace ostrelapi

class CRemoteSignProcessor : public IRemoteSignProcessor {
 public:
  CRemoteSignProcessor();
  ~CRemoteSignProcessor() override;
  CRemoteSignProcessor(const CRemoteSignProcessor&) = delete;
  CRemoteSignProcessor& operator=(const CRemoteSignProcessor&) = delete;

  int Initialize(TollomarCore* core, TaskFileOpener openTaskFile) override;
  void PrepareCall(const CRemoteSignCertInfo* selected) override;
  void Cancel() override;
  IRemoteSignConnector* GetRemoteSignConnector() override { return m_connector.get(); }
  int SignDocument(const Tollomar::HeldFile& source, wxString workFile, CTaskDescriptor* task,
                   CRemoteSignTaskDescriptor* remoteTask, ostrelapi::core::CSignatureDescriptor* descriptor,
                   SignResultDescriptor* result, const ostrelapi::core::StopToken& stop) override;
  TollomarCore* GetCore() const { return m_core; }

  // The four steps; on the records SignDocument keeps.
  int SignDocumentRequest();
  int SignDocumentSendTAN();
  int SignDocumentGetSignature();
  int SignDocumentRequestTAN();

  // Prepares the source into the work path for the first certificate of
  // `result` and writes the side file: 1; 3 when the document API refuses
  // or the side file cannot be written; 6 without input, result or
  // signature provider.
  int PreparePDFDocument(CRemoteSignInput* input, CRemoteSignResult* result);
  // Puts the signature bytes of `result` into the prepared work file,
  // with the validation data of its signer certificate in the same
  // rewrite; a signer the preparation could not name must be the result's
  // signer certificate: 1; 3 when the side file cannot be read or the
  // document API refuses; 6 without input, result or signature provider.
  // The side file goes once it was read, unless a stop cut the completion
  // short (the next start completes it).
  int CompletePDFDocument(CRemoteSignInput* input, CRemoteSignResult* result);
  // Appends one validation-data item made from `info`; nothing when either
  // is null.
  void AppendCertInfoToDSSList(ostrelapi::core::CDSSCertItemList* list, CRemoteSignCertInfo* info);

  // True for names that stay on this machine: empty, "localhost", an
  // IPv4 loopback address, "::1".
  static bool IsLocalHost(const wxString& host);

 private:
  static log4cxx::LoggerPtr logger;

  // The login of this signature: the configured account, or the task's.
  void BuildLogin(CRemoteSignLogin* login) const;
  // An input with the request id and the task token.
  void StartInput(CRemoteSignInput* input, int action) const;
  // StartInput, and the process and session data of the earlier step.
  void ContinueInput(CRemoteSignInput* input, int action) const;
  // The connector's code and text into the result descriptor, and on
  // success the process id and mode; whether the call succeeded.
  bool Continued(int value, const CRemoteSignResult& result);
  // The step's outcome by the process state of a later step's reply.
  int ByState(CRemoteSignInput* input, CRemoteSignResult* result);
  // The task's sign settings into `input`, when the connector wants them
  // for `action` and the file reads.
  void AddSignSettings(CRemoteSignInput* input, int action) const;
  // The connector's code and text into the result descriptor.
  void TakeError(const CRemoteSignResult& result);
  // A failure of the processor's own: code and text into the result
  // descriptor; 6.
  int Refuse(int code, const wxString& text);
  // A work file path no own folder gives (`error` its errno): its code
  // and text into the result descriptor; 3.
  int RefuseWorkFile(int error);
  // Completes after a finished sign process; fetches the bytes first when
  // the state reply had none.
  int CompleteFinished(CRemoteSignInput* input, CRemoteSignResult* result);
  // The work file and its side file.
  void RemoveWorkFile() const;
  bool IsPdfForEmbeddedSignature() const;

  std::unique_ptr<IRemoteSignConnector> m_connector;
  TollomarCore* m_core = nullptr;
  TaskFileOpener m_openTaskFile;
  std::shared_ptr<const Tollomar::Configuration::CConfiguration> m_config;
  // Why there is no connector: the text for SignDocument; empty with one.
  wxString m_unusable;
  const CRemoteSignCertInfo* m_selected = nullptr;
  int m_cancelFd = -1;

  // The call in hand (borrowed).
  CTaskDescriptor* m_task = nullptr;
  CRemoteSignTaskDescriptor* m_remoteTask = nullptr;
  ostrelapi::core::CSignatureDescriptor* m_descriptor = nullptr;
  SignResultDescriptor* m_result = nullptr;
  // The engine's stop, lent by SignDocument for its call.
  const ostrelapi::core::StopToken* m_stop = &ostrelapi::core::StopToken::Never();
  // The document's own name (events, the gateway's document name), the
  // file its bytes are read from (the task's content, held for the call),
  // and the work file; the side file of a prepared signature lies beside
  // the work file.
  wxString m_source;
  Tollomar::HeldFile m_content;
  wxString m_work;
  wxString m_requestId;
};

#endif
