// The folders above a folder, each by device and inode, as the file
// systems hold them rather than as one path reaches them.
//
// Walking ".." from a folder stops at the root of its mount and goes on
// in the folder holding the mount point. A mount of a subfolder (a bind
// mount, say) hides what its file system holds above it: those folders
// are found through another mount of the same file system in this mount
// namespace (/proc/self/mountinfo names each mount's root within its file
// system), and walked up from there in turn. Folders that no mount of
// this namespace reaches are not found.
//
// Threads: any; nothing is kept between calls.
#ifndef TOL_UTIL_FOLDERANCESTORS_H
#define TOL_UTIL_FOLDERANCESTORS_H

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct FileIdentity;

namespace Tollomar {

using FolderId = std::pair<dev_t, ino_t>;

// Every folder above the open folder `folder` (any descriptor, O_PATH
// too), the folder itself left out; at most a few thousand. Empty when
// `folder` cannot be examined. With `identities`, each of them is also
// appended there as it was found (for a record of them).
std::set<FolderId> FolderAncestors(int folder, std::vector<FileIdentity>* identities = nullptr);

// The id of the mount the descriptor (any, O_PATH too) lies on, as
// /proc/self/mountinfo numbers them; 0 when not known.
uint64_t MountIdOf(int fd);

// For the open file `file`, found in the open folder `folder`: whether it
// is the root of a mount of its own (a file mounted over a name, as bind
// mounts do), and then the folder that holds it in its file system, opened
// (O_PATH) through another mount that shows that folder, with the file's
// name there in `name`. -1 when it is no mount's root (`mountRoot` false)
// or when no mount shows its folder.
int OpenMountedFileFolder(int file, int folder, bool* mountRoot, std::string* name);

}  // namespace Tollomar

#endif
