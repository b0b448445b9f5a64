// The web-service engine's life cycle: its session and engines row, the
// worker, the published signing certificate and the engine status.
#include "engines/SOAP/SOAPEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "config/entities/CConfiguration.h"
#include "config/entities/CSOAPNodeDescriptor.h"
#include "config/entities/OperationMode.h"
#include "core/ApplicationContext.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TaskQueue/TaskJournal.h"
#include "engines/TaskQueue/TaskPaths.h"
#include "engines/TaskQueue/TaskQueueMessages.h"
#include "engines/TaskQueue/TaskRowId.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/EngineResult.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "logging/ILogTarget.h"
#include "logging/LogText.h"
#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CSignatureDescriptor.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "util/AtomicFile.h"
#include "util/ExactInteger.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/OdbcConnection.h"
#include "util/RecordField.h"
#include "util/SmallFile.h"
#include "util/TreeFolder.h"

using TaskQueue::SqlStatement;
using TaskQueue::TaskDatabase;
using Tollomar::Logging::EscapedUtf8;

log4cxx::LoggerPtr CSOAPEngine::logger = Tollomar::GetClassLogger("CSOAPEngine");

namespace {

CEngineFactory::Registration soap(Tollomar::Configuration::OperationMode::kSoap,
                                  [] { return new CSOAPEngine(); });
// Both modes are served by the same engine class.
CEngineFactory::Registration smtp(Tollomar::Configuration::OperationMode::kSmtp,
                                  [] { return new CSOAPEngine(); });

}  // namespace

CSOAPEngine::CSOAPEngine() : TaskQueueEngine(logger) { TOL_TRACE_ENTER(logger, "CSOAPEngine::ctor()"); }

CSOAPEngine::~CSOAPEngine() {
  TOL_TRACE_ENTER(logger, "CSOAPEngine::dtor()");
  // Its thread has ended (the core stops the engine first) or ends now,
  // before the session it writes through goes.
  if (m_worker) m_worker->Stop();
  // The row is set to stopped while the session is still open, then the session is closed. The
  // worker object, whose thread was stopped above, is freed last.
  if (m_connected) {
    UpdateEngineStatus(ROW_STOPPED);
    m_connected = false;
    m_db->Close();
  }
  m_worker.reset();
}

// --- Life cycle -------------------------------------------------------------------------

int CSOAPEngine::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "CSOAPEngine::Initialize()");
  CBaseEngine::Initialize(core);
  SetDigestPKCS1();
  const Tollomar::Configuration::CConfiguration* config = GetConfiguration();
  // Node settings are required: without them there is no database to open and the engine reports
  // kUnavailable.
  m_node = config != nullptr ? config->GetSOAPDescriptor() : nullptr;
  if (m_node == nullptr) return Tollomar::EngineResult::kUnavailable;

  // A database that cannot be reached is an outage, not a refusal: the
  // worker tries it as after a failed cycle, and reads the layout and the
  // engines row once it is reached (CompleteStart).
  std::string error;
  // Three ways lead on from here: the session opens and the row is read now, the start is deferred
  // to the worker, or initialization ends with kNotReady because the start cannot be deferred.
  if (!OpenSession(m_node->GetDSN(), m_node->GetUser(), m_node->GetPassword(), &error)) {
    LOG4CXX_WARN(logger, "The database cannot be reached at the start; the worker tries it: " << error);
    if (!DeferStart()) return Tollomar::EngineResult::kNotReady;
  } else {
    // A refusal, such as a database version that is too old, ends the start. A database that gave
    // no answer is treated like one that could not be reached, and the start is deferred.
    const StartStep read = RunStartStep([&] { return ReadEngineRow(); });
    if (read == StartStep::REFUSED) return Tollomar::EngineResult::kNotReady;
    if (read == StartStep::UNANSWERED && !DeferStart()) return Tollomar::EngineResult::kNotReady;
  }

  const ApplicationContext* context = core != nullptr ? core->GetAppContext() : nullptr;
  const wxString home = context != nullptr ? context->GetApplicationHome() : wxString();
  // Results go beside the documents of the spool directory, and the
  // certificate file into a task folder.
  Trees().Clear();
  for (const wxString& folder : TaskQueue::TaskFolders(home)) Trees().Add(folder);
  // Engine number and DSN together name the journal, so engines that share a service home do not
  // share outcomes: number 3 with the DSN Archive gives engine3@Archive. CertRecordPath builds the
  // same string.
  const wxString identity = wxString::Format("engine%d@", m_node->GetEngineId()) + m_node->GetDSN();
  // The test for an empty home comes first, so no journal path is formed from it.
  if (home.empty() || !m_journal.Open(TaskQueue::TaskJournal::PathFor(home, "soap", identity))) {
    LOG4CXX_ERROR(logger, "The outcome journal below the service home cannot be used");
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10323));
    UpdateEngineStatus(ROW_STOPPED);
    return Tollomar::EngineResult::kNotReady;
  }

  // A worker whose session does not open yet opens it in its cycles.
  m_worker.reset(new CSOAPEngineWorker(this, m_node));
  // The event is raised only for a worker that is ready now. One that still has to open its
  // session is kept without it.
  if (m_worker->IsInitialized()) Event(EVENT_SUCCESS, MODULE_CONFIGURATION, "", CMsg(10324));
  // Initialization leaves the row stopped; StartWorker or CompleteStart marks it running.
  UpdateEngineStatus(ROW_STOPPED);
  return Tollomar::EngineResult::kDone;
}

