/*
 * Remembers placed files by path and identity in two maps under one mutex: m_pass for the whole
 * pass, shared by the threads, and m_attempts with one entry per thread id. BeginPass empties
 * both, BeginAttempt sets the calling thread's document, and Placed then enters a file in both.
 * TakenByOther and PlacedByAttempt compare the file now at the path with the recorded one, and
 * RemoveAttemptFiles undoes the calling thread's attempt.
 */
#include "util/PlacementLedger.h"

#include "util/Logging.h"
#include "util/TreeFolder.h"

namespace Tollomar {

PlacementLedger::Attempt& PlacementLedger::Current() { return m_attempts[std::this_thread::get_id()]; }

// Looks up without inserting, so a query from a thread that has begun no attempt leaves no entry
// behind.
const PlacementLedger::Attempt* PlacementLedger::CurrentOrNull() const {
  auto it = m_attempts.find(std::this_thread::get_id());
  return it != m_attempts.end() ? &it->second : nullptr;
}

// Clears the attempts of every thread, not just the caller's, so it belongs between passes, when
// no attempt is under way.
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
  attempt.placed.Clear();
}

bool PlacementLedger::TakenByOther(const wxString& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_pass.find(path);
  const Attempt* attempt = CurrentOrNull();
  // A thread without an attempt counts as the empty document, so a file placed for a named
  // document is another's to it.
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

// Takes no lock here: the overload it calls locks m_mutex, which is not recursive.
void PlacementLedger::Placed(const wxString& path) {
  TreeFolder folder;
  std::string name;
  if (m_trees != nullptr && m_trees->OpenFolderOf(path, &folder, &name) == TreeFolder::Status::Opened)
    Placed(path, folder, name, folder.Entry(name));
}

void PlacementLedger::Placed(const wxString& path, const TreeFolder& folder, const std::string& name,
                             const FileIdentity& file) {
  if (!file.exists) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  Attempt& attempt = Current();
  attempt.files.emplace_back(path, file);
  attempt.placed.Add(folder, name, file);
  m_pass[path] = Placement{file, attempt.document};
}

bool PlacementLedger::PlacedByAttempt(const wxString& path, TreeFolder* folder) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Attempt* attempt = CurrentOrNull();
  if (attempt == nullptr) return false;
  for (const auto& made : attempt->files) {
    if (made.first != path) continue;
    TreeFolder opened;
    std::string name;
    if (m_trees == nullptr || m_trees->OpenFolderOf(path, &opened, &name) != TreeFolder::Status::Opened ||
        !opened.Entry(name).SameFile(made.second))
      return false;
    // Handed over only after the identity check, so on false the caller's folder is untouched.
    if (folder != nullptr) *folder = std::move(opened);
    return true;
  }
  return false;
}

bool PlacementLedger::AttemptPlacedOnlyIn(const TreeFolder& folder) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Attempt* attempt = CurrentOrNull();
  return attempt == nullptr || attempt->placed.AllIn(folder);
}

void PlacementLedger::RemoveAttemptFiles() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Attempt& attempt = Current();
  if (!attempt.files.empty())
    LOG4CXX_DEBUG(GetClassLogger("PlacementLedger"),
                  "Taking back the output of a failed attempt: " << ToLog(attempt.document));
  attempt.placed.TakeBack();
  attempt.placed.Clear();
  // A folder that could not be held: by its path.
  for (const auto& made : attempt.files) {
    TreeFolder folder;
    std::string name;
    if (m_trees == nullptr || m_trees->OpenFolderOf(made.first, &folder, &name) != TreeFolder::Status::Opened)
      continue;
    // The pass entry goes only when the removal by path reports success; one that stays counts in
    // TakenByOther only while the path holds that same file.
    if (folder.RemoveIfSame(name, made.second)) m_pass.erase(made.first);
  }
  attempt.files.clear();
}

}  // namespace Tollomar
