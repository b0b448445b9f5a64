// Backing up, storing and rejecting hot-folder documents. A source leaves
// the input tree only once its result is in place; a failed attempt takes
// away only what it wrote itself.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <string>

#include <wx/datetime.h>
#include <wx/filename.h>

#include "config/entities/CFilestoreProperties.h"
#include "core/CMsg.h"
#include "engines/Filestore/FilestoreEngine.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "engines/entities/CTaskDescriptor.h"
#include "engines/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/AtomicFile.h"
#include "util/FileSystem.h"
#include "util/FileUtility.h"
#include "util/Logging.h"

namespace {

wxString FolderOf(const wxString& path) {
  const int slash = path.Find('/', true);
  if (slash == wxNOT_FOUND) return ".";
  if (slash == 0) return "/";
  return path.Left(static_cast<size_t>(slash));
}

// The side file of a prepared remote signature.
void DeleteParamFile(const wxString& source) {
  const wxString pam = source + ".pam";
  if (FileIdentity::Of(pam).exists) FileUtility::deleteFile(pam);
}

}  // namespace

// --- Placing files ----------------------------------------------------------------------------

FilestoreEngine::Placement FilestoreEngine::PlaceFile(const wxString& from, const wxString& to) {
  SweepOnce(FolderOf(to));
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  const std::string source = PathBytes(from);
  const std::string target = PathBytes(to);
  // One step: the file is in one place or the other, also after a crash.
  if (fs->Rename(source.c_str(), target.c_str()) == 0) return Placement::Moved;
  LOG4CXX_DEBUG(logger, "rename failed (" << errno << "), copying: " << Tollomar::ToLog(from));
  // Another file system, or a source folder we may not change: a whole
  // copy first, then the source goes.
  if (!Tollomar::AtomicFile::Copy(source.c_str(), target.c_str(), true)) return Placement::NotPlaced;
  if (fs->Unlink(source.c_str()) != 0 && errno != ENOENT) return Placement::PlacedSourceKept;
  return Placement::Moved;
}

FilestoreEngine::Placement FilestoreEngine::PlaceInErrorTree(const wxString& from, const wxString& to) {
  if (!FileIdentity::Of(to).exists) return PlaceFile(from, to);
  const wxFileName name(to);
  const wxString stamp = wxDateTime::Now().Format("%Y%m%d-%H%M%S");
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  const std::string earlier = PathBytes(to);
  for (int n = 0; n < 100; ++n) {
    wxFileName aside(name);
    aside.SetName(name.GetName() + "." + stamp + (n == 0 ? wxString() : wxString::Format("-%d", n)));
    if (fs->RenameNoReplace(earlier.c_str(), PathBytes(aside.GetFullPath()).c_str()) == 0) {
      LOG4CXX_WARN(logger, "An earlier document of that name in the error tree is kept as "
                               << Tollomar::ToLog(aside.GetFullPath()));
      return PlaceFile(from, to);
    }
    if (errno != EEXIST) break;
  }
  LOG4CXX_ERROR(logger, "The earlier document in the error tree cannot be renamed aside: " << Tollomar::ToLog(to));
  return Placement::NotPlaced;
}

void FilestoreEngine::SweepOnce(const wxString& folder) {
  if (!m_swept.insert(folder).second) return;
  const std::string path = PathBytes(folder);
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  while (struct dirent* entry = readdir(dir)) {
    const wxString name(entry->d_name, wxConvFile);
    if (!Tollomar::AtomicFile::IsTemporaryName(name)) continue;
    const std::string file = path + "/" + entry->d_name;
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    LOG4CXX_INFO(logger, "Removing an unfinished temporary file: " << Tollomar::ToLog(folder + "/" + name));
    fs->Unlink(file.c_str());
  }
  closedir(dir);
}