// Tested at the start itself, by StartWorker or by CompleteStart. The folder must exist, lie
// inside the task folders once its path is resolved, and not belong to the service.
bool CSOAPEngine::SpoolUsable() {
  const TollomarCore* core = GetCore();
  const ApplicationContext* context = core != nullptr ? core->GetAppContext() : nullptr;
  const wxArrayString folders =
      TaskQueue::TaskFolders(context != nullptr ? context->GetApplicationHome() : wxString());
  // The folder may have changed since the engines row was read.
  const bool inside = !TaskQueue::CanonicalInside(m_spoolDir, folders).empty() && !SpoolIsOwn(m_spoolDir);
  if (wxDirExists(m_spoolDir) && inside) return true;
  UpdateEngineStatus(ROW_STOPPED);
  // Picks the reason for the event: an existing folder is either the service's own or outside the
  // task folders, and a missing one gets 10518.
  if (wxDirExists(m_spoolDir))
    Event(EVENT_FATAL, MODULE_CONFIGURATION, m_spoolDir,
          wxString::Format(TaskQueueMessages::Text(SpoolIsOwn(m_spoolDir) ? TaskQueueMessages::SPOOL_OWN
                                                                          : TaskQueueMessages::SPOOL_OUTSIDE),
                           m_spoolDir));
  else
    Event(EVENT_FATAL, MODULE_CONFIGURATION, m_spoolDir, CFMsg(10518, m_spoolDir));
  return false;
}

int CSOAPEngine::StartWorker() {
  TOL_TRACE_ENTER(logger, "CSOAPEngine::Start()");
  if (!m_worker) {
    UpdateEngineStatus(ROW_STOPPED);
    // The base is stopped again on each refusal, so it does not stay started without a worker.
    CBaseEngine::Stop();
    return Tollomar::EngineResult::kUnavailable;
  }
  // For a deferred start the spool directory is not known yet. The spool check, the certificate
  // file and the running status are then left to CompleteStart.
  if (!StartDeferred()) {
    if (!SpoolUsable()) {
      CBaseEngine::Stop();
      return Tollomar::EngineResult::kNotReady;
    }
    // The result is not used: a certificate that cannot be published does not keep the engine from
    // starting.
    SaveSignCertToFile();
    // The row gets its start time before the worker's heartbeat can mark it
    // running.
    UpdateEngineStatus(ROW_RUNNING);
  }
  m_worker->Start();
  return Tollomar::EngineResult::kDone;
}

// The version check comes first, so the engines row is read only from a database whose layout is
// known to fit. NoAnswer passes through to the caller, which must tell it from the result false.
bool CSOAPEngine::ReadEngineRow() {
  if (!CheckDatabaseVersion()) {
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10320));
    return false;
  }
  Event(EVENT_SUCCESS, MODULE_SOAP_CONNECTOR, "", CMsg(10319));
  if (!RetrieveEngine()) {
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10321));
    return false;
  }
  // Only here does m_spoolDir hold a directory that passed the checks of RetrieveEngine.
  AddTrustedFolder(m_spoolDir);
  return true;
}

