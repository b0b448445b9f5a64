// What lstat(2) says about one path, compared to tell whether a file is
// still the one seen before: same device, inode, size and modification
// time. Links are never followed.
#ifndef TOL_ENGINES_FILESTORE_FILEIDENTITY_H
#define TOL_ENGINES_FILESTORE_FILEIDENTITY_H

#include <sys/types.h>
#include <wx/string.h>

#include <cstdint>
#include <string>

struct FileIdentity {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  // Modification time in nanoseconds since the epoch.
  int64_t modified = 0;

  // The entry at `path` as it is now; `exists` false when lstat fails.
  static FileIdentity Of(const wxString& path);
  // Both exist and are the same unchanged file.
  bool Same(const FileIdentity& other) const;
};

// The path in the file-name encoding, for the POSIX calls; empty when it
// cannot be converted.
std::string PathBytes(const wxString& path);

// A name usable as one entry of a folder: not empty, not "." or "..", no
// "/", no control character.
bool IsPlainFileName(const wxString& name);

// True when both files exist and hold the same bytes.
bool SameContent(const wxString& first, const wxString& second);
// True when `whole` begins with every byte of `prefix` and is longer.
bool StartsWithContent(const wxString& whole, const wxString& prefix);

#endif
