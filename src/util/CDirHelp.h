// Directory scanning with wildcard patterns, and small helpers on byte-string
// paths.
#ifndef TOL_UTIL_CDIRHELP_H
#define TOL_UTIL_CDIRHELP_H

#include <dirent.h>
#include <log4cxx/logger.h>
#include <wx/string.h>

#include <string>
#include <vector>

// One collected entry.
struct FileStruct {
  std::string FileName;  // scanned directory, "/" (unless it ends in one), name
  bool IsDir = false;    // always false: directories are never collected
};

// Not for use by several threads, not even with one object per thread: the
// names returned by MyFindFirst/MyFindNext live in buffers shared by all objects, valid until the next such call.
class CDirHelp {
 public:
  // Empty object with no limit on the files collected.
  CDirHelp();
  // Scans strStartDir for files matching strPattern (ignoring case) into
  // the list read by FindNext. Directories are descended into when
  // nRecursive is 1 (never "." and "..", never through a symbolic link,
  // never one beside which "<name>.lock" exists). Files whose extension is
  // strExcludeExt, holds "uploading", or whose name starts with "." are
  // left out; at most nMaxFiles are collected.
  CDirHelp(std::string strStartDir, std::string strPattern, std::string strExcludeExt,
           int nRecursive, int nMaxFiles);
  virtual ~CDirHelp();

  // Appends the qualifying files of dir to out. Always 1.
  int GetDirectories(std::string dir, std::string pattern, int recursive,
                     std::vector<FileStruct>* out);
  // Moves the last collected entry into *file: 0, or -1 when none is left.
  int FindNext(FileStruct* file);
  int GetNumOfFoundFiles() const;

  // stat(2) says directory (links followed).
  bool IsDirectory(const char* path);
  // A plain file "<path>.lock" exists.
  bool IsLocked(const char* path);
  // Opens a search; returns the first entry name matching the pattern
  // ignoring case ("." and ".." included), or null.
  char* MyFindFirst(const char* path, const char* pattern);
  char* MyFindNext();
  int MyFindClose();
  // Number of entries of path matching the pattern ignoring case.
  int GetNumofFiles(const char* path, const char* pattern);

  // Wildcards "*" and "?", no classes, no escapes.
  static bool PatiMatch(const char* pattern, const char* name);

  static log4cxx::LoggerPtr m_logger;

 private:
  char m_Pattern[1024];
  DIR* m_Dir;
  std::vector<std::string> m_DirList;
  std::vector<FileStruct> m_DirStack;
  int m_MaxFiles;
  int m_FoundFiles;
  std::string m_ExcludeExt;
};

#endif