// Makes up for what Initialize and StartWorker left out of a deferred start, in the same order:
// row, spool directory, certificate file, running status. On false neither the certificate file
// nor the running status is written.
bool CSOAPEngine::CompleteStart() {
  TOL_TRACE_ENTER(logger, "CSOAPEngine::CompleteStart()");
  if (!ReadEngineRow() || !SpoolUsable()) return false;
  SaveSignCertToFile();
  UpdateEngineStatus(ROW_RUNNING);
  return true;
}

int CSOAPEngine::Stop() {
  TOL_TRACE_ENTER(logger, "CSOAPEngine::Stop()");
  // The worker hands over no further row; the base waits for the task in
  // progress (from the worker itself it only marks the engine stopped).
  if (m_worker) m_worker->RequestStop();
  const int result = CBaseEngine::Stop();
  // The worker is stopped before the row is written, so its heartbeat cannot mark the row running
  // again afterwards.
  if (m_worker) m_worker->Stop();
  UpdateEngineStatus(ROW_STOPPED);
  // The certificate file stays until the work has ended. Failing to remove it does not change the
  // result of the stop.
  DeleteSignCertFile();
  return result;
}

wxString CSOAPEngine::GetName() { return CMsg(10325); }

// Without a set of own files the answer is false. The shared pointer keeps the set alive during
// the test.
bool CSOAPEngine::SpoolIsOwn(const wxString& folder) const {
  const std::shared_ptr<const Tollomar::ServiceFiles> own = OwnFiles();
  return own != nullptr && own->HoldsPath(folder);
}

TaskQueue::TaskQueueWorker* CSOAPEngine::QueueWorker() const { return m_worker.get(); }

void CSOAPEngine::OnPrepareSignature(ostrelapi::core::CSignatureDescriptor* descriptor) {
  // Only digest signatures are changed; other descriptors keep the padding they came with.
  if (descriptor != nullptr && descriptor->isDigestSignature()) descriptor->setRASSignatuePadding(0);
}

void CSOAPEngine::Abort(const wxString& text) {
  TOL_TRACE_ENTER(logger, "CSOAPEngine::Abort()");
  Event(EVENT_FATAL, MODULE_SIGNATURE_SESSION, "", CFMsg(10495, text));
  AbortSession();
}

// Ends the whole core and not just this engine. The id is the number of the catalogue text for the
// event.
void CSOAPEngine::DatabaseError(int id) {
  Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(static_cast<unsigned int>(id)));
  if (GetCore() != nullptr) GetCore()->Stop();
}

// The argument is ignored; the text is the core's version, or empty without a core.
wxString CSOAPEngine::formatVersion(wxString) {
  return GetCore() != nullptr ? GetCore()->GetVersion() : wxString();
}

// --- Database ------------------------------------------------------------------------------

bool CSOAPEngine::OpenDatabase() {
  TOL_TRACE_ENTER(logger, "CSOAPEngine::OpenDatabase()");
  if (m_node == nullptr) return false;
  std::string error;
  // Initialize calls OpenSession itself because an unreachable database is only a warning there.
  // Through this method the same failure becomes an error event.
  if (OpenSession(m_node->GetDSN(), m_node->GetUser(), m_node->GetPassword(), &error)) return true;
  LOG4CXX_ERROR(logger, "exception on CSOAPEngine::OpenDatabase: " << error);
  Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CFMsg(10494, wxString::FromUTF8(error.c_str())));
  return false;
}

