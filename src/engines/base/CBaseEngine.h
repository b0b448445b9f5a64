// The base of every engine: the link to the core and its configuration,
// the signing session, the engine status and counters, the session limit,
// the seven prepared signature descriptors (held PreparedDescriptors), and
// the signing roads of one document: local (Sign) and remote (SignRemote,
// its processor held in RemoteSigning), each with its work file (made,
// placed from and removed in the held WorkFolder), the task's own
// settings, the verification of the new signature (held
// SignatureVerifier) and the transfer of the result to its destination.
//
// A concrete engine derives from it, supplies Sign(wxString, ...), GetName
// and SupportsEnqueuing, and calls the base's Initialize, Cleanup, Start,
// Pause, Stop and Resume from its own (and `using CBaseEngine::Sign;`, so
// that its Sign(wxString, ...) does not hide the roads). It is plugged into
// CEngineFactory with a CEngineFactory::Registration in its source file.
// Its workers may wait with SleepSeconds, which a Stop cuts short.
//
// Ownership: the core is borrowed; the configuration snapshot taken by
// Initialize is held until the engine is deleted. The engine owns its
// signing session, its copy of the core's certificate (taken at each
// Start), its PreparedDescriptors, its CDocumentApi, the SignatureVerifier
// that borrows it, its RemoteSigning (the remote-signing processor and
// the copies of the core's remote certificate description and remote
// login) and its WorkFolder (the work directories, held open from their
// choice on, with the claim and lock on them). Task and result records stay the caller's.
//
// Results (named in EngineResult.h): engine operations return 1 for
// success; the roads return the values of their outcome tables (1 signed, 2 no descriptor, 3 card or
// verification failure, 4 fatal API error, 5 not running or API error,
// 6 transfer failed, 20 not signed by configuration) and write the signing
// result into the result record. A road that ends with anything but 1 or
// 20 leaves its cause in the record: a non-zero code and its text (the
// document API's, or the road's own: not running, not placed and why, the
// document changed); with 20 the text says it was left by configuration.
// Nothing throws out of an engine: every document-API call is guarded, and
// an exception counts as a failure.
//
// Threads: a road signs one document at a time; other callers wait for it,
// unless the engine allows parallel roads (SetParallelRoads: a signing key
// that several threads may use at once), when roads run side by side.
// Start and Stop are serialised with each other and with the roads: Stop
// waits for the documents in progress, except when it comes from a
// thread inside a road (through TollomarCore::Abort), which only marks
// the engine stopped (the session is closed when the last road returns). Stop is
// idempotent. Pause and Resume only set the status. Status and counters
// are atomics and may be read from any thread. Waits inside the roads end
// within a second of a Stop, and so does the document in progress: every
// long loop over its bytes (hashing, signing, checking, copying, in the
// roads and in the engines' steps around them) takes RoadStop() and ends at
// its next chunk; the road then ends with the cause STOPPED (EndStopped:
// no event, no count, nothing placed) and the engine leaves the document
// as it was for the next start.
//
// What the road, worker and connection threads may touch:
// - Set by Initialize and Start before any road or worker runs, unchanged
//   until Stop has waited for them, read without a lock: the core, the
//   configuration snapshot, the provider, the copy of the certificate,
//   RemoteSigning's processor and copies, the S/MIME mode, the
//   session limit, the prepared descriptors (a road works on its own
//   copy, taken under their lock: PreparedDescriptors::RoadCopy) and the
//   placement trees.
// - Under their own locks: the session pointer and RemoteSigning's
//   session start (GetSessionStart hands out a copy), the trusted
//   folders, the work folders (WorkFolder; GetWorkDirectory gives a copy), the
//   muted threads, the documents registered by the roads (Documents()).
// - Atomics: status, counters, stop request, roads in progress.
// - Connection threads reach an engine only through the core, and only
//   once its Initialize and Start succeeded.
// A wxString that several threads share is only copied, never converted
// in place: fn_str, mb_str, utf8_str, ToLog, writing it to a stream, or a
// wx file function given it by reference all write the narrow form that
// wx caches inside the string (PathBytes only reads it). A thread converts
// its own copy, or uses a narrow copy made before the threads start. Derived
// engines keep their own members (roots, spool folders) to the same rules.
#ifndef TOL_ENGINES_CBASEENGINE_H
#define TOL_ENGINES_CBASEENGINE_H

