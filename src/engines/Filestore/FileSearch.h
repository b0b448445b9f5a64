// Lists what a folder-watching engine looks at: the folders of a tree and
// the plain files of one folder. Stateless.
//
// Only regular files and real folders are listed: symbolic links (to files
// or folders), FIFOs, sockets and devices never are, and no walk follows a
// link. Hidden entries (names beginning with ".") are never listed. Entries
// come in the order the system lists them. Paths are the given folder,
// "/" and the entry name, without normalisation.
//
// Ownership: the lists returned are new, the caller's to delete.
// Threads: any number of instances, each used by one thread at a time.
#ifndef TOL_ENGINES_FILESTORE_FILESEARCH_H
#define TOL_ENGINES_FILESTORE_FILESEARCH_H

#include <log4cxx/logger.h>
#include <wx/arrstr.h>
#include <wx/string.h>

class FilestoreEngine;

class FileSearch {
 public:
  // True leaves a file out: folder as given to GetFiles, bare name, the
  // engine passed through.
  using SkipTest = bool (*)(wxString folder, wxString name, FilestoreEngine* engine);

  // Folders deeper than this below the start are not listed.
  static const int kMaxDepth = 64;

  FileSearch();
  ~FileSearch();

  // The folder itself (as passed, existing or not), then with `recursive`
  // every non-hidden subfolder at any depth, depth-first in pre-order.
  wxArrayString* GetSubdirs(wxString folder, bool recursive);
  // Appends the subfolders of `folder` (recursively) to `list`.
  void SearchSubdirs(wxString folder, wxArrayString* list);
  // The names of the folder's non-hidden regular files that `skip` (may be
  // null) does not refuse, at most `limit` of them when `limit` >= 1;
  // reading stops once the limit is reached. An unreadable folder gives an
  // empty list.
  wxArrayString* GetFiles(wxString folder, int limit, SkipTest skip, FilestoreEngine* engine);

 private:
  void SearchSubdirs(const wxString& folder, wxArrayString* list, int depth);

  static log4cxx::LoggerPtr logger;
};

#endif
