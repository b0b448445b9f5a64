// Capture batches left unplaced, each until its situation changes.
#include "engines/Capture/UnplacedBatches.h"

#include <iterator>

bool UnplacedBatches::Situation::operator==(const Situation& other) const {
  if (files.size() != other.files.size() || folders.size() != other.folders.size() || writable != other.writable)
    return false;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileIdentity& a = files[i];
    const FileIdentity& b = other.files[i];
    if (a.exists != b.exists || (a.exists && !a.Same(b))) return false;
  }
  // Other batches write into the target folders all the time: only a
  // folder replaced (or another kind of file) counts.
  for (size_t i = 0; i < folders.size(); ++i) {
    const FileIdentity& a = folders[i];
    const FileIdentity& b = other.folders[i];
    if (a.exists != b.exists || a.directory != b.directory || (a.exists && !a.SameFile(b))) return false;
  }
  return true;
}

bool UnplacedBatches::Known(const wxString& index) {
  // Records of index files that are gone go with them.
  for (auto it = m_batches.begin(); it != m_batches.end();)
    it = FileIdentity::Of(it->first).exists ? std::next(it) : m_batches.erase(it);
  return m_batches.find(index) != m_batches.end();
}

bool UnplacedBatches::StillAsLeft(const wxString& index, const Situation& now) {
  auto found = m_batches.find(index);
  if (found == m_batches.end()) return false;
  const bool same = found->second == now;
  if (!same) m_batches.erase(found);
  return same;
}

void UnplacedBatches::Note(const wxString& index, const Situation& situation) { m_batches[index] = situation; }

void UnplacedBatches::Forget(const wxString& index) { m_batches.erase(index); }