#include <log4cxx/logger.h>
#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/stopwatch.h>
#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "config/entities/CSignatureSessionConstraint.h"
#include "engines/base/ISignatureEngine.h"
#include "engines/base/PreparedDescriptors.h"
#include "engines/base/RemoteSigning.h"
#include "engines/base/WorkFolder.h"
#include "engines/base/common/OpenedDocument.h"
#include "ostrelapi/core/CSignatureDescriptor.h"
#include "ostrelapi/core/CSignatureStatus.h"
#include "ostrelapi/core/StopToken.h"
#include "util/HeldFile.h"
#include "util/TreeFolder.h"
#include "util/UniqueFd.h"

class CDocumentApi;
class CRemoteSignCertInfo;
class CSignatureModeDescriptor;
class SignatureVerifier;
class TaskDocumentDescriptor;

namespace Tollomar {
class OwnEntries;
class PlacementLedger;
namespace Configuration {
class CConfiguration;
}  // namespace Configuration
}  // namespace Tollomar

namespace ostrelapi {
namespace core {
class CCertRaw;
class CSignSession;
class CSignatureProvider;
}  // namespace core
}  // namespace ostrelapi

class CBaseEngine : public ISignatureEngine {
 public:
  // Engine status (GetStatus).
  enum Status { STATUS_RUNNING = 1, STATUS_PAUSED = 2, STATUS_STOPPED = 3, STATUS_CONSTRUCTED = 4 };
  // Session-constraint modes.
  enum ConstraintMode {
    LIMIT_NONE = CSignatureSessionConstraint::kNone,
    LIMIT_DOCUMENT_COUNT = CSignatureSessionConstraint::kDocumentCount,
    LIMIT_TIMESPAN = CSignatureSessionConstraint::kTimespan
  };

  CBaseEngine();
  // Drops the provider, deletes the processor, and closes a session that
  // is still open (the core normally calls Stop first).
  ~CBaseEngine() override;
  CBaseEngine(const CBaseEngine&) = delete;
  CBaseEngine& operator=(const CBaseEngine&) = delete;

  // --- ISignatureEngine -------------------------------------------------
  // Takes the core, its configuration snapshot and provider, prepares the
  // descriptors and, with remote signing, makes the processor. 1.
  int Initialize(TollomarCore* core) override;
  // Chooses the prepared descriptor by signature type and file type.
  // REQUIRES: task and result not null.
  int Sign(CTaskDescriptor* task, SignResultDescriptor* result) override;
  // The local signing road. `descriptor` is one of the prepared ones or
  // null. REQUIRES: task and result not null.
  int Sign(CTaskDescriptor* task, ostrelapi::core::CSignatureDescriptor* descriptor,
           SignResultDescriptor* result) override;
  using ISignatureEngine::Sign;
  // Zeroes the counters; 1.
  int Cleanup() override;
  int Start() override;
  int Start(bool pinGiven) override;
  // Opens the signing session: 1 open, 2 not initialised, a start the
  // configuration forbids, or a system that gives open files no names
  // (HeldFile::NamesAvailable, told in an ERROR event), 3 the device
  // session could not be opened, 6 no certificate. With any other result
  // than 1 the status is 3.
  int Start(bool pinGiven, wxString pin) override;
  int Pause() override;
  // Closes the session; status 3; 1.
  int Stop() override;
  int Resume() override;
  int GetStatus() override { return m_status; }
  int GetTotalProcessed() override { return m_processed; }
  int GetTotalSuccess() override { return m_processed - m_failed; }
  int GetTotalFailed() override { return m_failed; }
  // See ISignatureEngine.
  wxDateTime GetSessionStart() override;
  int SignRemote(CTaskDescriptor* task, CRemoteSignTaskDescriptor* remoteTask,
                 SignResultDescriptor* result) override;
  // The remote signing road: one step per call. `remoteTask` may be null
  // (step 0). REQUIRES: task and result not null.
  int SignRemote(CTaskDescriptor* task, CRemoteSignTaskDescriptor* remoteTask,
                 ostrelapi::core::CSignatureDescriptor* descriptor, SignResultDescriptor* result) override;
  void OnPrepareSignature(ostrelapi::core::CSignatureDescriptor* descriptor) override;
  void OnFinishSignature() override;
  bool IsUseRemoteSign() override;
  bool IsRemoteSignSynchronRequest() override;
  bool IsRemoteSignNeedsTANTransmition() override;
  IRemoteSignConnector* GetRemoteSignConnector() override;
  TollomarCore* GetCore() override { return m_core; }

