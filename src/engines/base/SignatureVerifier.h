// The check of a new signature in its work file, before the result leaves
// the work directory: Check chooses one of five checks by the kind of
// signature the road's descriptor describes (embedded, time-stamp
// response, TIFF, digest, detached) and reports its course as events of
// the verification module. The work file is opened once, without following
// a link, and checked from that descriptor together with the content the
// road holds for the task's document.
//
// Ownership: the engine (CBaseEngine) holds one verifier. It borrows the
// document API and the signature modes (from the engine's configuration
// snapshot), which the engine sets and which outlive every check. Tasks and
// descriptors stay the caller's.
//
// Results: true when the signature is accepted. `out` may be null; the
// detached and time-stamp checks set it to true at their start, the
// embedded and TIFF checks to false, and the embedded check, after
// reporting the signatures of a result that is not valid, to whether
// exactly one of them failed; the digest check leaves it alone. A work file
// that is missing or not a regular file fails the check (ERROR event).
//
// Errors: nothing throws; an exception of the document API counts as a
// failed check. A check that the engine's stop cut short returns false
// without an event: no verdict, the road ends as stopped.
//
// Threads: the checks run on road threads, several at once when the
// engine allows parallel roads; they only read the verifier's state.
// SetDocumentApi and SetSignatureModes come before any road (Initialize,
// test seams).
#ifndef TOL_ENGINES_SIGNATUREVERIFIER_H
#define TOL_ENGINES_SIGNATUREVERIFIER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <functional>

#include "util/HeldFile.h"

class CDocumentApi;
class CSignatureModeDescriptor;
class CTaskDescriptor;
class IRemoteSignConnector;

namespace ostrelapi {
namespace core {
class CSignatureDescriptor;
class StopToken;
}  // namespace core
}  // namespace ostrelapi

class SignatureVerifier {
 public:
  // Raises an event as the engine does (through its core, muted with the
  // engine's muted threads).
  using EventSink =
      std::function<void(int severity, int module, const wxString& file, const wxString& message)>;
  // The engine's remote-signing connector, asked at each detached check:
  // when it checks the signing time, so does the verification. May return
  // null.
  using ConnectorSource = std::function<IRemoteSignConnector*()>;

  // `stop` (the engine's RoadStop) outlives the verifier.
  SignatureVerifier(EventSink event, ConnectorSource connector, const ostrelapi::core::StopToken& stop);
  SignatureVerifier(const SignatureVerifier&) = delete;
  SignatureVerifier& operator=(const SignatureVerifier&) = delete;

  // Borrowed; null only before the engine made its API.
  void SetDocumentApi(CDocumentApi* api) { m_api = api; }
  // Borrowed; null checks every signature of the file.
  void SetSignatureModes(const CSignatureModeDescriptor* modes) { m_modes = modes; }

  // The check for the work file at `file`, held as `work` (opened in its
  // held work folder; not ok when it could not be), chosen by `descriptor`
  // (the road's copy). REQUIRES: descriptor and task not null.
  bool Check(ostrelapi::core::CSignatureDescriptor* descriptor, CTaskDescriptor* task, const wxString& file,
             const Tollomar::HeldFile& work, bool* out);

  // The five checks of the work file `file` held as `work`.
  bool CheckEmbeddedSignature(CTaskDescriptor* task, const wxString& file, const Tollomar::HeldFile& work,
                              bool* out);
  bool CheckTSR(CTaskDescriptor* task, const wxString& file, const Tollomar::HeldFile& work, bool* out);
  bool CheckTiffSignature(CTaskDescriptor* task, const wxString& file, const Tollomar::HeldFile& work,
                          bool* out);
  bool CheckDigestSignature(CTaskDescriptor* task, const wxString& file, const Tollomar::HeldFile& work,
                            bool* out);
  bool CheckDetachedSignature(CTaskDescriptor* task, const wxString& file, const Tollomar::HeldFile& work,
                              bool* out);

 private:
  int VerificationObject() const;
  bool CheckOnlyLastSignature() const;
  // The detached and time-stamp checks: the document with its separate
  // signature file.
  bool CheckSeparateFile(CTaskDescriptor* task, const wxString& file, const Tollomar::HeldFile& work,
                         bool* out, int object);

  static log4cxx::LoggerPtr logger;

  EventSink m_event;
  ConnectorSource m_connector;
  const ostrelapi::core::StopToken& m_stop;
  CDocumentApi* m_api = nullptr;
  const CSignatureModeDescriptor* m_modes = nullptr;
};

#endif