bool CSOAPEngine::CheckDatabaseVersion() {
  TOL_TRACE_ENTER(logger, "CSOAPEngine::CheckDatabaseVersion()");
  // Reset first, so the failure event shows 0 when no version could be read instead of one from an
  // earlier call.
  m_dbVersion = 0;
  if (!m_connected) return false;
  try {
    std::vector<wxString> texts;
    std::vector<long long> numbers;
    std::vector<bool> nulls;
    if (m_db->QueryOne(BuildStatement(0, StatementValues()), {TaskDatabase::NUMBER}, &texts, &numbers,
                       &nulls) &&
        !nulls[0]) {
      // Capped before the cast because the column is read as a 64-bit number: 5000000000 is stored
      // as 1000000, where a plain cast to int would not keep the value.
      m_dbVersion = numbers[0] > 1000000 ? 1000000 : static_cast<int>(numbers[0]);
      if (m_dbVersion >= kMinimumDatabaseVersion) {
        Event(EVENT_INFO, MODULE_SOAP_CONNECTOR, "", CFMsg(10401, m_dbVersion));
        return true;
      }
    }
  } catch (const Tollomar::Odbc::NoAnswer&) {
    // Not an answer: the start's step tells it (RunStartStep).
    throw;
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger, "exception on CSOAPEngine::CheckDatabaseVersion: " << Tollomar::Odbc::ErrorText(e));
  }
  // Reached by a version below the minimum, a missing row, a NULL and a failed query alike. In all
  // but the first the version shown is 0.
  Event(EVENT_ERROR, MODULE_SOAP_CONNECTOR, "",
        CFMsg(10400, static_cast<int>(kMinimumDatabaseVersion), m_dbVersion));
  return false;
}

bool CSOAPEngine::RetrieveEngine() {
  TOL_TRACE_ENTER(logger, "CSOAPEngine::RetrieveEngine()");
  if (!m_connected) return false;
  try {
    // The row is selected by the configured engine number. Of its three texts, the second is the
    // spool directory and the third the certificate file.
    StatementValues values;
    values.rowId = m_node->GetEngineId();
    std::vector<wxString> texts;
    std::vector<long long> numbers;
    std::vector<bool> nulls;
    const bool found = m_db->QueryOne(BuildStatement(6, values),
                                      {TaskDatabase::TEXT, TaskDatabase::TEXT, TaskDatabase::TEXT}, &texts,
                                      &numbers, &nulls);
    // The first two columns are required, while the third may be NULL.
    if (!found || nulls[0] || nulls[1]) {
      Event(EVENT_FATAL, MODULE_SOAP_CONNECTOR, "", CMsg(10089));
      return false;
    }
    // A name the driver delivered cut at a NUL byte names another folder
    // or file: the spool directory stops the start, the certificate file
    // is not written.
    const std::string cut = TaskQueue::ColumnWithNul(
        *m_db, "engines", TaskQueue::RowCondition(TaskQueue::TaskId(*m_db, m_node->GetEngineId())),
        {"spooldir", "signcertfile"});
    if (cut == "spooldir") {
      Event(EVENT_ERROR, MODULE_CONFIGURATION, texts[1],
            wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::ENGINE_NAME_CUT), texts[1],
                             "spooldir"));
      return false;
    }
    // Only remembered here, since a bad certificate file name must not stop the engine.
    // SaveSignCertToFile refuses to write when it is set.
    m_signCertFileCut = cut == "signcertfile";
    // An existing spool directory must lie inside the task folders; a
    // missing one stops the start (event 10518).
    const TollomarCore* core = GetCore();
    const ApplicationContext* context = core != nullptr ? core->GetAppContext() : nullptr;
    const wxArrayString folders =
        TaskQueue::TaskFolders(context != nullptr ? context->GetApplicationHome() : wxString());
    // A missing directory passes this test on purpose: SpoolUsable reports it later with its own
    // event.
    if (wxDirExists(texts[1]) && TaskQueue::CanonicalInside(texts[1], folders).empty()) {
      Event(EVENT_ERROR, MODULE_CONFIGURATION, texts[1],
            wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::SPOOL_OUTSIDE), texts[1]));
      return false;
    }
    if (SpoolIsOwn(texts[1])) {
      Event(EVENT_ERROR, MODULE_CONFIGURATION, texts[1],
            wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::SPOOL_OWN), texts[1]));
      return false;
    }
    Event(EVENT_SUCCESS, MODULE_SOAP_CONNECTOR, texts[1], CFMsg(10091, texts[0], texts[1]));
    // Set only after every check has passed, so a refused row does not replace the directory in
    // use.
    m_spoolDir = texts[1];
    // A NULL leaves the member as it was. While it is empty, SaveSignCertToFile warns with 10520
    // and writes nothing.
    if (!nulls[2]) m_signCertFile = texts[2];
    return true;
  } catch (const Tollomar::Odbc::NoAnswer&) {
    // Passed on before the general handler can turn it into false, which would make an outage look
    // like a refusal.
    throw;
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger, "exception on CSOAPEngine::RetrieveEngine: " << Tollomar::Odbc::ErrorText(e));
    Event(EVENT_ERROR, MODULE_BASIS_APPLICATION, "", CMsg(10320));
    return false;
  }
}

