/*
 * Two tests of whether a batch lies strictly below the input folder. One compares the paths as
 * written and never touches the disk; the other resolves both on the disk and needs them to exist
 * as folders.
 */
#include "engines/KodakCP/KodakBatchLocation.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include <wx/arrstr.h>

#include "util/BeneathPath.h"
#include "util/FileIdentity.h"

namespace KodakBatchLocation {

namespace {

// An empty result stands for each failure: an empty path, or one that realpath cannot resolve.
std::string Resolve(const wxString& path) {
  const std::string bytes = PathBytes(path);
  if (bytes.empty()) return std::string();
  char resolved[PATH_MAX];
  if (realpath(bytes.c_str(), resolved) == nullptr) return std::string();
  return resolved;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool WrittenBelow(const wxString& inputFolder, const wxString& location, wxString* below) {
  below->clear();
  wxString relative;
  if (!Tollomar::RelativeBelow(inputFolder, location, &relative) || relative.empty()) return false;
  // The zero escape character turns off wxSplit's escaping, so a backslash stays part of the name
  // being tested.
  for (const wxString& part : wxSplit(relative, '/', '\0'))
    if (!IsPlainFileName(part)) return false;
  *below = relative;
  return true;
}

bool LiesBelowInputFolder(const wxString& inputFolder, const wxString& location) {
  const std::string input = Resolve(inputFolder);
  const std::string batch = Resolve(location);
  if (input.empty() || batch.empty() || !IsFolder(input) || !IsFolder(batch)) return false;
  std::string relative;
  // An empty remainder means both are the same folder, which does not count as below.
  return Tollomar::RelativeBelow(input, batch, &relative) && !relative.empty();
}

}  // namespace KodakBatchLocation
