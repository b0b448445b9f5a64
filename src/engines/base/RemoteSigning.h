// What an engine keeps for signing through a remote trust service: the
// remote-signing processor that each step of a remote signature is handed
// to, the copies of the core's remote certificate description and remote
// login taken at each Start, the start of the remote session, and the rule
// of the files a remote signature keeps between its steps: its work file
// "<name>.<tag>.processing" with the preparation record ".sigprep", the
// parameter record (CSignParams) and the waiting marker ".pending", all
// removed by name in the engine's WorkFolder.
//
// The road of a remote signature (CBaseEngine::SignRemote,
// BaseEngineRemote.cpp) stays with the engine, as it shares the local
// road's pieces (task settings, work directory, placement, results); each
// of its steps goes through Step.
//
// Ownership: the engine (CBaseEngine) holds one. It owns the processor
// (made by Initialize) and the copies; the core and the engine's
// WorkFolder are borrowed. Task and
// result records stay the caller's.
//
// Errors: nothing throws; an exception of the processor counts as a failed
// step. A step without a processor, or one that failed without a code, has
// the general failure (-500 "General error!").
//
// Threads: Initialize and TakeStartCopies run on the controlling thread
// while no road runs (the engine's Initialize and Start); the roads then
// read the processor and the copies without a lock. Step runs on a road
// thread (the processor takes one at a time: the engine's road lock).
// The session start has its own lock (any thread). WakeCalls from any
// thread, after the engine's stop flag is set: a step in progress has its
// gateway exchange cancelled at once.
#ifndef TOL_ENGINES_REMOTESIGNING_H
#define TOL_ENGINES_REMOTESIGNING_H

#include <log4cxx/logger.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "engines/base/IRemoteSignProcessor.h"
#include "ostrelapi/core/CSignatureStatus.h"
#include "util/HeldFile.h"

class CRemoteSignCertInfo;
class CRemoteSignLogin;
class CRemoteSignTaskDescriptor;
class CTaskDescriptor;
class IRemoteSignConnector;
class SignResultDescriptor;
class TollomarCore;
class WorkFolder;

namespace ostrelapi {
namespace core {
class CSignatureDescriptor;
class StopToken;
}  // namespace core
}  // namespace ostrelapi

class RemoteSigning {
 public:
  // `stop` (the engine's RoadStop) and `work` (its work folders) outlive
  // this object.
  RemoteSigning(const ostrelapi::core::StopToken& stop, const WorkFolder& work);
  ~RemoteSigning();
  RemoteSigning(const RemoteSigning&) = delete;
  RemoteSigning& operator=(const RemoteSigning&) = delete;

  // Makes the processor (CRemoteSignProcessorFactory) and initialises it
  // with `core`; a task's side files are read only through `openTaskFile`.
  // Without one (none made, or it threw) the steps fail; a WARNING says so.
  void Initialize(TollomarCore* core, IRemoteSignProcessor::TaskFileOpener openTaskFile);
  // Copies the core's remote certificate description and login (either
  // may be null), replacing the earlier copies.
  void TakeStartCopies(TollomarCore* core);
  // The copy of the remote certificate selected at Start; null without one.
  const CRemoteSignCertInfo* Certificate() const { return m_certInfo.get(); }
  // The processor's connector; null without processor or connector.
  IRemoteSignConnector* Connector() const;

  // The remote session runs from now on / ended.
  void SessionStarted();
  void SessionEnded();
  // When the remote session started; invalid when none runs.
  wxDateTime SessionStart() const;

  // One step of a remote signature, handed to the processor with the held
  // `source` and the work file `workFile`: the processor's status (code and
  // text from `result`). What a first step (`firstStep`) that failed left
  // goes (work file and its records: a new attempt starts from scratch). A
  // next step the road does not know becomes the general failure with no
  // next step. REQUIRES: task and result not null.
  ostrelapi::core::CSignatureStatus Step(const Tollomar::HeldFile& source, const wxString& workFile,
                                         CTaskDescriptor* task, CRemoteSignTaskDescriptor* remoteTask,
                                         ostrelapi::core::CSignatureDescriptor* descriptor,
                                         SignResultDescriptor* result, bool firstStep);
  // Wakes a step that waits for the gateway, so that it sees the stop.
  void WakeCalls();

  // The name of the task's work file, by the signature type the road set:
  // the document's for a signature inside it, else its signature file's.
  static wxString WorkFileName(CTaskDescriptor* task);
  // Before a first step: what an abandoned attempt left (the work file
  // and its preparation record), in `work`.
  static void ClearWork(const WorkFolder& work, const wxString& workFile);
  // Once the result is placed: the preparation record.
  static void RemovePreparation(const WorkFolder& work, const wxString& workFile);
  // The marker of a remote signature that waits for a later step:
  // "<work file>.pending", the record an engine keeps of it.
  static wxString WaitingMarkerOf(const wxString& workFile);
  // Removes what a remote signature keeps between its steps: its work
  // file with the preparation records, the parameter record and the
  // waiting marker (last), in `work`.
  static void RemoveRemoteWork(const WorkFolder& work, const wxString& workFile);

 private:
  // The processor's call, cancelled when the stop comes while it waits.
  ostrelapi::core::CSignatureStatus SignDocumentRemote(const Tollomar::HeldFile& source,
                                                       const wxString& workFile, CTaskDescriptor* task,
                                                       CRemoteSignTaskDescriptor* remoteTask,
                                                       ostrelapi::core::CSignatureDescriptor* descriptor,
                                                       SignResultDescriptor* result);

  static log4cxx::LoggerPtr logger;

  const ostrelapi::core::StopToken& m_stop;
  const WorkFolder& m_work;
  std::unique_ptr<IRemoteSignProcessor> m_processor;
  std::unique_ptr<CRemoteSignCertInfo> m_certInfo;
  std::unique_ptr<CRemoteSignLogin> m_login;
  mutable std::mutex m_startMutex;
  wxDateTime m_sessionStart;
  // A step's relay waits here for its end or the stop.
  std::mutex m_wakeMutex;
  std::condition_variable m_wake;
};

#endif
