// What an engine has told about things its passes find and cannot take (a
// file it may not read, a folder it cannot enter, an index file it cannot
// read, a document it cannot place, a task row it cannot take), so that
// each is told once until it changes. It is told again only when it is
// found in another state than the one told (`same` decides), or after
// the caller forgot it, having seen the thing taken or its condition
// gone. A record goes only then, or when its subject is gone (DropGone):
// never because a pass did not look at it (a pass that a rejected batch
// ended early, a folder left for now, a batch limit reached).
//
// Not thread-safe: one worker uses it, or its owner locks around it.
#ifndef TOL_ENGINES_COMMON_TOLDONCE_H
#define TOL_ENGINES_COMMON_TOLDONCE_H

#include <wx/string.h>

#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "util/FileIdentity.h"

template <typename Key>
class ToldOnce {
 public:
  // Whether the state told and the state now are the same.
  using Same = std::function<bool(const FileIdentity& told, const FileIdentity& now)>;

  // Whether `key` was told, in whatever state.
  bool Told(const Key& key) const { return m_told.count(key) != 0; }
  // Whether `key` was told in the state `now` (FileIdentity::Same).
  bool Told(const Key& key, const FileIdentity& now) const { return Told(key, now, SameState); }
  bool Told(const Key& key, const FileIdentity& now, const Same& same) const {
    auto it = m_told.find(key);
    return it != m_told.end() && same(it->second, now);
  }
  // True the first time `key` is found in the state `now`, which is
  // recorded as told.
  bool FirstTime(const Key& key, const FileIdentity& now) { return FirstTime(key, now, SameState); }
  bool FirstTime(const Key& key, const FileIdentity& now, const Same& same) {
    const bool told = Told(key, now, same);
    m_told[key] = now;
    return !told;
  }
  // Records `key` as told in the state `now`.
  void Note(const Key& key, const FileIdentity& now) { m_told[key] = now; }
  // The thing was taken or its condition is gone: told anew next time.
  void Forget(const Key& key) { m_told.erase(key); }
  // Drops the records of things `gone` says are no more.
  void DropGone(const std::function<bool(const Key&)>& gone) {
    for (auto it = m_told.begin(); it != m_told.end();) it = gone(it->first) ? m_told.erase(it) : std::next(it);
  }
  bool Empty() const { return m_told.empty(); }
  size_t Size() const { return m_told.size(); }

 private:
  static bool SameState(const FileIdentity& told, const FileIdentity& now) { return told.Same(now); }

  std::map<Key, FileIdentity> m_told;
};

// Whether nothing stands at `path` (file-system bytes, or text through
// PathBytes) any more, no link followed. A path too long for the system
// is looked up from its folder; one that cannot be looked up at all counts
// as standing.
bool PathGone(const std::string& path);
bool PathGone(const wxString& path);

#endif