  // The stop of every long loop over a document's bytes: stopped from a
  // Stop (from any thread, the engine's own roads included) to the next
  // Start. Any thread.
  const ostrelapi::core::StopToken& RoadStop() const { return m_roadStop; }
  // Whether a road ended because RoadStop() cut it short: its cause is
  // STOPPED, nothing of it was placed, and the document is as it was.
  static bool EndedByStop(const SignResultDescriptor& result);
  // The end of a road (or of a step before it) that the stop cut short:
  // the cause STOPPED, no event and no count; 5.
  static int EndStopped(SignResultDescriptor* result);

  // --- Session --------------------------------------------------------------
  // Provider := the core's; true when there is one.
  bool InitSigprovider();
  // Drops the provider (not deleted); 1.
  int ReleaseSigprovider();
  // Takes the core's session limit and announces it.
  void PrepareSessionConstraints();
  // Whether the limit still allows a document.
  bool CheckSessionConstraints();
  int GetSMIMEMode() const { return m_descriptors->SmimeMode(); }
  bool isDocumentRequired(CTaskDescriptor* task);

  // --- Descriptors ----------------------------------------------------------
  // The seven descriptors and the S/MIME mode, filled by Initialize from
  // the configuration.
  PreparedDescriptors& Descriptors() { return *m_descriptors; }
  // Digest descriptor: raw PKCS#1 signature, no time stamp.
  void SetDigestPKCS1() { m_descriptors->SetDigestPKCS1(); }

  // --- Pieces of the roads ----------------------------------------------------
  // One guarded signing or time-stamp call over the held `source`; a time
  // stamp only goes to TimestampDocument. An exception leaves the general
  // failure.
  ostrelapi::core::CSignatureStatus SignDocument(const Tollomar::HeldFile& source, wxString target,
                                                 ostrelapi::core::CSignatureDescriptor* descriptor,
                                                 ostrelapi::core::CCertRaw* certificate,
                                                 ostrelapi::core::CSignSession* session);
  // Reports the hash of the held `content` (or a digest file's bytes) as an
  // event at `file`.
  void ComputeHash(const wxString& file, const Tollomar::HeldFile& content, int hashAlgorithm,
                   bool digestFile, bool logIt);
  // WorkFolder::Sweep: the stale work files and temporaries of the work
  // directory (or the remote one) whose path is `directory`; 0, or -1 for
  // a folder that is not one of them.
  int CleanupTemp(wxString directory, int minutes);
  // RemoteSigning::RemoveRemoteWork for the work file of `task`.
  void DiscardRemoteWork(CTaskDescriptor* task);

  // --- Verification ---------------------------------------------------------------
  // The check of the new signature in the work file `file`, read through
  // its held work folder
  // (SignatureVerifier::Check): true when it is accepted; `out` may be null.
  bool doCheckSignature(ostrelapi::core::CSignatureDescriptor* descriptor, CTaskDescriptor* task,
                        wxString file, bool* out);

  // --- Work directory --------------------------------------------------------------
  // The instance's private work directory, chosen and checked at Start (or
  // on the first call): <temporary directory>/Tollomar/<instance id, or
  // "default-<uid>">, 0700 and owned by the service user and claimed by
  // this process (another instance of the same id gets "<id>-2", ...); a
  // fresh folder of its own beside it, or the service home's "work"
  // folder, when that one cannot be had (BaseEngineWorkFiles.cpp says
  // when). The remote road works in the service home's "state/remote":
  // what a waiting remote signature needs must survive a reboot, which
  // may empty the temporary directory. Empty when none can be had: the
  // roads then fail the document, they never work beside it. Any thread.
  // (WorkFolder::Directory.)
  wxString GetWorkDirectory(bool remote);

  // Folders in which the side files named by tasks (signature-position and
  // sign-settings files) may lie, besides the configured ones; the SOAP
  // engine adds its spool directory. Any thread.
  void AddTrustedFolder(const wxString& folder);

  // The files and folders of the service instance that nothing a task, a
  // client or an index names may reach (ServiceFiles): the configuration,
  // reader-list and key files, the PKCS#12 signer, the home's state and
  // work folders and lock, the log folder, the claims folders and the work
  // folders. Made by Initialize (the work directories added once chosen);
  // the placement trees refuse them (PlacementTrees::SetServiceFiles), a
  // task's side file is never one of them. Empty before Initialize, never
  // null: every open of a file that outside input names takes it
  // (OpenForReading). Any thread once Initialize returned.
  std::shared_ptr<const Tollomar::ServiceFiles> OwnFiles() const;