// --- Signing certificate file ----------------------------------------------------------------

bool CSOAPEngine::SaveSignCertToFile() {
  TOL_TRACE_ENTER(logger, "CSOAPEngine::SaveSignCertToFile()");
  // The work runs from checks that leave the disk alone, through fetching the certificate bytes,
  // to replacing the file. A bad path or a missing certificate therefore leaves a file published
  // earlier in place.
  const wxString path = m_signCertFile;
  // Publishing is optional: no configured path is a warning and still counts as success.
  if (path.empty()) {
    Event(EVENT_WARNING, MODULE_CONFIGURATION, "", CMsg(10520));
    return true;
  }
  // Gives the path failures below the same event, while the log line before it, where there is
  // one, holds the exact reason.
  auto failed = [&] {
    Event(EVENT_WARNING, MODULE_CONFIGURATION, path, CFMsg(10519, path));
    return false;
  };
  // The name in hand is only the part before the NUL, so writing it would create a different file
  // from the one configured.
  if (m_signCertFileCut) {
    LOG4CXX_ERROR(logger,
                  "The certificate file (engines.signcertfile) holds a NUL byte: " << EscapedUtf8(path));
    return failed();
  }
  const wxString folder = wxFileName(path).GetPath(wxPATH_GET_VOLUME);
  if (folder.empty() || !wxDirExists(folder)) {
    LOG4CXX_DEBUG(logger,
                  "error on CSOAPEngine::SaveSignCertToFile: Path not exists: " << EscapedUtf8(folder));
    return failed();
  }
  TollomarCore* core = GetCore();
  const ApplicationContext* context = core != nullptr ? core->GetAppContext() : nullptr;
  const wxArrayString folders =
      TaskQueue::TaskFolders(context != nullptr ? context->GetApplicationHome() : wxString());
  // The folder is compared in its resolved form, so a link that leads out of the task folders does
  // not pass.
  if (TaskQueue::HasControlCharacter(path) || TaskQueue::CanonicalInside(folder, folders).empty()) {
    LOG4CXX_ERROR(logger, "The certificate file (engines.signcertfile) lies outside TOLLOMAR_TASK_FOLDERS: "
                              << EscapedUtf8(path));
    return failed();
  }

  std::string bytes;
  // With remote signing the certificate comes from the remote certificate information, otherwise
  // from the core's own certificate. In both cases an absent or empty one gives event 10555 and
  // false.
  if (IsUseRemoteSign()) {
    const CRemoteSignCertInfo* info = core != nullptr ? core->GetRemoteSignCertInfo() : nullptr;
    if (info == nullptr || info->GetCertdataLen() <= 0) {
      Event(EVENT_INFO, MODULE_CONFIGURATION, path, CMsg(10555));
      return false;
    }
    bytes.assign(reinterpret_cast<const char*>(info->GetCertdata()),
                 static_cast<size_t>(info->GetCertdataLen()));
  } else {
    const ostrelapi::core::CCertRaw* certificate = core != nullptr ? core->GetCertificate() : nullptr;
    if (certificate == nullptr || certificate->getCertblob() == nullptr || certificate->getCertsize() <= 0) {
      Event(EVENT_INFO, MODULE_CONFIGURATION, path, CMsg(10555));
      return false;
    }
    bytes.assign(reinterpret_cast<const char*>(certificate->getCertblob()),
                 static_cast<size_t>(certificate->getCertsize()));
  }

  // Written in the folder opened from its task folder, never through a
  // link, and never over a file the service did not write there itself.
  const wxString canonical = TaskQueue::CanonicalInside(folder, folders);
  Tollomar::TreeFolder opened;
  const std::string name = PathBytes(wxFileName(path).GetFullName());
  // The one this engine published before is replaced by this engine only.
  if (m_certIdentity.exists) Tollomar::ServiceFiles::Process().DropFile(CertPath());
  if (Trees().OpenFolder(canonical, &opened) != Tollomar::TreeFolder::Status::Opened) return failed();
  // Has to follow the DropFile above: a file published earlier was registered as the service's own
  // by AddFile and should not be refused for that reason.
  if (opened.IsServiceFile(name)) {
    LOG4CXX_ERROR(logger,
                  "The certificate file (engines.signcertfile) names a file or folder of the service's own: "
                      << EscapedUtf8(path));
    return failed();
  }
  const wxString written = opened.PathOf(name);
  const FileIdentity present = opened.Entry(name);
  if (present.exists) {
    FileIdentity recorded;
    // An existing file counts as this engine's only when the record names the same path and the
    // same file identity. Without a readable record the file is left alone.
    if (!ReadCertRecord(written, &recorded) || !present.Same(recorded)) {
      LOG4CXX_WARN(logger,
                   "A file this engine did not write stands at the certificate file's place; it is not "
                   "replaced: "
                       << EscapedUtf8(path));
      return failed();
    }
    // The identity is compared once more at the removal, so a file swapped in since the check is
    // not deleted.
    if (!opened.RemoveIfSame(name, recorded)) return failed();
  }
  Tollomar::AtomicFileOptions options;
  options.mode = 0644;
  options.exactMode = true;
  // The old file is already gone, so anything now at this name came from elsewhere. The write then
  // fails instead of replacing it.
  options.replace = false;
  if (!opened.WriteIn(name, bytes.data(), bytes.size(), options)) return failed();
  // Taken after the write, so it describes the new file. DeleteSignCertFile compares against it
  // before it removes anything.
  m_certIdentity = opened.Entry(name);
  m_certFolder = canonical;
  m_certName = name;
  // Published for the clients, never a document of theirs: by what it is,
  // whatever name or link reaches it.
  Tollomar::ServiceFiles::Process().AddFile(written);
  // Lets a later start recognize the file as written by this engine if it is still there. A
  // failure here is only logged, and publishing still succeeds.
  WriteCertRecord(written, m_certIdentity);
  Event(EVENT_SUCCESS, MODULE_CONFIGURATION, path, CFMsg(10521, path));
  return true;
}

