#include "engines/CaptureXml/CCaptureXmlIndexSignerThread.h"

#include <memory>

#include "config/entities/CKofaxXmlEngineDescriptor.h"
#include "core/CMsg.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/CaptureXml/CCaptureXmlBatch.h"
#include "engines/CaptureXml/CaptureXmlEngine.h"
#include "logging/ILogTarget.h"
#include "logging/LogText.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CCaptureXmlIndexSignerThread::logger =
    Tollomar::GetClassLogger("CCaptureXmlIndexSignerThread");

namespace {

CCaptureXmlIndexReader::Settings ReaderSettings(const CKofaxXmlEngineDescriptor* descriptor) {
  CCaptureXmlIndexReader::Settings settings;
  if (descriptor == nullptr) return settings;
  settings.xpathBatch = descriptor->GetXpathBatch();
  settings.xpathDoc = descriptor->GetXpathDoc();
  settings.docInDir = descriptor->GetDocSrcDir();
  settings.docsInBatchSubdir = descriptor->IsDocsInBatchSubdir();
  settings.subdirPrefix = descriptor->GetBatchSubdirPrefix();
  settings.subdirSuffix = descriptor->GetBatchSubdirSuffix();
  return settings;
}

}  // namespace

CCaptureXmlIndexSignerThread::CCaptureXmlIndexSignerThread(CCaptureXmlEngine* engine,
                                                           const CKofaxXmlEngineDescriptor* descriptor)
    : WorkerThread(logger, "CCaptureXmlIndexSignerThread", STATE_PAUSED,
                   descriptor != nullptr ? descriptor->GetIdxPriority() : 15),
      m_engine(engine),
      m_descriptor(descriptor),
      m_reader(ReaderSettings(descriptor)) {
  Trace("ctor");
  if (descriptor == nullptr) return;
  m_spoolDir = descriptor->GetIdxSpoolDir();
  m_docInDir = descriptor->GetDocSrcDir();
  m_docOutDir = descriptor->GetDocOutDir();
  m_idxOutDir = descriptor->GetIdxOutDir();
  m_idxErrDir = descriptor->GetIdxErrDir();
  m_idxInDir = descriptor->GetIdxSrcDir();
  m_xpathBatch = descriptor->GetXpathBatch();
  m_xpathDoc = descriptor->GetXpathDoc();
}

CCaptureXmlIndexSignerThread::~CCaptureXmlIndexSignerThread() {
  Trace("dtor");
  EndThread();
}

void CCaptureXmlIndexSignerThread::BeforeFirstPass() {
  // What an earlier run left half done is finished before any index is
  // read again.
  m_engine->RecoverUnfinishedBatch();
}

void CCaptureXmlIndexSignerThread::RunPass() {
  m_arrivals.BeginPass();
  m_notices.BeginPass();
  for (const wxString& name : m_engine->ListIndexFiles(m_notices, m_idxInDir, ".xml")) {
    if (IsStopped()) break;
    ProcessIndex(name, m_idxInDir);
  }
}

void CCaptureXmlIndexSignerThread::ProcessIndex(wxString name, wxString) {
  TOL_TRACE_ENTER(logger, "CCaptureXmlIndexSignerThread::ProcessIndexEntry");
  const wxString path = m_idxInDir + "/" + name;
  const std::string entry = PathBytes(name);
  // Looked at and read in the claimed folder (its descriptor), never by
  // its path (ListIndexFiles told why there is none).
  const int folder = m_engine->InputFd();
  if (folder < 0) return;
  // Still being written: taken once it has stood still for a pass.
  const FileIdentity file = FileIdentity::At(folder, entry.c_str());
  if (!file.regular || !m_arrivals.IsComplete(path, file, GetPriority(), FileArrivalTracker::Now())) return;

  std::unique_ptr<CCaptureXmlBatch> batch(new CCaptureXmlBatch());
  batch->SetIdxFile(name);
  std::string bytes;
  FileIdentity read;
  CCaptureXmlIndexReader::Result result =
      CCaptureXmlIndexReader::ReadBytesAt(folder, entry, *m_engine->OwnFiles(), &bytes, &read);
  // A writer still holds it: looked at again at the next pass.
  if (result == CCaptureXmlIndexReader::INDEX_BEING_WRITTEN) return;
  const bool readable = result == CCaptureXmlIndexReader::INDEX_VALID;
  if (readable) result = m_reader.Read(bytes, batch.get(), [this] { return IsStopped(); });
  // The batch holds what it needs; the bytes are not kept over it.
  std::string().swap(bytes);
  if (result == CCaptureXmlIndexReader::INDEX_STOPPED) return;
  if (result == CCaptureXmlIndexReader::INDEX_EMPTY) {
    // Taken once it names a document; told once until it changes.
    const CaptureMessages::Id reason =
        readable ? CaptureMessages::REASON_NO_DOCUMENT : CaptureMessages::REASON_UNREADABLE;
    m_engine->IndexNotTaken(m_notices, path, file, CaptureMessages::Text(reason));
    return;
  }
  m_notices.Forget(path);
  batch->SetIndexRead(read);
  if (result == CCaptureXmlIndexReader::INDEX_INVALID) {
    batch.reset();
    LOG4CXX_WARN(logger, "The index file " << Tollomar::Logging::EscapedUtf8(name)
                                           << " is invalid: " << (readable ? m_reader.Problem() : "no regular file, or too large"));
    RejectIndex(name);
    return;
  }
  m_engine->ProcessBatch(batch.get());
}

void CCaptureXmlIndexSignerThread::RejectIndex(const wxString& name) {
  m_engine->DoLogEvent(EVENT_ERROR, MODULE_CAPTURE_XML, name, CMsg(10413));
  // A failed move leaves it for the next pass, which reports it again.
  if (CaptureFiles::PlaceFile(m_engine->CaptureTrees(), m_idxInDir + "/" + name, m_idxErrDir + "/" + name,
                              true, m_engine->RoadStop()) == CaptureFiles::Placement::NotPlaced)
    LOG4CXX_ERROR(logger, "An invalid index file cannot be moved: " << Tollomar::Logging::EscapedUtf8(name));
}
