/*
 * Keeps a scan that meets the same troublesome entry in pass after pass from reporting it each
 * time. Each notice looks up the path's bytes together with the entry's identity, and calls
 * m_report only when that pair is new. Folders that could not be entered have a list of their own,
 * so that Entered can forget them without touching the other notices, which share m_records.
 * BeginPass prunes both lists.
 */
#include "engines/Filestore/ScanNotices.h"

#include <sys/stat.h>

#include "util/Limits.h"

void ScanNotices::BeginPass() {
  for (ToldOnce<std::string>* told : {&m_records, &m_notEntered})
    if (!told->Empty()) told->DropGone([](const std::string& path) { return PathGone(path); });
}

bool ScanNotices::FirstTime(const std::string& key, const FileIdentity& file, bool contentMatters) {
  return FirstTimeIn(m_records, key, file, contentMatters);
}

bool ScanNotices::FirstTimeIn(ToldOnce<std::string>& told, const std::string& key, const FileIdentity& file,
                              bool contentMatters) {
  return told.FirstTime(key, file, [contentMatters](const FileIdentity& before, const FileIdentity& now) {
    // True means already told. An absent entry matches only an earlier absent one. Otherwise
    // contentMatters picks the test: with it a file changed in place is told again, without it
    // only a different file at the same path is.
    return !now.exists ? !before.exists : contentMatters ? before.Same(now) : before.SameFile(now);
  });
}

void ScanNotices::Entered(const wxString& folder) {
  // Once a folder has been entered, a later failure is news again, even though its device and
  // inode are the same.
  if (!m_notEntered.Empty()) m_notEntered.Forget(PathBytes(folder));
}

void ScanNotices::TooDeep(const wxString& folder, const FileIdentity& identity) {
  // Content does not matter here: files added to the folder change its times but not its depth.
  if (!FirstTime(PathBytes(folder), identity, false)) return;
  m_report(folder, wxString::Format(FilestoreMessages::Text(FilestoreMessages::TOO_DEEP),
                                    Tollomar::Limits::kMaxFolderDepth));
}

void ScanNotices::ReservedName(const wxString& path, const FileIdentity& file) {
  if (!FirstTime(PathBytes(path), file, true)) return;
  m_report(path, FilestoreMessages::Text(FilestoreMessages::RESERVED_NAME));
}

void ScanNotices::NotWritable(const wxString& path, const FileIdentity& file, bool folderToo) {
  // The stricter comparison lets a file that was changed since, and still cannot be written, be
  // reported anew.
  if (!FirstTime(PathBytes(path), file, true)) return;
  m_report(path, FilestoreMessages::Text(folderToo ? FilestoreMessages::FOLDER_NOT_WRITABLE
                                                   : FilestoreMessages::FILE_NOT_WRITABLE));
}

void ScanNotices::NotEntered(const wxString& folder, const FileIdentity& identity, int error) {
  // Entries coming and going change a folder's times: it is the same
  // folder while its device and inode are.
  if (!FirstTimeIn(m_notEntered, PathBytes(folder), identity, false)) return;
  m_report(folder, FileSearch::NotEnteredText(error));
}

void ScanNotices::TooLong(const wxString& path, const FileIdentity& identity, bool folder) {
  if (!FirstTime(PathBytes(path), identity, false)) return;
  m_report(path, FileSearch::TooLongText(path, folder));
}

void ScanNotices::NotRegular(const wxString& path, const FileIdentity& entry) {
  // A link is never changed in place, only replaced; the times of a pipe,
  // socket or device move with its use, which changes nothing of what it is.
  const bool first =
      m_records.FirstTime(PathBytes(path), entry, [](const FileIdentity& told, const FileIdentity& now) {
        // An inode number can be reused after a deletion, so an entry of another type is new even
        // where device and inode agree.
        if (told.type != now.type) return false;
        return now.type == S_IFLNK ? told.Same(now) : told.SameFile(now);
      });
  if (first) m_report(path, FileSearch::NotRegularText(entry.type));
}