bool CSOAPEngine::DeleteSignCertFile() {
  // Nothing has been published, or the file was already removed, so a repeated stop ends here.
  if (!m_certIdentity.exists) return true;
  Tollomar::TreeFolder folder;
  // The folder is opened again from its task folder, not trusted from the time of writing. On
  // failure the identity and the record are kept.
  if (Trees().OpenFolder(m_certFolder, &folder) != Tollomar::TreeFolder::Status::Opened) {
    LOG4CXX_WARN(logger, "The folder of the certificate file is no longer the one written; the file is left: "
                             << EscapedUtf8(m_signCertFile));
    return false;
  }
  const FileIdentity entry = folder.Entry(m_certName);
  // The registration is withdrawn even if another file now has the name, because that file is not
  // the one published.
  Tollomar::ServiceFiles::Process().DropFile(CertPath());
  // A file that is already missing is no error: the steps below then only clear the identity and
  // the record.
  if (entry.exists && !entry.Same(m_certIdentity)) {
    LOG4CXX_WARN(logger, "The certificate file is not the one this engine wrote; it is left in place: "
                             << EscapedUtf8(m_signCertFile));
    return false;
  }
  if (entry.exists && !folder.RemoveIfSame(m_certName, m_certIdentity)) return false;
  // Identity and record go last, after the file is known to be gone. An early return above keeps
  // both, so the file can still be recognized.
  m_certIdentity = FileIdentity();
  const std::string record = PathBytes(CertRecordPath());
  if (!record.empty()) Tollomar::FolderEntry::Of(record).Unlink();
  return true;
}

// Built from the resolved folder and the name last written, not from the configured path, which
// may have changed or may lead through a link.
wxString CSOAPEngine::CertPath() const {
  return m_certFolder + "/" + wxString(m_certName.c_str(), wxConvFile);
}

// --- Record of the certificate file --------------------------------------------------------