  // --- Test seams ----------------------------------------------------------------
  // Replaces the document-API calls (owned from now on; not null). The
  // engine hands it its provider.
  void SetDocumentApi(CDocumentApi* api);
  CDocumentApi* GetDocumentApi() const { return m_api.get(); }
  // The folder that stands for the system temporary directory; empty
  // restores wxFileName::GetTempDir(). Process-wide.
  static void SetTempRootForTest(const wxString& folder);

 protected:
  // Waits `seconds` whole seconds or until a Stop; false when a Stop cut
  // it short. Every wait of the roads goes through it (tests override it).
  virtual bool SleepSeconds(int seconds);
  // A Stop was asked since the last Start. Any thread.
  bool IsStopRequested() const { return m_stopRequested; }
  // Whether roads may run side by side from now on (Start and Stop still
  // wait for all of them). Off at construction.
  void SetParallelRoads(bool parallel) { m_parallelRoads = parallel; }
  // Whether the session limit counts documents.
  bool HasDocumentLimit() const { return m_limitMode == LIMIT_DOCUMENT_COUNT; }
  // Whether the open session's key may sign on several threads at once: a
  // key held in memory, not one on a card (its sessions are serial).
  bool SessionKeyIsShareable();

  // Raises an event through the core; nothing without one, and nothing
  // but FATAL events while the calling thread is muted.
  void Event(int severity, int module, const wxString& file, const wxString& message);
  // Mutes (or unmutes) the events that the calling thread raises, e.g.
  // while a document is tried again whose failure was already reported.
  void MuteEventsOfThisThread(bool mute);
  // The success event of a signing road ("Signature production was
  // successful" and its kin), raised at once by default; an engine that
  // places the result itself raises it once the result is in place.
  // Road thread.
  virtual void ReportSigned(const wxString& file, const wxString& message);
  // Whether the task's document is still what the road read; when it is
  // not, the road places no result (it fails with 6, without events).
  // By default the registered document's answer (Documents()), true for a
  // task without one. Road thread.
  virtual bool SourceUnchanged(CTaskDescriptor* task);
  // Whether a local road that finds the work folder replaced ends as a
  // stop (EndStopped: the engine keeps the task for a later cycle) rather
  // than failing the document. By default it fails. Road thread.
  virtual bool WaitsForWorkFolder() const { return false; }
  // Moves the task's document to `destination` for the signature mode
  // "move" (not signed, only moved) when no document is registered for
  // the task: by default the file at the source's path, opened in its
  // folder below one of Trees() without following a link, moved into the
  // destination's folder opened the same way.
  virtual bool MoveSource(TaskDocumentDescriptor* document, const wxString& destination);
  // The documents the engine opened for its roads, by task, each
  // registered for its road (OpenedDocuments::Scope). A registered task's
  // results go into the folder its document was opened from, under the
  // destination's last name, only while that folder is still reached from
  // its root without a link (the folder checked, see OpenedDocument); a
  // result that takes the document's own name replaces the document only
  // while the entry still names it unchanged; "move" and "copy" to the
  // document's own name leave it where it is. Any thread.
  OpenedDocuments& Documents() { return m_documents; }
  // Where the roads record the files they place, and which paths they must
  // not replace (PlacementLedger); borrowed, null for none.
  void SetPlacementLedger(Tollomar::PlacementLedger* ledger) { m_ledger = ledger; }
  // Told of every file a road places (a result, a copy, a moved document):
  // at `destination`, as `name` in `folder`, now `placed`. By default the
  // placement ledger records it; an engine that takes a failed document's
  // files back later records them too. Road thread.
  virtual void NotePlaced(const wxString& destination, const Tollomar::TreeFolder& folder, const std::string& name,
                          const FileIdentity& placed);
  // The configured trees the engine places into (outputs, error tree,
  // backups, folders signed in place): every placement, removal and
  // set-aside of the engine goes through a folder opened below one of
  // them (TreeFolder). Filled by the engine before its workers or roads
  // start (Initialize or Start, controlling thread) and then only read.
  Tollomar::PlacementTrees& Trees() { return m_trees; }
  const Tollomar::PlacementTrees& Trees() const { return m_trees; }
  // Names Trees() for a start, when Initialize did not (controlling
  // thread, no road or worker running). Start then sweeps every folder of
  // them for the temporaries of unfinished writes (SweepTreesAtStart).
  // Nothing by default.
  virtual void PrepareTrees() {}
  // The sweep of Trees() at a start (controlling thread): SweepTrees. An
  // engine whose worker sweeps them before its first task overrides it.
  virtual void SweepTreesAtStart();
  Tollomar::PlacementLedger* GetPlacementLedger() const { return m_ledger; }
  // The ERROR event for a result that cannot be placed because its
  // folder is outside the engine's trees, no longer the folder checked
  // (a link or another folder in its place), or cannot be opened.
  void ReportFolderNotPlaced(const wxString& destination, Tollomar::TreeFolder::Status status);
  // Tells (an ERROR event) the troubles of the own-entries record `record`
  // (may be null) that came since this engine last told: a record that
  // cannot be read, written or synced, so that sources stay and no running
  // marker is made. Any thread.
  void TellOwnEntriesTrouble(Tollomar::OwnEntries* record);
  // A WARNING event when the record holds names on file systems it does
  // not find now (they stay hidden until a start finds them). Called once
  // a start covered its trees.
  void TellOwnEntriesUnfound(Tollomar::OwnEntries* record);
  // True, with an ERROR event naming the setting, when review sampling is
  // configured (`reviewDocuments`): no command or view of the service can
  // give an operator's verdict, so a sampled document would wait for good.
  // The engines that sample call it in Initialize and do not start then.
  bool RefuseReviewSampling(bool reviewDocuments);
  // True (with an event) when the destination holds the result of
  // another document: placed in this pass (the ledger says so), or
  // earlier (ResultOfAnotherDocument); `why` (may be null) gets the
  // event's text.
  bool DestinationTaken(const wxString& destination, wxString* why = nullptr);
  // Whether the file at `destination` belongs to another document than
  // the one on the road, placed in an earlier pass or run; false by
  // default (an engine that knows its output tree tells). Road thread.
  virtual bool ResultOfAnotherDocument(const wxString& destination);
  // A private copy of the open file `fd` in the work directory, named
  // after `name`, for a document the service must own the bytes of (one
  // it holds no lease on): its path, empty when none can be made, and in
  // `held` the copy held open for reading, which the road reads. The
  // caller removes it (Work().Remove). Synced unless `synced` is false:
  // then a caller that places the copy syncs it first.
  wxString MakePrivateCopy(int fd, const wxString& name, Tollomar::HeldFile* held, bool synced = true);
  // Whether the held work folders are still at their paths; while one is
  // not (told once), no work file is made and documents are left as they
  // are (WorkFolder::InPlace).
  bool WorkFolderInPlace();
  // The engine's work folders: every work file is made, placed from and
  // removed by its name in them. Any thread.
  WorkFolder& Work() { return *m_work; }
  const WorkFolder& Work() const { return *m_work; }
  // The core's Abort (stops this engine); nothing without a core.
  void AbortSession();

