// What the remote signing road needs of the remote-signing processor: the
// step machine that drives one remote signature over several calls
// (prepare and hash, sign or send the TAN, poll, fetch, complete).
//
// One step per SignDocument call, chosen by the remote task's step: 0
// prepares the held `source` (the task's content: read from that
// descriptor, never by the document's name) into `workFile`, hashes it and
// requests the signature
// (writing the hash algorithm and hash text into the remote task); 1 sends
// the TAN; 2 polls and fetches; 3 asks for a new TAN. Returns 1 when the
// step succeeded, 6 when the task, remote task, descriptor or result is
// missing, when there is no connector or the step is unknown, another
// value when the step failed. Every step writes the gateway's error code
// and message into the result; a successful one also the process data and
// the next step (0 completed into the work file, 1 a TAN is needed, 2 not
// ready, 4 the TAN was rejected).
//
// Ownership: made by CRemoteSignProcessorFactory, owned by the engine (its
// RemoteSigning). The records passed stay with the caller.
// GetRemoteSignConnector lends the processor's connector (null before
// Initialize or without one).
//
// Every step reads the document and the work file with the engine's stop
// (`stop`, its RoadStop()): a stopped step fails with the code STOPPED and
// keeps what a later step needs (the work file and its records).
//
// Threads: one engine thread at a time; each step blocks it for its
// requests to the gateway. Cancel may come from any thread.
#ifndef TOL_ENGINES_IREMOTESIGNPROCESSOR_H
#define TOL_ENGINES_IREMOTESIGNPROCESSOR_H

#include <wx/string.h>

#include <functional>

#include "ostrelapi/core/StopToken.h"
#include "util/HeldFile.h"
#include "util/UniqueFd.h"

class TollomarCore;
class CTaskDescriptor;
class CRemoteSignTaskDescriptor;
class SignResultDescriptor;
class IRemoteSignConnector;
class CRemoteSignCertInfo;

namespace ostrelapi {
namespace core {
class CSignatureDescriptor;
}
}  // namespace ostrelapi

class IRemoteSignProcessor {
 public:
  virtual ~IRemoteSignProcessor() {}

  // Opens for reading a side file a task names (its settings file) as the
  // engine checks it: inside the trusted folders, never one of the
  // service's own files (OpenForReading). Not ok when it is missing or
  // refused.
  using TaskFileOpener = std::function<Tollomar::UniqueFd(const wxString& name)>;

  // Takes the core's configuration snapshot and creates and configures the
  // connector of its remote-signing settings (an ERROR event when there is
  // none); 1. A task's side files are read only through `openTaskFile`.
  virtual int Initialize(TollomarCore* core, TaskFileOpener openTaskFile) = 0;
  // Before a SignDocument call: lends the engine's copy of the selected
  // remote certificate (null: none) until the next PrepareCall, and clears
  // an earlier Cancel.
  virtual void PrepareCall(const CRemoteSignCertInfo* selected) = 0;
  // Ends the gateway exchange in progress at once, and every later one
  // until PrepareCall; the step then fails and leaves the document alone.
  // Any thread.
  virtual void Cancel() = 0;
  virtual IRemoteSignConnector* GetRemoteSignConnector() = 0;
  virtual int SignDocument(const Tollomar::HeldFile& source, wxString workFile, CTaskDescriptor* task,
                           CRemoteSignTaskDescriptor* remoteTask,
                           ostrelapi::core::CSignatureDescriptor* descriptor, SignResultDescriptor* result,
                           const ostrelapi::core::StopToken& stop) = 0;
};

#endif
