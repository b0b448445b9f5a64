// Plain file helpers of the engines and the signing road: existence,
// path joining and the transfer semaphores of the hot folder. Files in the
// trees are changed only through their folders' descriptors (TreeFolder,
// OpenedFile), never here.
#ifndef TOL_UTIL_FILEUTILITY_H
#define TOL_UTIL_FILEUTILITY_H

#include <log4cxx/logger.h>
#include <wx/string.h>

// Class-wide operations only; an object holds nothing. Every operation may
// be called from any thread at the same time. Results are snapshots of the
// file system. Nothing throws.
class FileUtility {
 public:
  FileUtility();

  // An existing file (links followed); false for a directory.
  static bool existsFile(const wxString& path);
  // Directory and name joined (no doubled "/"); an empty directory gives
  // the name alone.
  static wxString buildFullFilePath(const wxString& directory, const wxString& name);
  // A file ".upload" in the directory.
  static bool existsUploadSemaphore(const wxString& directory);
  // A file ".downlad" or ".download" in the directory.
  static bool existsDownloadSemaphore(const wxString& directory);

  static log4cxx::LoggerPtr logger;
};

// Blocks the calling thread for `seconds` SECONDS (a negative number: not
// at all). Returns the seconds left unslept, as sleep(3).
unsigned int Sleep(int seconds);

#endif