  // The configuration the engine was initialised with; null before.
  const Tollomar::Configuration::CConfiguration* GetConfiguration() const { return m_configuration; }
  // The work file of the task's remote signature below `directory`, named
  // by the signature type the road set.
  wxString RemoteWorkFile(CTaskDescriptor* task, const wxString& directory);
  // The engine's copy of the remote certificate selected at Start; null
  // without one.
  const CRemoteSignCertInfo* GetSelectedRemoteCertificate() const { return m_remote->Certificate(); }
  ostrelapi::core::CSignatureProvider* GetSignatureProvider() const { return m_provider; }

 private:
  // The own-entries troubles told so far (guarded by the record).
  uint64_t m_ownEntriesTold = 0;
  class RoadScope;
  struct RoadState;
  // How the task's settings are applied: the local road announces every
  // override and falls back to an invisible signature; the remote road
  // announces them only at the first step and applies no PNG choice.
  struct TaskSettingsOptions {
    bool announce = true;
    bool remote = false;
  };
  enum class TaskFile { Usable, Missing, Refused };

  // BaseEngine.cpp
  void CloseSession();
  ostrelapi::core::CSignSession* SwapSession(ostrelapi::core::CSignSession* session);
  int StartLocal(bool pinGiven, const wxString& pin, bool chainError);
  void AnnounceCard(int reader);
  // Whether the calling thread is inside a road of this engine.
  bool InsideRoad() const;
  // The engines whose roads the calling thread is inside, innermost last.
  static std::vector<const CBaseEngine*>& RoadsOfThisThread();

