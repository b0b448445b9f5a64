#include "engines/KodakCP/KodakBatchLocation.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include <wx/arrstr.h>

#include "util/FileIdentity.h"

namespace KodakBatchLocation {

namespace {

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
  wxString input = inputFolder;
  while (input.length() > 1 && input.EndsWith("/")) input.RemoveLast();
  if (input.empty()) return false;
  const wxString prefix = input == "/" ? input : input + "/";
  if (!location.StartsWith(prefix)) return false;
  for (const wxString& part : wxSplit(location.Mid(prefix.length()), '/', '\0')) {
    if (part.empty()) continue;
    if (!IsPlainFileName(part)) {
      below->clear();
      return false;
    }
    if (!below->empty()) *below += "/";
    *below += part;
  }
  return !below->empty();
}

wxString Canonical(const wxString& path) {
  const std::string resolved = Resolve(path);
  return resolved.empty() ? wxString() : wxString(resolved.c_str(), wxConvFile);
}

bool LiesBelowInputFolder(const wxString& inputFolder, const wxString& location) {
  const std::string input = Resolve(inputFolder);
  const std::string batch = Resolve(location);
  if (input.empty() || batch.empty() || !IsFolder(input) || !IsFolder(batch)) return false;
  // "/" is its own separator; any other folder needs one after it.
  const std::string prefix = input == "/" ? input : input + "/";
  return batch.size() > prefix.size() && batch.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace KodakBatchLocation