FilestoreEngine::OutputSnapshot FilestoreEngine::TakeOutputSnapshot(CTaskDescriptor* task) const {
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  OutputSnapshot snapshot;
  wxArrayString destinations;
  destinations.Add(record->getDestfile());
  // An image may become "<name>.pdf" on the road.
  if (record->getFiletype() == TaskDocumentDescriptor::FILETYPE_IMAGE)
    destinations.Add(record->getDestfile() + ".pdf");
  const wxString extensions[] = {record->getDetachedSigfileExt(), record->getEnvelopedSigfileExt(),
                                 record->getTimestampExt(), record->getDigestSigfileExt()};
  for (const wxString& destination : destinations) {
    if (destination.empty()) continue;
    snapshot.before[destination] = FileIdentity::Of(destination);
    for (const wxString& extension : extensions) {
      const wxString path = destination + "." + extension;
      snapshot.before[path] = FileIdentity::Of(path);
    }
  }
  return snapshot;
}

void FilestoreEngine::RemoveAttemptOutputs(const OutputSnapshot& snapshot) {
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  for (const auto& entry : snapshot.before) {
    const FileIdentity now = FileIdentity::Of(entry.first);
    if (!now.regular || now.Same(entry.second)) continue;
    LOG4CXX_DEBUG(logger, "Removing the output of a failed attempt: " << Tollomar::ToLog(entry.first));
    fs->Unlink(PathBytes(entry.first).c_str());
  }
}

bool FilestoreEngine::OutputChanged(const OutputSnapshot& snapshot) {
  for (const auto& entry : snapshot.before) {
    const FileIdentity now = FileIdentity::Of(entry.first);
    if (now.regular && !now.Same(entry.second)) return true;
  }
  return false;
}

void FilestoreEngine::RemoveSource(const wxString& source) {
  if (Tollomar::CurrentFileSystem()->Unlink(PathBytes(source).c_str()) == 0 || errno == ENOENT) return;
  ReportKept(source);
}

void FilestoreEngine::ReportKept(const wxString& source) {
  Event(EVENT_ERROR, MODULE_POSTPROCESSING, source,
        FilestoreMessages::Text(FilestoreMessages::SOURCE_NOT_REMOVED));
  KeepOut(source);
}

void FilestoreEngine::KeepOut(const wxString& path) {
  const FileIdentity file = FileIdentity::Of(path);
  if (file.exists) m_keptOut[path] = file;
}

// --- Metafiles --------------------------------------------------------------------------------

bool FilestoreEngine::MetafileOf(CTaskDescriptor* task, wxString* metafile, wxString* targetName) {
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  const wxString extension = m_properties->GetMetaFileExt();
  // A converted image's metafile was found under the image's name.
  const wxString document = task->isConvertedDocument() && !record->getOriginfile().empty()
                                ? record->getOriginfile()
                                : record->getSourcefile();
  *metafile = document + "." + extension;
  *targetName = record->getFilename() + "." + extension;
  if (!IsPlainFileName(*targetName) || !IsPlainFileName(metafile->AfterLast('/'))) return false;
  return FileIdentity::Of(*metafile).regular;
}

void FilestoreEngine::MoveMetafile(const wxString& metafile, const wxString& folder,
                                   const wxString& targetName, bool announce) {
  if (announce) Event(EVENT_SUCCESS, MODULE_SIGNATURE, metafile, CMsg(10404));
  const wxString target = folder + "/" + targetName;
  if (PlaceFile(metafile, target) != Placement::NotPlaced) return;
  Event(EVENT_ERROR, MODULE_POSTPROCESSING, target, CMsg(10136));
  PlaceInErrorTree(metafile, m_properties->GetErrordir() + "/" + targetName);
}

