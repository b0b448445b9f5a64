// Lists what a folder-watching engine looks at: the folders of a tree and
// the plain files of one folder.
//
// Only regular files and real folders are listed: symbolic links (to files
// or folders), FIFOs, sockets and devices never are, and no walk follows a
// link. Folders are opened relative to the folder above them (or, below
// the root given to SetRoot, relative to the root's descriptor through
// BeneathPath), so a folder swapped for a link after it was listed is
// never entered. Hidden entries (names beginning with ".") are never
// listed; a removal name that OpenedFile left behind is put back on the
// way, while its name is free (one whose name a newer file holds goes to
// the observer). Entries come in the order the system lists them. Paths are the
// given folder, "/" and the entry name (any bytes, through PathText),
// without normalisation.
//
// What is never listed although it is there goes to the observer, when
// one is set: the subfolders below the depth limit, a folder the service user may not
// enter (or that cannot be read), a file or folder whose path is
// PATH_MAX bytes or longer, which no system call takes (what such a
// folder holds is not listed either), and, from a listing of files, every
// non-hidden entry that is neither a regular file nor a folder (a link of
// any kind, a FIFO, a socket, a device), which is looked at with lstat
// alone: never opened or followed.
//
// Ownership: the lists returned are new, the caller's to delete; the root
// descriptor and the observer are borrowed. Used by the hot folder (its
// tree) and the capture engines (their index folders).
// Threads: any number of instances, each used by one thread at a time.
#ifndef TOL_ENGINES_COMMON_FILESEARCH_H
#define TOL_ENGINES_COMMON_FILESEARCH_H

#include <log4cxx/logger.h>
#include <wx/arrstr.h>
#include <wx/string.h>

#include <string>

#include "util/FileIdentity.h"

class FilestoreEngine;

class FileSearch {
 public:
  // True leaves a file out: folder as given to GetFiles, bare name, the
  // entry as listed (no link followed), the context passed through (the
  // hot folder's engine; null for others).
  using SkipTest = bool (*)(wxString folder, wxString name, const FileIdentity& file, FilestoreEngine* engine);

  class Observer {
   public:
    virtual ~Observer() = default;
    // `folder` lies at the depth limit: its subfolders are not listed.
    virtual void TooDeep(const wxString& folder, const FileIdentity& identity) = 0;
    // `folder` cannot be listed (`error`: errno, EACCES when the service
    // user may not open or search it); its identity as far as it can be
    // had.
    virtual void NotEntered(const wxString& folder, const FileIdentity& identity, int error) = 0;
    // `path`, a file or a `folder`, is PATH_MAX bytes or longer; its
    // identity as far as it can be had.
    virtual void TooLong(const wxString& path, const FileIdentity& identity, bool folder) = 0;
    // `path` is no regular file and no folder (`entry.type` says what);
    // told by GetFiles, after its listing.
    virtual void NotRegular(const wxString& path, const FileIdentity& entry) {
      (void)path;
      (void)entry;
    }
    // `folder` was opened for listing (a NotEntered of it is over).
    virtual void Entered(const wxString& /*folder*/) {}
    // `path` is a removal name of the service whose file cannot be put
    // back: a newer file holds its name (OpenedFile::Restore::NameTaken).
    // Told by GetFiles, after its listing.
    virtual void Displaced(const wxString& path) { (void)path; }
  };

  // The WARNING texts for NotEntered and TooLong, in the catalogue's
  // language.
  static wxString NotEnteredText(int error);
  static wxString TooLongText(const wxString& path, bool folder);
  // The WARNING text for NotRegular: what an entry of `type` (st_mode &
  // S_IFMT) is, and that it is not processed.
  static wxString NotRegularText(mode_t type);

  FileSearch();
  ~FileSearch();

  // Folders given to the listings that lie below `rootPath` (textually)
  // are opened below `rootFd`, which stays open while this object is used;
  // others by their path.
  void SetRoot(int rootFd, const wxString& rootPath);
  void SetObserver(Observer* observer) { m_observer = observer; }

  // The folder itself (as passed, existing or not), then with `recursive`
  // every non-hidden subfolder at any depth, depth-first in pre-order.
  wxArrayString* GetSubdirs(wxString folder, bool recursive);
  // Appends the subfolders of `folder` (recursively) to `list`.
  void SearchSubdirs(wxString folder, wxArrayString* list);
  // The names of the folder's non-hidden regular files that `skip` (may be
  // null) does not refuse, at most `limit` of them when `limit` >= 1;
  // reading stops once the limit is reached. A folder that cannot be read,
  // or whose path is too long, gives an empty list (and a notice).
  wxArrayString* GetFiles(wxString folder, int limit, SkipTest skip, FilestoreEngine* engine);

 private:
  // A new descriptor of the folder; -1 with errno when it cannot be
  // opened or entered.
  int OpenFolder(const wxString& folder) const;
  // Takes `folderFd`.
  void SearchSubdirs(int folderFd, const wxString& folder, wxArrayString* list, int depth);

  static log4cxx::LoggerPtr logger;

  int m_rootFd = -1;
  std::string m_rootPath;
  Observer* m_observer = nullptr;
};

#endif