  // BaseEngineSign.cpp
  int SignLocal(CTaskDescriptor* task, ostrelapi::core::CSignatureDescriptor* descriptor,
                SignResultDescriptor* result, int fileType, wxStopWatch& watch, bool* finalTest);
  // Ends with EndStopped when the stop cut its move or copy short.
  int PassThrough(int mode, CTaskDescriptor* task, const wxString& source, SignResultDescriptor* result);
  // The signature mode "copy": the bytes the road reads, written
  // atomically at the destination.
  bool CopySource(CTaskDescriptor* task, const wxString& destination);
  int SignatureModeFor(int fileType, bool remote) const;
  int ReportStatusError(const ostrelapi::core::CSignatureStatus& status, const wxString& source,
                        SignResultDescriptor* result);
  // The cause of a road's failure into `result` (may be null).
  static void SetCause(SignResultDescriptor* result, int code, const wxString& text);
  // The end of every road: `value` with its cause in `result` (see
  // Results above); a failure that set none gets the general one.
  static int WithCause(int value, SignResultDescriptor* result);
  // Treats -88, -89, -24 and -1022; true when the road ends at once (the
  // fatal end, return 3).
  bool HandleCardErrors(RoadState& road);
  bool ReopenSessionAfterLostCard();
  ostrelapi::core::CSignatureStatus GuardedProviderSign(const Tollomar::HeldFile& source,
                                                        const wxString& target,
                                                        ostrelapi::core::CSignatureDescriptor* descriptor);
  void FatalEnd(SignResultDescriptor* result);
  static int SignatureTypeOf(const ostrelapi::core::CSignatureDescriptor* descriptor);
  // The hash event for `file`, computed over the held `content`; false
  // (and no event) when the stop cut the hash short.
  bool ReportHash(const wxString& file, const Tollomar::HeldFile& content, int hashAlgorithm,
                  bool digestFile);
  // The status with the content's name in its text replaced by the
  // source's (a descriptor's name means nothing to an operator).
  static ostrelapi::core::CSignatureStatus NamedAsSource(const ostrelapi::core::CSignatureStatus& status,
                                                         const Tollomar::HeldFile& content,
                                                         const wxString& source);

  // BaseEngineRemote.cpp: from the work file on.
  int SignRemoteStep(CTaskDescriptor* task, CRemoteSignTaskDescriptor* remoteTask,
                     ostrelapi::core::CSignatureDescriptor* copy, SignResultDescriptor* result,
                     const wxString& directory, bool firstStep, wxStopWatch& watch);

  // BaseEngineDescriptors.cpp
  // The task's own settings on the copy; false when a side file the task
  // names lies outside the trusted folders (`refusal` then holds the
  // failure to report).
  bool ApplyTaskSettings(CTaskDescriptor* task, ostrelapi::core::CSignatureDescriptor* copy,
                         const wxString& source, const TaskSettingsOptions& options, bool* hashFromSettings,
                         ostrelapi::core::CSignatureStatus* refusal);
  // Usable: `opened` holds the file, opened through the one check of files
  // outside input names (never one of the service's own).
  TaskFile CheckTaskFile(const wxString& name, wxString* canonical, Tollomar::UniqueFd* opened);
  void CollectTrustedFolders();

  // BaseEngineOwnFiles.cpp
  void CollectOwnFiles();

