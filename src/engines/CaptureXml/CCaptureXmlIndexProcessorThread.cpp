/*
 * Moves settled text index files from the source folder to the spool folder and, apart from that,
 * turns entries into batches and batches into record lines. RunPass lists the files and gives each
 * name to ProcessIndex, which asks the arrival tracker before it moves anything. SerializeBatch
 * and BackupIndex both take their bytes from Records, so a spool file and a backup share one
 * layout; the first writes a whole file, the second appends. Both open their folders through the
 * trees the constructor registers.
 */
#include "engines/CaptureXml/CCaptureXmlIndexProcessorThread.h"

#include <memory>

#include "config/entities/CKofaxXmlEngineDescriptor.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/CaptureXml/CCaptureXmlBatch.h"
#include "engines/CaptureXml/CCaptureXmlBatchDocument.h"
#include "engines/CaptureXml/CCaptureXmlIndexEntry.h"
#include "engines/Kofax/TextIndexBatches.h"
#include "engines/Kofax/TextIndexFormat.h"
#include "util/AtomicFile.h"

CCaptureXmlIndexProcessorThread::CCaptureXmlIndexProcessorThread(CCaptureXmlEngine* engine,
                                                                 const CKofaxXmlEngineDescriptor* descriptor)
    : WorkerThread(log4cxx::Logger::getLogger("CCaptureXmlIndexProcessorThread"),
                      "CCaptureXmlIndexProcessorThread", STATE_STOPPED, descriptor != nullptr ? descriptor->GetIdxPriority() : 15),
      m_engine(engine),
      m_descriptor(descriptor) {
  Trace("ctor");
  // Without a descriptor the folders stay empty and no tree is registered; ProcessIndex and
  // BackupIndex then return at once.
  if (descriptor == nullptr) return;
  m_indexDir = descriptor->GetIdxSrcDir();
  m_spoolDir = descriptor->GetIdxSpoolDir();
  for (const wxString& folder : {m_indexDir, m_spoolDir, descriptor->GetIdxBkupDir()}) m_trees.Add(folder);
}

CCaptureXmlIndexProcessorThread::~CCaptureXmlIndexProcessorThread() {
  Trace("dtor");
  // Ended here, while the members and RunPass of this class still exist; by the time the base
  // destructor runs, the trees and the arrival tracker are gone.
  EndThread();
}

void CCaptureXmlIndexProcessorThread::RunPass() {
  m_arrivals.BeginPass();
  for (const wxString& name : CaptureFiles::ListFiles(m_indexDir, ".txt")) {
    // A stop takes effect between two files; those not reached stay in the source folder.
    if (IsStopped()) break;
    ProcessIndex(name);
  }
}

void CCaptureXmlIndexProcessorThread::ProcessIndex(wxString name) {
  Trace("ProcessIndex");
  // The name becomes part of two paths, so one with a folder part, such as ../x.txt, is turned
  // away before either is built.
  if (m_descriptor == nullptr || !IsPlainFileName(name)) return;
  const wxString source = m_descriptor->GetIdxSrcDir() + "/" + name;
  // Still being written: moved once it has stood still for a pass.
  const FileIdentity file = FileIdentity::Of(source);
  if (!file.regular || !m_arrivals.IsComplete(source, file, GetPriority(), FileArrivalTracker::Now())) return;
  // A failed move leaves the file for the next pass.
  CaptureFiles::PlaceFile(m_trees, source, m_spoolDir + "/" + name);
}

void CCaptureXmlIndexProcessorThread::TokenizeEntryLines(wxString text, wxArrayString* lines) {
  Trace("TokenizeEntryLines");
  TextIndexFormat::TokenizeLine(text, lines);
}

void CCaptureXmlIndexProcessorThread::SortEntries(wxArrayString* lines, wxList* batches) {
  Trace("SortEntries");
  TextIndexBatches::Sort<CCaptureXmlBatch>(m_parser, *lines, batches, m_logger, nullptr);
}

std::string CCaptureXmlIndexProcessorThread::Records(CCaptureXmlBatch* batch) {
  return TextIndexBatches::Records<CCaptureXmlBatchDocument>(batch);
}

bool CCaptureXmlIndexProcessorThread::SerializeBatch(CCaptureXmlBatch* batch, wxString path) {
  Trace("SerializeBatch");
  if (batch == nullptr) return false;
  const std::string records = Records(batch);
  Tollomar::TreeFolder folder;
  std::string name;
  // Splits the path into an opened folder and a file name; when the folder cannot be opened
  // through the registered trees, nothing is written.
  if (m_trees.OpenFolderOf(path, &folder, &name) != Tollomar::TreeFolder::Status::Opened) return false;
  Tollomar::AtomicFileOptions options;
  options.mode = 0666;
  return folder.WriteIn(name, records.data(), records.size(), options);
}

bool CCaptureXmlIndexProcessorThread::BackupIndex(CCaptureXmlBatch* batch, wxString name) {
  LOG4CXX_DEBUG(m_logger, "entering BackupIndex");
  if (batch == nullptr || m_descriptor == nullptr || !IsPlainFileName(name)) return false;
  Tollomar::TreeFolder folder;
  // The folder must be open before the append; when opening fails, the records are not even built.
  return m_trees.OpenFolder(m_descriptor->GetIdxBkupDir(), &folder) == Tollomar::TreeFolder::Status::Opened &&
         TextIndexFormat::AppendFile(folder, PathBytes(name), Records(batch));
}
