// Where the library writes an output: a path, or a name in a folder the
// caller holds open. An output in a held folder is made, renamed and
// synced only relative to that folder's descriptor: a folder swapped for a
// link or a mount at its path is never written through.
#ifndef OSTRELAPI_CORE_OUTPUTTARGET_H
#define OSTRELAPI_CORE_OUTPUTTARGET_H

#include <fcntl.h>
#include <wx/string.h>

#include <string>

namespace ostrelapi {
namespace core {

class OutputTarget {
 public:
  OutputTarget() = default;
  // By path (relative to the working folder when not absolute).
  OutputTarget(const std::string& path);  // NOLINT(google-explicit-constructor)
  OutputTarget(const char* path);         // NOLINT(google-explicit-constructor)
  OutputTarget(const wxString& path);     // NOLINT(google-explicit-constructor)
  // `name` (one level: no "/", not "." or "..") in the folder open as
  // `folderFd`, which is borrowed and must stay open while the output is
  // written. `shown` is its path, for messages only. An invalid name or
  // descriptor gives an empty target.
  static OutputTarget InFolder(int folderFd, const std::string& name, const std::string& shown);

  bool empty() const { return name_.empty(); }
  bool held() const { return folder_ != AT_FDCWD; }
  // The folder descriptor the name is relative to (AT_FDCWD for a path).
  int folder() const { return folder_; }
  // The name relative to folder(): the path itself for a path target.
  const std::string& name() const { return name_; }
  // The path that names it in messages.
  const std::string& path() const { return shown_; }
  // The target of the same folder whose name is this one's with `suffix`.
  OutputTarget WithSuffix(const std::string& suffix) const;

 private:
  int folder_ = AT_FDCWD;
  std::string name_;
  std::string shown_;
};

}  // namespace core
}  // namespace ostrelapi

#endif
