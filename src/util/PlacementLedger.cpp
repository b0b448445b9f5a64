#include "util/PlacementLedger.h"

#include "util/FileSystem.h"
#include "util/Logging.h"

namespace Tollomar {

void PlacementLedger::BeginPass() { m_pass.clear(); }

void PlacementLedger::BeginAttempt(const wxString& document) {
  m_document = document;
  m_attempt.clear();
}

bool PlacementLedger::TakenByOther(const wxString& path) const {
  auto it = m_pass.find(path);
  if (it == m_pass.end() || it->second.document == m_document) return false;
  return FileIdentity::Of(path).SameFile(it->second.file);
}

void PlacementLedger::Placed(const wxString& path) { Placed(path, FileIdentity::Of(path)); }

void PlacementLedger::Placed(const wxString& path, const FileIdentity& file) {
  if (!file.exists) return;
  m_attempt.emplace_back(path, file);
  m_pass[path] = Placement{file, m_document};
}

bool PlacementLedger::PlacedByAttempt(const wxString& path) const {
  for (const auto& made : m_attempt)
    if (made.first == path) return FileIdentity::Of(path).SameFile(made.second);
  return false;
}

void PlacementLedger::RemoveAttemptFiles() {
  FileSystem* fs = CurrentFileSystem();
  for (const auto& made : m_attempt) {
    if (!FileIdentity::Of(made.first).SameFile(made.second)) continue;
    LOG4CXX_DEBUG(GetClassLogger("PlacementLedger"),
                  "Removing the output of a failed attempt: " << ToLog(made.first));
    fs->Unlink(PathBytes(made.first).c_str());
    m_pass.erase(made.first);
  }
  m_attempt.clear();
}

}  // namespace Tollomar