  // BaseEngineWorkFiles.cpp
  static wxString RemoteTag(CTaskDescriptor* task, const wxString& source);
  enum class Transfer {
    Placed,
    // A system error, or the folder missing or not opened; another
    // attempt may succeed.
    Failed,
    // Never to be tried again for this road: the folder is not the one
    // checked, or outside the trees (with the ERROR event and the reason in
    // `result`).
    Refused,
    // The document signed in place changed: nothing placed, no event.
    Changed,
    // A stop cut the copy across file systems short: nothing placed, no
    // event; the cause is STOPPED.
    Stopped
  };
  // Moves the work file over the destination without removing the
  // destination first; one attempt. The folder is the one of the task's
  // registered document, else the destination's, opened below Trees()
  // (an engine that names no trees places nothing); it must still be at
  // its place once the file is in (else the file is taken
  // back). Records the placed file in the ledger. `result` (may be null)
  // gets the cause of a failure or refusal.
  Transfer TransferFile(CTaskDescriptor* task, const wxString& workFile, const wxString& destination,
                        SignResultDescriptor* result);
  // The transfer with its five attempts, events and waits. The events name
  // the destination, the last failure also the document (`source`); the
  // cause of the last attempt is in `result`.
  bool TransferWithRetries(CTaskDescriptor* task, const wxString& source, const wxString& workFile,
                           const wxString& destination, SignResultDescriptor* result);
  // The ERROR at the document whose result could not be placed, with the
  // cause and code in `result` (10138, as a failure of the document API).
  void ReportNotPlaced(const wxString& source, const SignResultDescriptor& result);
  // Opens the folder that the result of `task` for `destination` goes
  // into (see Documents()), with the entry's name; `document` gets the
  // registered document or null.
  Tollomar::TreeFolder::Status OpenPlacementFolder(CTaskDescriptor* task, const wxString& destination,
                                                   Tollomar::TreeFolder* folder, std::string* name,
                                                   OpenedDocument** document);
  // ReportFolderNotPlaced, and the reason as the result's failure (`result`
  // may be null).
  void RefuseFolder(const wxString& destination, Tollomar::TreeFolder::Status status,
                    SignResultDescriptor* result);
  // Chooses (again) the work directories (see GetWorkDirectory); false
  // with `why` when there is none.
  bool PrepareWorkDirectories(wxString* why);

  static log4cxx::LoggerPtr logger;

  std::atomic<int> m_status{STATUS_CONSTRUCTED};
  TollomarCore* m_core = nullptr;
  std::shared_ptr<const Tollomar::Configuration::CConfiguration> m_configSnapshot;
  const Tollomar::Configuration::CConfiguration* m_configuration = nullptr;
  ostrelapi::core::CSignatureProvider* m_provider = nullptr;
  std::unique_ptr<ostrelapi::core::CCertRaw> m_certificate;
  ostrelapi::core::CSignSession* m_session = nullptr;
  CSignatureModeDescriptor* m_signatureModes = nullptr;
  std::atomic<int> m_processed{0};
  std::atomic<int> m_failed{0};
  std::atomic<int> m_limitMode{0};
  std::atomic<int> m_limit{0};
  wxDateTime m_deadline;

  std::unique_ptr<CDocumentApi> m_api;
  // Checks the new signatures; borrows m_api and the signature modes.
  std::unique_ptr<SignatureVerifier> m_verifier;
  // The remote-signing processor and what the remote road keeps.
  std::unique_ptr<RemoteSigning> m_remote;
  // The prepared descriptors (shared by the roads; each signs a copy).
  std::unique_ptr<PreparedDescriptors> m_descriptors;

  // Start and Stop (lifecycle, then road, exclusive) and the roads (road
  // only: exclusive, or shared when parallel).
  std::recursive_mutex m_lifecycleMutex;
  std::shared_mutex m_roadMutex;
  std::atomic<bool> m_parallelRoads{false};
  std::atomic<int> m_roadsInProgress{0};
  // A Stop from inside a road leaves the session to be closed when the
  // last road returns.
  std::atomic<bool> m_closeWhenRoadEnds{false};
  // When the road last swept the work directory (steady clock, ms).
  std::atomic<long long> m_lastCleanupMs{-1};
  std::atomic<bool> m_stopRequested{false};
  // Follows m_stopRequested (RoadStop).
  const ostrelapi::core::StopToken m_roadStop{m_stopRequested};
  std::mutex m_wakeMutex;
  std::condition_variable m_wake;
  // Guards the session pointer.
  mutable std::mutex m_sessionMutex;
  // Canonical trusted folders of task side files.
  std::mutex m_trustedMutex;
  wxArrayString m_trustedFolders;
  // The work directories and the work files in them.
  std::unique_ptr<WorkFolder> m_work;
  Tollomar::PlacementLedger* m_ledger = nullptr;
  Tollomar::PlacementTrees m_trees;
  // See OwnFiles; its own lock guards what is added later.
  std::shared_ptr<Tollomar::ServiceFiles> m_ownFiles = std::make_shared<Tollomar::ServiceFiles>();
  OpenedDocuments m_documents;
  // The threads whose events are muted.
  std::mutex m_mutedMutex;
  std::vector<std::thread::id> m_mutedThreads;
  std::atomic<bool> m_anyMuted{false};
};

#endif
