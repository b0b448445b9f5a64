// Plain file work of the engines and the signing road: existence and lock
// tests, copy, move, delete, directory trees, path joining and the transfer
// semaphores of the hot folder.
#ifndef TOL_UTIL_FILEUTILITY_H
#define TOL_UTIL_FILEUTILITY_H

#include <log4cxx/logger.h>
#include <wx/string.h>

// Class-wide operations only; an object holds nothing. Every operation may
// be called from any thread at the same time. Results are snapshots of the
// file system. Nothing throws.
//
// Writes go through Tollomar::AtomicFile: a copy or a cross-file-system move
// never shows a partial destination, and a failed copy leaves an existing
// destination as it was.
class FileUtility {
 public:
  FileUtility();

  // An existing file (links followed); false for a directory.
  static bool existsFile(const wxString& path);
  // True when the file cannot be opened for reading and writing (missing,
  // a directory, no write permission, read-only file system). No advisory
  // lock is looked at.
  static bool isFileLocked(const wxString& path);
  // Copies; with use_wxfuncs an existing destination is replaced, without
  // it the copy fails when the destination exists.
  static bool copyFile(const wxString& source, const wxString& destination);
  // A rename; across file systems a copy, a rename into place, then removal
  // of the source. False when the source could not be removed (the copy
  // then stays at the destination).
  static bool moveFile(const wxString& source, const wxString& destination);
  // Removes one file (or an empty directory).
  static bool deleteFile(const wxString& path);
  // Removes the tree and the directory itself without following links.
  // Stops at the first entry it cannot remove (reported on stderr).
  // Always 0.
  static int DeleteDirectory(const char* path);
  // Always false.
  static bool IsDots(const char* name);
  // Trailing white space removed and a "/" added when missing; empty stays
  // empty.
  static wxString AppendBackSlash(const wxString& path);
  // Directory and name joined (no doubled "/"); an empty directory gives
  // the name alone.
  static wxString buildFullFilePath(const wxString& directory, const wxString& name);
  // A file ".upload" in the directory.
  static bool existsUploadSemaphore(const wxString& directory);
  // A file ".downlad" or ".download" in the directory.
  static bool existsDownloadSemaphore(const wxString& directory);

  static log4cxx::LoggerPtr logger;
  // Chooses between the two copy forms above; nothing changes it.
  static bool use_wxfuncs;
};

// Blocks the calling thread for `seconds` SECONDS (a negative number: not
// at all). Returns the seconds left unslept, as sleep(3).
unsigned int Sleep(int seconds);
// remove(3) of a file or empty directory: 1 removed, 0 not.
int DeleteFile(const char* path);
// 1 copied, 0 not; an existing destination survives a failed copy and,
// without `overwrite`, any copy.
int CopyFile(const char* source, const char* destination, bool overwrite);
// 1 moved, 0 not. A rename; across file systems a copy to a temporary name
// in the target folder, a rename, then removal of the source; 0 when the
// source cannot be removed (the copy stays at the destination).
int MoveFile(const char* source, const char* destination);

#endif
