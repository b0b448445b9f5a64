#include "util/FileUtility.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <unistd.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "util/AtomicFile.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/Logging.h"

log4cxx::LoggerPtr FileUtility::logger = Tollomar::GetClassLogger("FileUtility");
bool FileUtility::use_wxfuncs = true;

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (Tollomar::CurrentFileSystem()->Remove(path) != 0) {
    perror(path);
    return -1;
  }
  return 0;
}

}  // namespace

FileUtility::FileUtility() { LOG4CXX_DEBUG(logger, "entering FileUtility::ctor()"); }

bool FileUtility::existsFile(const wxString& path) { return wxFileExists(path); }

bool FileUtility::isFileLocked(const wxString& path) {
  wxFile file;
  if (!file.Open(path, wxFile::read_write, wxS_DEFAULT)) return true;
  file.Close();
  return false;
}

bool FileUtility::copyFile(const wxString& source, const wxString& destination) {
  LOG4CXX_DEBUG(logger, "entering FileUtility::copyFile()");
  // The wx form replaces an existing destination, the other keeps it.
  bool result = CopyFile(PathBytes(source).c_str(), PathBytes(destination).c_str(), use_wxfuncs) == 1;
  LOG4CXX_DEBUG(logger, "leaving FileUtility::copyFile: " << (result ? 1 : 0));
  return result;
}

bool FileUtility::moveFile(const wxString& source, const wxString& destination) {
  LOG4CXX_DEBUG(logger, "entering FileUtility::moveFile()");
  // Both forms move the same way: reporting success while the source stays
  // would make a hot folder take the document again.
  bool result = MoveFile(PathBytes(source).c_str(), PathBytes(destination).c_str()) == 1;
  LOG4CXX_DEBUG(logger, "leaving FileUtility::moveFile: " << (result ? 1 : 0));
  return result;
}

bool FileUtility::deleteFile(const wxString& path) {
  LOG4CXX_DEBUG(logger, "entering FileUtility::deleteFile()");
  return DeleteFile(PathBytes(path).c_str()) == 1;
}

int FileUtility::DeleteDirectory(const char* path) {
  if (path != nullptr) nftw(path, RemoveEntry, 64, FTW_DEPTH | FTW_PHYS);
  return 0;
}

bool FileUtility::IsDots(const char*) { return false; }

wxString FileUtility::AppendBackSlash(const wxString& path) {
  wxString result = path;
  result.Trim(true);
  if (result.empty()) return result;
  if (result.Last() != '/') result += "/";
  return result;
}

wxString FileUtility::buildFullFilePath(const wxString& directory, const wxString& name) {
  wxFileName fileName;
  fileName.SetPath(directory, wxPATH_NATIVE);
  fileName.SetFullName(name);
  return fileName.GetFullPath(wxPATH_NATIVE);
}

bool FileUtility::existsUploadSemaphore(const wxString& directory) {
  return existsFile(buildFullFilePath(directory, ".upload"));
}

bool FileUtility::existsDownloadSemaphore(const wxString& directory) {
  if (existsFile(buildFullFilePath(directory, ".downlad"))) return true;
  return existsFile(buildFullFilePath(directory, ".download"));
}

unsigned int Sleep(int seconds) { return sleep(seconds < 0 ? 0u : static_cast<unsigned>(seconds)); }

int DeleteFile(const char* path) {
  if (path == nullptr) return 0;
  return Tollomar::CurrentFileSystem()->Remove(path) == 0 ? 1 : 0;
}

int CopyFile(const char* source, const char* destination, bool overwrite) {
  return Tollomar::AtomicFile::Copy(source, destination, overwrite) ? 1 : 0;
}

int MoveFile(const char* source, const char* destination) {
  if (source == nullptr || destination == nullptr) return 0;
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  if (fs->Rename(source, destination) == 0) return 1;
  if (errno != EXDEV) return 0;
  if (!Tollomar::AtomicFile::Copy(source, destination, true)) return 0;
  return fs->Remove(source) == 0 ? 1 : 0;
}
