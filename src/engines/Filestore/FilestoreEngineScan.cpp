// What a pass of the scanner takes: the skip test and its bookkeeping of
// arriving files and of sources kept out.
#include <wx/filename.h>

#include "config/entities/CFilestoreProperties.h"
#include "engines/Filestore/FilestoreEngine.h"

namespace {

bool EndsWithWorkSuffix(const wxString& name) {
  // Work files of the signing roads and side files of remote preparations
  // are never documents, wherever they lie.
  return name.EndsWith(".processing") || name.EndsWith(".sigprep") || name.EndsWith(".pam");
}

}  // namespace

bool FilestoreEngine::IsSkipFile(wxString folder, wxString name, FilestoreEngine* engine) {
  if (name.CmpNoCase(".params") == 0) return true;
  // Hidden: markers, semaphores, temporaries of the atomic writers.
  if (name.StartsWith(".")) return true;
  if (EndsWithWorkSuffix(name)) return true;
  if (engine == nullptr) return false;
  const CFilestoreProperties* properties = engine->GetProperties();
  if (properties == nullptr) return false;
  if (properties->IsUseMetafile() && wxFileName(name).GetExt().CmpNoCase(properties->GetMetaFileExt()) == 0)
    return true;

  const wxString path = folder + "/" + name;
  const FileIdentity file = FileIdentity::Of(path);
  if (!file.regular) return true;
  if (engine->IsKeptOut(path, file)) return true;
  return !engine->m_arrivals.IsComplete(path, file, properties->GetPriority(), FileArrivalTracker::Now());
}

void FilestoreEngine::BeginScanPass() {
  m_arrivals.BeginPass();
  // Kept-out sources that someone has removed meanwhile are forgotten.
  for (auto it = m_keptOut.begin(); it != m_keptOut.end();) {
    if (FileIdentity::Of(it->first).exists)
      ++it;
    else
      it = m_keptOut.erase(it);
  }
}