wxString CSOAPEngine::CertRecordPath() {
  const TollomarCore* core = GetCore();
  const ApplicationContext* context = core != nullptr ? core->GetAppContext() : nullptr;
  // An empty path means that no record can be kept. ReadCertRecord then finds none, and
  // WriteCertRecord logs a warning.
  if (context == nullptr || context->GetApplicationHome().empty() || m_node == nullptr) return wxString();
  // Uses the journal's naming with another ending, so each engine number and DSN has its own
  // certificate record.
  return TaskQueue::TaskJournal::StatePath(
      context->GetApplicationHome(), "soap",
      wxString::Format("engine%d@", m_node->GetEngineId()) + m_node->GetDSN(), ".certificate");
}

// Accepts a record only if it is complete, well formed and written for this very path. Any doubt
// gives false, and the caller then leaves the existing file in place.
bool CSOAPEngine::ReadCertRecord(const wxString& path, FileIdentity* identity) {
  const std::string record = PathBytes(CertRecordPath());
  if (record.empty()) return false;
  const int folder = Tollomar::CurrentFileSystem()->OpenForReading(Tollomar::FolderOf(record).c_str(),
                                                                   Tollomar::ReadOpen::Folder);
  if (folder < 0) return false;
  std::string content;
  const bool read = Tollomar::ReadSmallFileAt(
                        folder, record.substr(record.rfind('/') + 1), Tollomar::Limits::kMaxCertRecordBytes,
                        Tollomar::SmallFileOwner::Anyone, &content) == Tollomar::SmallFileResult::Read;
  // Closed before the result is judged, so the returns below need no cleanup.
  close(folder);
  // The line feed is the last byte written, so a record without it is incomplete and is refused.
  if (!read || content.empty() || content.back() != '\n') return false;
  const std::vector<std::string> words = Tollomar::RecordField::Words(content.substr(0, content.size() - 1));
  wxString recordedPath;
  // Two words are an identity and the path, six are five numbers and the path. The path is the
  // last word in both forms and must equal the one asked for.
  if ((words.size() != 2 && words.size() != 6) ||
      !Tollomar::RecordField::Decode(words.back(), &recordedPath) || recordedPath != path)
    return false;
  // Filled locally and copied out at the end, so the caller's identity stays untouched when the
  // result is false.
  FileIdentity recorded;
  if (words.size() == 2) {
    // Only a regular file can be the published certificate, so a record of anything else is
    // refused.
    if (!FileIdentity::FromRecord(words[0], &recorded) || !recorded.regular) return false;
  } else {
    // Records of earlier versions: five numbers before the path.
    long long values[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < 5; ++i)
      if (!Tollomar::ParseExactInt64(words[i], &values[i])) return false;
    // The six-word form holds no such flags, so they are set here as the two-word form requires
    // them.
    recorded.exists = true;
    recorded.regular = true;
    recorded.device = static_cast<dev_t>(values[0]);
    recorded.inode = static_cast<ino_t>(values[1]);
    recorded.size = static_cast<off_t>(values[2]);
    recorded.modified = values[3];
    recorded.changed = values[4];
  }
  *identity = recorded;
  return true;
}

void CSOAPEngine::WriteCertRecord(const wxString& path, const FileIdentity& identity) {
  const wxString record = CertRecordPath();
  // Writes the two-word form that ReadCertRecord expects: identity, a blank, the encoded path and
  // the closing line feed.
  const std::string line = identity.ToRecord() + " " + Tollomar::RecordField::Encode(path) + "\n";
  Tollomar::AtomicFileOptions options;
  // Only the service's account may read or write the record, while the certificate file itself is
  // readable by everyone (0644).
  options.mode = 0600;
  options.exactMode = true;
  const Tollomar::FolderEntry at = Tollomar::FolderEntry::Of(record);
  // The write is tried only with a record path, an existing file and an opened folder. Each
  // failure ends in the same warning, because the caller gets no result.
  if (record.empty() || !identity.exists || !at.ok() ||
      !Tollomar::AtomicFile::WriteAt(at.folder(), at.name(), line.data(), line.size(), options))
    LOG4CXX_WARN(logger,
                 "The record of the certificate file cannot be written; a later start will not replace the "
                 "file: "
                     << Tollomar::ToLog(record));
}
