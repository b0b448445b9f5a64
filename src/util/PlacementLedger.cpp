#include "util/PlacementLedger.h"

#include "util/Logging.h"
#include "util/TreeFolder.h"

namespace Tollomar {

PlacementLedger::Attempt& PlacementLedger::Current() { return m_attempts[std::this_thread::get_id()]; }

const PlacementLedger::Attempt* PlacementLedger::CurrentOrNull() const {
  auto it = m_attempts.find(std::this_thread::get_id());
  return it != m_attempts.end() ? &it->second : nullptr;
}

void PlacementLedger::BeginPass() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pass.clear();
  m_attempts.clear();
}

void PlacementLedger::BeginAttempt(const wxString& document) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Attempt& attempt = Current();
  attempt.document = document;
  attempt.files.clear();
}

bool PlacementLedger::TakenByOther(const wxString& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_pass.find(path);
  const Attempt* attempt = CurrentOrNull();
  if (it == m_pass.end() || it->second.document == (attempt != nullptr ? attempt->document : wxString()))
    return false;
  return At(path).SameFile(it->second.file);
}

FileIdentity PlacementLedger::At(const wxString& path) const {
  TreeFolder folder;
  std::string name;
  if (m_trees == nullptr || m_trees->OpenFolderOf(path, &folder, &name) != TreeFolder::Status::Opened)
    return FileIdentity();
  return folder.Entry(name);
}

void PlacementLedger::Placed(const wxString& path) { Placed(path, At(path)); }

void PlacementLedger::Placed(const wxString& path, const FileIdentity& file) {
  if (!file.exists) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  Attempt& attempt = Current();
  attempt.files.emplace_back(path, file);
  m_pass[path] = Placement{file, attempt.document};
}

bool PlacementLedger::PlacedByAttempt(const wxString& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Attempt* attempt = CurrentOrNull();
  if (attempt == nullptr) return false;
  for (const auto& made : attempt->files)
    if (made.first == path) return At(path).SameFile(made.second);
  return false;
}

void PlacementLedger::RemoveAttemptFiles() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Attempt& attempt = Current();
  for (const auto& made : attempt.files) {
    TreeFolder folder;
    std::string name;
    if (m_trees == nullptr || m_trees->OpenFolderOf(made.first, &folder, &name) != TreeFolder::Status::Opened)
      continue;
    if (!folder.Entry(name).SameFile(made.second)) continue;
    LOG4CXX_DEBUG(GetClassLogger("PlacementLedger"),
                  "Removing the output of a failed attempt: " << ToLog(made.first));
    if (folder.RemoveIfSame(name, made.second)) m_pass.erase(made.first);
  }
  attempt.files.clear();
}

}  // namespace Tollomar
