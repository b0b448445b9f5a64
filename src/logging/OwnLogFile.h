// A log file of the service's own, written in its held folder: the folder
// is opened once (as configured, links followed there), the file in it
// without following a link, never waiting for a FIFO's other end. A file
// at the name that is not the service's (not a regular file, another
// owner, more than one link) is refused, never written. Each file opened
// is registered as the process's own (ServiceFiles::Process) by what was
// opened. Rolling renames the file within the held folders, once the held
// file is checked to still stand at its name.
//
// Threads: one at a time.
#ifndef TOL_LOGGING_OWNLOGFILE_H
#define TOL_LOGGING_OWNLOGFILE_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "util/FolderEntry.h"
#include "util/UniqueFd.h"

namespace Tollomar {
namespace Logging {

// Why the open file `fd` is no log file of the service's own: "it is not a
// regular file", "it belongs to user N", "it has N links"; empty when it is.
std::string NotOwnLogFile(int fd);

class OwnLogFile {
 public:
  // Opens the file at `path` (relative: from the working folder) for
  // appending, creating it; truncated unless `append`. False with `why`
  // ("cannot open /x/a.log: ...", "/x/a.log is not the service's own file:
  // it has 2 links").
  bool Open(const std::string& path, bool append, std::string* why);
  void Close();
  bool IsOpen() const { return fd_.ok(); }
  const std::string& path() const { return path_; }
  // The bytes written so far to the file open (its size).
  off_t size() const { return size_; }

  // Appends all of `data`; false with `why`.
  bool Write(const std::string& data, std::string* why);

  // Whether the held file still stands at its name in its folder.
  bool StillNamed() const;
  // Renames the file open to `target` (relative names from the working
  // folder; its folder is opened for it), replacing what stands there;
  // the file stays open. False with `why`, also when the held file no
  // longer stands at its name.
  bool RenameTo(const std::string& target, std::string* why);
  // Renames `from` to `to`, both in the held folder, when `from` exists;
  // false with `why` only for a failure other than a missing `from`.
  bool RenameInFolder(const std::string& from, const std::string& to, std::string* why);
  // Removes `name` in the held folder when it exists.
  bool RemoveInFolder(const std::string& name, std::string* why);

  // The folder and name parts of `path`.
  static std::string FolderOf(const std::string& path);
  static std::string NameOf(const std::string& path);

 private:
  OwnFolder folder_;
  UniqueFd fd_;
  std::string path_;
  std::string name_;
  off_t size_ = 0;
};

}  // namespace Logging
}  // namespace Tollomar

#endif
