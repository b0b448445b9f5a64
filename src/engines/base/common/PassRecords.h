// What the scans of a folder tree remember about files, keyed by path:
// what each file was when last seen, and in which pass. Records of files
// no pass has seen for two passes are dropped, so the memory follows what
// is there. Not thread-safe: one worker thread uses it.
#ifndef TOL_ENGINES_COMMON_PASSRECORDS_H
#define TOL_ENGINES_COMMON_PASSRECORDS_H

#include <cstdint>
#include <map>

#include "util/FileIdentity.h"

template <typename Key>
class PassRecords {
 public:
  // Starts a new pass; forgets records not seen in the last two passes.
  void BeginPass() {
    ++m_pass;
    for (auto it = m_records.begin(); it != m_records.end();) {
      if (it->second.pass + 2 < m_pass)
        it = m_records.erase(it);
      else
        ++it;
    }
  }
  // What `key` was when last seen; null when it has no record.
  const FileIdentity* Find(const Key& key) const {
    auto it = m_records.find(key);
    return it == m_records.end() ? nullptr : &it->second.file;
  }
  // Records `key` as `file`, seen in this pass.
  void Note(const Key& key, const FileIdentity& file) {
    Record& record = m_records[key];
    record.file = file;
    record.pass = m_pass;
  }
  void Forget(const Key& key) { m_records.erase(key); }
  size_t Size() const { return m_records.size(); }

 private:
  struct Record {
    FileIdentity file;
    uint64_t pass = 0;
  };
  std::map<Key, Record> m_records;
  uint64_t m_pass = 0;
};

#endif