void FilestoreEngine::FinishInput(CTaskDescriptor* task, bool toErrorTree) {
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  if (task->isConvertedDocument() && !record->getOriginfile().empty())
    FileUtility::deleteFile(record->getOriginfile());
  DeleteParamFile(record->getSourcefile());
  wxString metafile, targetName;
  if (!m_properties->IsUseMetafile() || !MetafileOf(task, &metafile, &targetName)) return;
  if (toErrorTree) {
    Event(EVENT_SUCCESS, MODULE_SIGNATURE, metafile, CMsg(10379));
    PlaceInErrorTree(metafile, m_properties->GetErrordir() + "/" + targetName);
    return;
  }
  const wxString folder = m_properties->GetMetaFileOutdir().empty() ? m_properties->GetOutputdir()
                                                                    : m_properties->GetMetaFileOutdir();
  MoveMetafile(metafile, folder, targetName, true);
}

// --- Backup, store, reject ------------------------------------------------------------------

void FilestoreEngine::Backup(CTaskDescriptor* task) {
  if (m_properties == nullptr || !m_properties->IsBackupDocuments()) return;
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  const wxString source = record->getSourcefile();
  if (!CheckPath(m_backupDir, record->getPathoffset())) {
    Event(EVENT_ERROR, MODULE_PREPROCESSING, source, CMsg(10087));
    return;
  }
  SweepOnce(FolderOf(record->getBackupfile()));
  if (FileUtility::copyFile(source, record->getBackupfile()))
    Event(EVENT_SUCCESS, MODULE_PREPROCESSING, source, CMsg(10164));
  else
    Event(EVENT_ERROR, MODULE_PREPROCESSING, source, CMsg(10163));
}

void FilestoreEngine::Store(CTaskDescriptor* task, const OutputSnapshot& snapshot) {
  TOL_TRACE_ENTER(logger, "FilestoreEngine::Store");
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  const wxString source = record->getSourcefile();
  const wxString destination = record->getDestfile();

  if (task->isTimestamp() || task->isDetachedSignature()) {
    // The document goes beside its signature file in one move.
    Placement placed = PlaceFile(source, destination);
    bool inErrorTree = false;
    if (placed == Placement::NotPlaced) {
      Event(EVENT_ERROR, MODULE_POSTPROCESSING, source, CMsg(10137));
      // A signature without its document is no result.
      RemoveAttemptOutputs(snapshot);
      if (CheckPath(m_errorDir, record->getPathoffset())) placed = PlaceInErrorTree(source, record->getErrorfile());
      if (placed == Placement::NotPlaced) {
        Event(EVENT_ERROR, MODULE_POSTPROCESSING, source, CMsg(10134));
        return;
      }
      inErrorTree = true;
    }
    if (placed == Placement::PlacedSourceKept) ReportKept(source);
    FinishInput(task, inErrorTree);
    return;
  }

  // The road has put the signed document (or the enveloping signature) in
  // place; the source goes only when that is so.
  wxString result = destination;
  if (task->getSignatureType() == CTaskDescriptor::SIGTYPE_ENVELOPED)
    result = destination + "." + record->getEnvelopedSigfileExt();
  if (!FileIdentity::Of(result).regular) {
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, source, CMsg(10137));
    return;
  }
  RemoveSource(source);
  FinishInput(task, false);
}

void FilestoreEngine::Reject(CTaskDescriptor* task, const OutputSnapshot& snapshot) {
  TOL_TRACE_ENTER(logger, "FilestoreEngine::Reject");
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  const wxString source = record->getSourcefile();
  RemoveAttemptOutputs(snapshot);
  DeleteParamFile(source);
  if (!CheckPath(m_errorDir, record->getPathoffset())) {
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, source, CMsg(10139));
    return;
  }
  const Placement placed = PlaceInErrorTree(source, record->getErrorfile());
  if (placed == Placement::NotPlaced) {
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, source, CMsg(10134));
    return;
  }
  if (placed == Placement::PlacedSourceKept) ReportKept(source);
  FinishInput(task, true);
}

// --- Kept-out sources -------------------------------------------------------------------------

bool FilestoreEngine::IsKeptOut(const wxString& path, const FileIdentity& file) {
  auto it = m_keptOut.find(path);
  if (it == m_keptOut.end()) return false;
  if (it->second.Same(file)) return true;
  m_keptOut.erase(it);
  return false;
}
