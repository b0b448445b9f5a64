// The engine interface: every operation mode of the service signs through
// one engine, driven by the core (Initialize, Start, Pause, Resume, Stop),
// by the command interface and by the engine's own worker threads.
//
// Results are ints, named in EngineResult.h, 1 for success. Start(bool,
// wxString) returns 1 (session open), 2 (not initialised, or the
// configuration forbids the start), 3 (the device session could not be
// opened) or 6 (no certificate selected, or the engine's worker did not
// start).
// Nothing throws across this interface.
//
// Ownership: an engine is made by CEngineFactory and owned by the core,
// which calls Stop (joining the engine's workers) before it deletes it. The
// engine borrows the core, its configuration, signature provider and
// certificate; it owns its signing session, descriptors and threads.
//
// Threads: Start, Pause, Resume and Stop come from the core's caller (main
// or a connection thread), serialised by the core; Stop may also come from
// the engine's own worker through TollomarCore::Abort, and then only marks
// the engine stopped. Counters and status are read from any thread.
#ifndef TOL_ENGINES_ISIGNATUREENGINE_H
#define TOL_ENGINES_ISIGNATUREENGINE_H

#include <wx/datetime.h>
#include <wx/string.h>

#include "engines/base/EngineResult.h"

class TollomarCore;
class CTaskDescriptor;
class CRemoteSignTaskDescriptor;
class SignResultDescriptor;
class IRemoteSignConnector;

namespace ostrelapi {
namespace core {
class CSignatureDescriptor;
}
}  // namespace ostrelapi

class ISignatureEngine {
 public:
  virtual ~ISignatureEngine() {}

  // Binds the engine to the core (configuration, provider, descriptors).
  virtual int Initialize(TollomarCore* core) = 0;
  // The engine's own way to sign one named file.
  virtual int Sign(wxString file, SignResultDescriptor* result) = 0;
  // Picks the prepared descriptor for the task and signs with it.
  virtual int Sign(CTaskDescriptor* task, SignResultDescriptor* result) = 0;
  // The signing road of one document.
  virtual int Sign(CTaskDescriptor* task, ostrelapi::core::CSignatureDescriptor* descriptor,
                   SignResultDescriptor* result) = 0;
  // Zeroes the counters.
  virtual int Cleanup() = 0;
  virtual int Start() = 0;
  virtual int Start(bool pinGiven) = 0;
  // Opens the signing session; `pin` is used only when `pinGiven`.
  virtual int Start(bool pinGiven, wxString pin) = 0;
  virtual int Pause() = 0;
  // Closes the signing session; waits for the document in progress unless
  // called from the engine's own worker.
  virtual int Stop() = 0;
  virtual int Resume() = 0;
  // Display name (a catalogue text).
  virtual wxString GetName() = 0;
  // Whether the engine takes documents handed in from outside (NETWORK).
  virtual bool SupportsEnqueuing() = 0;
  // 4 constructed, 1 running, 2 paused, 3 stopped.
  virtual int GetStatus() = 0;
  virtual int GetTotalProcessed() = 0;
  virtual int GetTotalSuccess() = 0;
  virtual int GetTotalFailed() = 0;
  // Start of the open session (a copy), invalid when none is open. Any
  // thread.
  virtual wxDateTime GetSessionStart() = 0;
  virtual int SignRemote(CTaskDescriptor* task, CRemoteSignTaskDescriptor* remoteTask,
                         SignResultDescriptor* result) = 0;
  virtual int SignRemote(CTaskDescriptor* task, CRemoteSignTaskDescriptor* remoteTask,
                         ostrelapi::core::CSignatureDescriptor* descriptor, SignResultDescriptor* result) = 0;
  // Hook on the task's own copy of the descriptor right before signing.
  virtual void OnPrepareSignature(ostrelapi::core::CSignatureDescriptor* descriptor) = 0;
  // Hook after signing and checking, before the result is moved.
  virtual void OnFinishSignature() = 0;
  virtual bool IsUseRemoteSign() = 0;
  virtual bool IsRemoteSignSynchronRequest() = 0;
  virtual bool IsRemoteSignNeedsTANTransmition() = 0;
  // The remote-signing processor's connector, or null; borrowed.
  virtual IRemoteSignConnector* GetRemoteSignConnector() = 0;
  virtual TollomarCore* GetCore() = 0;
};

#endif
