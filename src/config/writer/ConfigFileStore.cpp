/*
 * Makes, replaces and renames configuration files through temporary files and renames within one
 * folder. CreateWith and WriteXml both go through WriteConfigured and differ in who supplies the
 * bytes and in whether an existing file may be replaced. Exists and CanCreate only look, while
 * KeepAside moves a file to a free name beside it. Failures come back as false, with the reason
 * put into the caller's string.
 */
#include "config/writer/ConfigFileStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cerrno>
#include <cstring>

#include "ostrelapi/core/CXMLWriter.h"
#include "util/AtomicFile.h"
#include "util/BrokenName.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/Limits.h"

namespace {

// The bytes of a path as the file functions want them; UTF-8 when the
// locale cannot express the path.
std::string Native(const wxString& path) {
  // A failed conversion can show as a null or an empty buffer. An empty result therefore counts as
  // good only when the path itself is empty.
  wxCharBuffer converted = path.fn_str();
  if (converted.data() != nullptr && (converted.length() > 0 || path.empty()))
    return std::string(converted.data(), converted.length());
  return std::string(path.utf8_str());
}

void SetError(wxString* error, const wxString& what, int err) {
  // Callers that do not want the text pass null.
  if (error != nullptr) *error = what + ": " + wxString(std::strerror(err));
}

}  // namespace

bool ConfigFileStore::Exists(const wxString& path) {
  struct stat info;
  // stat follows links, so a link whose target is gone gives ENOENT and counts as missing, while a
  // path leading through a plain file gives ENOTDIR and counts as present.
  if (::stat(Native(path).c_str(), &info) == 0) return true;
  return errno != ENOENT;
}

bool ConfigFileStore::CanCreate(const wxString& path, wxString* why) {
  // "/etc/a.xml" splits at 4 into "/etc" and "a.xml"; "/a.xml" splits at 0 and gets the folder
  // "/"; "a.xml" has no slash and gets ".".
  const int slash = path.Find('/', true);
  const wxString name = slash == wxNOT_FOUND ? path : path.Mid(static_cast<size_t>(slash) + 1);
  const wxString folder = slash == wxNOT_FOUND ? wxString(".")
                          : slash == 0         ? wxString("/")
                                               : path.Left(slash);
  // A path ending in a slash, such as "/etc/", arrives here with an empty name.
  if (name.empty() || name == "." || name == "..") {
    if (why != nullptr) *why = "the path ends in \"" + name + "\", not in a file name";
    return false;
  }
  const std::string native = Native(folder);
  struct stat info;
  if (::stat(native.c_str(), &info) != 0) {
    SetError(why, "its folder " + folder, errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    SetError(why, "its folder " + folder, ENOTDIR);
    return false;
  }
  // An unnamed file leaves nothing behind; a file system without them
  // (EOPNOTSUPP, EISDIR on old kernels) is told by the write itself.
  const int probe = ::open(native.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
  if (probe >= 0) {
    ::close(probe);
    return true;
  }
  // Kept at once, since later calls may change errno.
  const int err = errno;
  if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) return true;
  SetError(why, "its folder " + folder, err);
  return false;
}

bool ConfigFileStore::CreateDirectory(const wxString& directory) {
  // An empty name stands for a file without a folder part and needs nothing made. The second
  // DirExists below accepts a folder that someone else created while Mkdir was running.
  if (directory.empty() || wxFileName::DirExists(directory)) return true;
  wxLogNull quiet;  // failures are the caller's to report
  // The service's folders may come to hold files with secrets: no access
  // for others.
  return wxFileName::Mkdir(directory, 0750, wxPATH_MKDIR_FULL) || wxFileName::DirExists(directory);
}

namespace {

bool WriteConfigured(const wxString& path, const std::function<bool(int fd)>& fill, int mode, bool replace,
                     wxString* error) {
  Tollomar::AtomicFileOptions options;
  options.mode = static_cast<mode_t>(mode);
  options.replace = replace;
  if (Tollomar::FolderEntry::OfConfigured(Native(path)).WriteWith(fill, options)) return true;
  // Building the message may change errno, so it is saved here and put back afterwards; callers
  // can then still tell EEXIST from other failures.
  const int err = errno;
  SetError(error, err == EEXIST ? "a file appeared at " + path + " meanwhile" : "cannot write " + path, err);
  errno = err;
  return false;
}

}  // namespace

bool ConfigFileStore::CreateWith(const wxString& path, const std::function<bool(int fd)>& fill, int mode,
                                 wxString* error) {
  return WriteConfigured(path, fill, mode, false, error);
}

bool ConfigFileStore::WriteXml(const wxString& path, ostrelapi::core::CXMLWriter& writer, bool replace, int mode,
                               wxString* error) {
  return WriteConfigured(
      path,
      [&writer](int fd) {
        // The descriptor stays the store's to close, whatever happens.
        struct Borrowed {
          explicit Borrowed(int borrowed) : file(borrowed) {}
          // wxFile closes the descriptor it holds when destroyed. Detaching in this destructor
          // runs before that, also when writeXMLFile throws.
          ~Borrowed() { file.Detach(); }
          wxFile file;
        } borrowed(fd);
        return writer.writeXMLFile(borrowed.file);
      },
      mode, replace, error);
}

bool ConfigFileStore::KeepAside(const wxString& path, wxString* asidePath, wxString* error) {
  const wxString base = Tollomar::BrokenName(path);
  const Tollomar::ConfiguredEntry source = Tollomar::FolderEntry::OfConfigured(Native(path));
  if (!source.ok()) {
    SetError(error, "cannot open the folder of " + path, source.error());
    return false;
  }
  // The base name is made once, so the attempts differ only in their suffix: none, then "-1", "-2"
  // and so on up to the limit.
  for (int n = 0; n < Tollomar::Limits::kMaxBrokenNameAttempts; ++n) {
    const wxString candidate = n == 0 ? base : base + wxString::Format("-%d", n);
    // Beside the file: the same folder.
    const std::string aside = Native(candidate);
    // For a bare file name rfind gives npos, and npos + 1 wraps to 0, so the whole string is
    // taken.
    const Tollomar::EntryName asideName = Tollomar::EntryName::Of(aside.substr(aside.rfind('/') + 1));
    if (source.SetAside(asideName) == 0) {
      if (asidePath != nullptr) *asidePath = candidate;
      return true;
    }
    // Only a taken name is worth another attempt; other errors end the search.
    if (errno != EEXIST) {
      SetError(error, "cannot rename to " + candidate, errno);
      return false;
    }
  }
  SetError(error, "no free name beside " + path, EEXIST);
  return false;
}
