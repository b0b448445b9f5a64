/*
 * Turns the ".txt" files of the spool folder into batches, one CKofaxBatch per file. RunPass lists
 * the folder and gives each name to ProcessIndex, which reads the bytes, decodes and splits them
 * into lines, parses each line and adds it to the batch. The filled batch goes to the engine's
 * ProcessBatch on this same thread, so the next file waits until that call returns.
 */
#include "engines/Kofax/CKofaxIndexSignerThread.h"

#include <memory>
#include <string>
#include <vector>

#include "config/entities/CKofaxEngineDescriptor.h"
#include "core/CMsg.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Kofax/CKofaxBatch.h"
#include "engines/Kofax/CKofaxIndexEntry.h"
#include "engines/Kofax/KofaxEngine.h"
#include "engines/Kofax/TextIndexFormat.h"
#include "logging/ILogTarget.h"
#include "util/TreeFolder.h"
#include "logging/LogText.h"
#include "util/Logging.h"

// Without a descriptor the poll interval falls back to 5 and the folder members stay empty.
CKofaxIndexSignerThread::CKofaxIndexSignerThread(CKofaxEngine* engine, const CKofaxEngineDescriptor* descriptor)
    : WorkerThread(Tollomar::GetClassLogger("CKofaxIndexSignerThread"), "CKofaxIndexSignerThread",
                   STATE_STOPPED, descriptor != nullptr ? descriptor->GetDocPriority() : 5),
      m_engine(engine) {
  Trace("ctor");
  if (descriptor == nullptr) return;
  m_spoolDir = descriptor->GetIdxSpoolDir();
  m_docOutDir = descriptor->GetDocOutDir();
  m_idxOutDir = descriptor->GetIdxOutDir();
  m_idxErrDir = descriptor->GetIdxErrDir();
}

CKofaxIndexSignerThread::~CKofaxIndexSignerThread() {
  Trace("dtor");
  // Must run here, while the parser and folder strings a pass uses still exist; the base
  // destructor runs after they are gone.
  EndThread();
}

void CKofaxIndexSignerThread::BeforeFirstPass() {
  // The engine guards this with a mutex and a flag: the first worker recovers, and another one
  // arriving meanwhile waits until that is done.
  if (m_engine != nullptr) m_engine->RecoverOnce();
}

void CKofaxIndexSignerThread::RunPass() {
  Tollomar::TreeFolder spool;
  if (m_engine->CaptureTrees().OpenFolder(m_spoolDir, &spool) != Tollomar::TreeFolder::Status::Opened) return;
  for (const wxString& name : CaptureFiles::ListFiles(m_spoolDir, ".txt", spool.fd())) {
    if (!IsRunning()) break;
    ProcessIndex(name);
  }
}

void CKofaxIndexSignerThread::ProcessIndex(wxString name) {
  Trace("ProcessIndex");
  if (!IsPlainFileName(name)) return;
  const wxString path = m_spoolDir + "/" + name;
  // Read from the spool folder opened below the engine's trees.
  Tollomar::TreeFolder spool;
  if (m_engine->CaptureTrees().OpenFolder(m_spoolDir, &spool) != Tollomar::TreeFolder::Status::Opened) return;
  std::string bytes;
  FileIdentity read;
  if (TextIndexFormat::ReadFileAt(spool.fd(), PathBytes(name), spool.OwnFiles(), &bytes, &read) !=
      TextIndexFormat::ReadResult::Read)
    return;
  std::vector<wxString> lines;
  // A failed split drops lines already collected, so the file takes the exit for files without a
  // line below instead of becoming a partial batch.
  if (!TextIndexFormat::SplitLines(TextIndexFormat::Decode(bytes), &lines)) lines.clear();

  std::unique_ptr<CKofaxBatch> batch(new CKofaxBatch());
  batch->SetIdxFile(name);
  batch->SetIndexRead(read);
  bool named = false;
  bool anyLine = false;
  for (const wxString& line : lines) {
    // A blank line holds no record at all.
    if (line.Strip(wxString::both).empty()) continue;
    anyLine = true;
    std::unique_ptr<CKofaxIndexEntry> entry(m_parser.ParseEntry(line));
    // With one unreadable line followed by valid records A and B, the batch gets three documents
    // and takes its name, size and operator from A.
    if (entry && !named) {
      batch->SetBatchName(entry->GetBatchName());
      batch->SetBatchSize(entry->GetBatchSize());
      batch->SetOperator(entry->GetOperator());
      batch->StartProcessing();
      named = true;
    }
    batch->AddDocument(entry.get());
  }
  if (!anyLine) return;
  if (!named) {
    m_engine->DoLogEvent(EVENT_ERROR, MODULE_KOFAX, name, CMsg(10413));
    if (CaptureFiles::PlaceFile(m_engine->CaptureTrees(), path, m_idxErrDir + "/" + name, true,
                                m_engine->RoadStop()) == CaptureFiles::Placement::NotPlaced)
      LOG4CXX_ERROR(m_logger, "A spool file without records cannot be moved: " << Tollomar::Logging::EscapedUtf8(name));
    return;
  }
  // The batch's end places the spool file (CKofaxEngine::FinishIndex).
  m_engine->ProcessBatch(batch.get());
}
