#include "engines/Filestore/ScanNotices.h"

void ScanNotices::BeginPass() {
  ++m_pass;
  for (auto it = m_records.begin(); it != m_records.end();) {
    if (it->second.pass + 2 < m_pass)
      it = m_records.erase(it);
    else
      ++it;
  }
}

bool ScanNotices::FirstTime(const std::string& key, const FileIdentity& file, bool contentMatters) {
  auto it = m_records.find(key);
  const bool known = it != m_records.end() &&
                     (contentMatters ? it->second.file.Same(file) : it->second.file.SameFile(file));
  Record& record = m_records[key];
  record.file = file;
  record.pass = m_pass;
  return !known;
}

void ScanNotices::UnreadableName(const wxString& folder, const std::string& name, const FileIdentity& file) {
  const std::string key = PathBytes(folder) + "/" + name;
  if (!FirstTime(key, file, true)) return;
  // The name as far as it is text; the other bytes as \xNN.
  wxString shown;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f)
      shown += static_cast<char>(c);
    else
      shown += wxString::Format("\\x%02x", c);
  }
  m_report(folder + "/" + shown, FilestoreMessages::Text(FilestoreMessages::UNREADABLE_NAME));
}

void ScanNotices::TooDeep(const wxString& folder, const FileIdentity& identity) {
  if (!FirstTime(PathBytes(folder), identity, false)) return;
  m_report(folder, wxString::Format(FilestoreMessages::Text(FilestoreMessages::TOO_DEEP), FileSearch::kMaxDepth));
}

void ScanNotices::ReservedName(const wxString& path, const FileIdentity& file) {
  if (!FirstTime(PathBytes(path), file, true)) return;
  m_report(path, FilestoreMessages::Text(FilestoreMessages::RESERVED_NAME));
}
