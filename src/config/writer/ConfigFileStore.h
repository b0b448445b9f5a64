// File operations of the configuration files: crash-safe writing of a new
// file and keeping an unreadable file aside.
//
// Stateless; safe to call from several threads on different paths.
#ifndef TOL_CONFIG_WRITER_CONFIGFILESTORE_H
#define TOL_CONFIG_WRITER_CONFIGFILESTORE_H

#include <wx/string.h>

#include <functional>
#include <string>

namespace ostrelapi {
namespace core {
class CXMLWriter;
}  // namespace core
}  // namespace ostrelapi

class ConfigFileStore {
 public:
  // Whether something is at `path` (following links). Only "no such file"
  // counts as missing: a path that cannot be examined counts as present, so
  // that it is never overwritten by mistake.
  static bool Exists(const wxString& path);

  // Whether a new file can be made at `path`: its last name is a file name
  // (not empty, "." or ".."), its folder exists and is a folder, and, where
  // the file system can tell without leaving a trace (an unnamed file made
  // and dropped at once), the service may create files in it. False with
  // `why` saying what stands in the way.
  static bool CanCreate(const wxString& path, wxString* why);

  // Creates the directory with its missing parents (mode 0750 before the
  // umask); true when it exists afterwards.
  static bool CreateDirectory(const wxString& directory);

  // Writes the bytes `fill` writes to a new temporary file in the target's
  // folder with `mode` (before the umask; false from `fill` abandons the
  // write), syncs it, renames it to `path` and syncs the folder, but only
  // where nothing stands at `path` then: false, with `error` and errno
  // EEXIST, and what stands there untouched, when something does. On
  // failure nothing is left behind; `error`, when given, says what failed.
  static bool CreateWith(const wxString& path, const std::function<bool(int fd)>& fill, int mode,
                         wxString* error = nullptr);

  // The XML document `writer` holds, written as CreateWith writes, at
  // `path` (a file the operator names: FolderEntry::OfConfigured); when
  // `replace`, in place of what stands there.
  static bool WriteXml(const wxString& path, ostrelapi::core::CXMLWriter& writer, bool replace, int mode,
                       wxString* error = nullptr);

  // Renames the file at `path` to "<path>.broken-<yyyymmddhhmmss>" (with
  // "-1", "-2", ... added when that name is taken; nothing is overwritten).
  // Returns true and the new name in `asidePath` on success.
  static bool KeepAside(const wxString& path, wxString* asidePath, wxString* error = nullptr);
};

#endif
