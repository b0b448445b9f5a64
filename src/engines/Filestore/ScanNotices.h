// What a scan of the input tree never takes, reported once: entries that
// are neither regular files nor folders (links, FIFOs, sockets, devices),
// files named like the service's own work files, files the service may
// not read and write (or whose folder it may not write), folders whose
// subfolders lie below the depth limit, folders the service may not
// enter, and files and folders whose path is too long for the system.
// Each is reported again only when it changes (a file: its identity; a
// folder, and a path too long: its device and inode; an entry of another
// kind: its kind, device and inode, and for a link its times too), or
// when a folder not entered was entered meanwhile (a condition that went
// and came back); records go with what they are about (ToldOnce),
// whatever the passes look at.
//
// Threads: the hot folder's worker alone.
#ifndef TOL_ENGINES_FILESTORE_SCANNOTICES_H
#define TOL_ENGINES_FILESTORE_SCANNOTICES_H

#include <wx/string.h>

#include <functional>
#include <string>

#include "engines/Filestore/FilestoreMessages.h"
#include "engines/base/common/FileSearch.h"
#include "engines/base/common/ToldOnce.h"

class ScanNotices : public FileSearch::Observer {
 public:
  // Raises the WARNING for a file (path as text) with a message.
  using Report = std::function<void(const wxString& file, const wxString& message)>;

  explicit ScanNotices(Report report) : m_report(std::move(report)) {}

  void BeginPass();
  void TooDeep(const wxString& folder, const FileIdentity& identity) override;
  void NotEntered(const wxString& folder, const FileIdentity& identity, int error) override;
  void Entered(const wxString& folder) override;
  void TooLong(const wxString& path, const FileIdentity& identity, bool folder) override;
  void NotRegular(const wxString& path, const FileIdentity& entry) override;
  // Hands on every displaced removal name (the engine places it).
  void Displaced(const wxString& path) override {
    if (m_displaced) m_displaced(path);
  }
  void OnDisplaced(std::function<void(const wxString& path)> displaced) { m_displaced = std::move(displaced); }
  void ReservedName(const wxString& path, const FileIdentity& file);
  // `folderToo`: the file is ours to write, but not its folder.
  void NotWritable(const wxString& path, const FileIdentity& file, bool folderToo);

 private:
  // True the first time `key` is seen as `file` (`contentMatters`: size
  // and time count, else only device and inode; an entry that cannot be
  // examined is the same as the last that could not).
  bool FirstTime(const std::string& key, const FileIdentity& file, bool contentMatters);
  static bool FirstTimeIn(ToldOnce<std::string>& told, const std::string& key, const FileIdentity& file,
                          bool contentMatters);

  Report m_report;
  std::function<void(const wxString& path)> m_displaced;
  ToldOnce<std::string> m_records;
  // Folders not entered, apart: entering one ends only that notice.
  ToldOnce<std::string> m_notEntered;
};

#endif
