/*
 * Tests for files and joins paths through wxWidgets, and finds the marker files of a folder by
 * joining their fixed names to it.
 */
#include "util/FileUtility.h"

#include <unistd.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "util/Logging.h"

log4cxx::LoggerPtr FileUtility::logger = Tollomar::GetClassLogger("FileUtility");

FileUtility::FileUtility() { LOG4CXX_DEBUG(logger, "entering FileUtility::ctor()"); }

bool FileUtility::existsFile(const wxString& path) { return wxFileExists(path); }

wxString FileUtility::buildFullFilePath(const wxString& directory, const wxString& name) {
  wxFileName fileName;
  fileName.SetPath(directory, wxPATH_NATIVE);
  // The full name is name and extension together, so ".upload" goes in whole.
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

// Cast as it is, -1 would become a huge unsigned count.
unsigned int Sleep(int seconds) { return sleep(seconds < 0 ? 0u : static_cast<unsigned>(seconds)); }
