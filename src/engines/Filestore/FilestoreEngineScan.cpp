// What a pass of the scanner takes: the skip test and its bookkeeping of
// arriving files, of sources kept out and of what was listed.
#include <fcntl.h>
#include <unistd.h>
#include <wx/filename.h>

#include "config/entities/CFilestoreProperties.h"
#include "engines/Filestore/FilestoreEngine.h"

namespace {

bool EndsWithWorkSuffix(const wxString& name) {
  // Work files of the signing roads and side files of remote preparations
  // are never documents, wherever they lie.
  return name.EndsWith(".processing") || name.EndsWith(".sigprep") || name.EndsWith(".pam");
}

// Whether the service user may access the entry as `mode` says (no link
// followed).
bool MayAccess(const wxString& path, int mode) {
  return faccessat(AT_FDCWD, PathBytes(path).c_str(), mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool FilestoreEngine::IsSkipFile(wxString folder, wxString name, FilestoreEngine* engine) {
  return IsSkipEntry(folder, name, FileIdentity::Of(folder + "/" + name), engine);
}

bool FilestoreEngine::IsSkipEntry(wxString folder, wxString name, const FileIdentity& file,
                                  FilestoreEngine* engine) {
  if (name.CmpNoCase(".params") == 0) return true;
  // Hidden: markers, semaphores, temporaries of the atomic writers.
  if (name.StartsWith(".")) return true;
  const wxString path = folder + "/" + name;
  if (EndsWithWorkSuffix(name)) {
    if (engine != nullptr && file.regular) engine->m_notices.ReservedName(path, file);
    return true;
  }
  if (engine == nullptr) return false;
  const CFilestoreProperties* properties = engine->GetProperties();
  if (properties == nullptr) return false;
  if (properties->IsUseMetafile() && wxFileName(name).GetExt().CmpNoCase(properties->GetMetaFileExt()) == 0)
    return true;

  if (!file.regular) return true;
  if (engine->IsKeptOut(path, file)) return true;
  // Asked after at the start of the pass, not signed again.
  if (engine->IsWaiting(path, file)) return true;
  if (!engine->m_arrivals.IsComplete(path, file, properties->GetPriority(), FileArrivalTracker::Now()))
    return true;
  // A document the service may not read and write is not taken (it could
  // not be removed once signed): said once until it changes, not at every
  // pass.
  const bool fileOurs = MayAccess(path, R_OK | W_OK);
  if (!fileOurs || !MayAccess(folder, W_OK | X_OK)) {
    engine->m_notices.NotWritable(path, file, fileOurs);
    return true;
  }
  engine->m_listed[path] = file;
  return false;
}

void FilestoreEngine::BeginScanPass() {
  m_arrivals.BeginPass();
  m_notices.BeginPass();
  m_ledger.BeginPass();
  m_listed.clear();
  // Kept-out sources and stuck documents that someone has removed
  // meanwhile are forgotten.
  std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
  // Sources kept because the record of the service's names could not be
  // used are taken again once it can: their results are in place, so the
  // pass removes them without signing them again.
  if (!m_keptForRecord.empty() && m_ownEntries && m_ownEntries->Usable()) {
    for (const wxString& source : m_keptForRecord) m_keptOut.erase(source);
    m_keptForRecord.clear();
  }
  // Markers that stayed when their documents left the road (their removal
  // failed, or the record could not be used then) go once they can: none
  // stands while nothing is on the road.
  if (!m_markersUp && (m_runningIn.exists || m_runningOut.exists) && m_ownEntries && m_ownEntries->Usable())
    DeleteRunning();
  for (auto it = m_keptOut.begin(); it != m_keptOut.end();)
    it = PathGone(it->first) ? m_keptOut.erase(it) : std::next(it);
  m_stuck.DropGone([](const wxString& source) { return PathGone(source); });
  m_ownTold.DropGone([](const wxString& source) { return PathGone(source); });
}
