/*
 * Decides which paths a task may reach by comparing canonical forms, so links and dot components
 * are resolved before a path is held against the folders. TaskFolders builds the canonical list
 * that CanonicalInside and SplitInside take as given; neither of them canonicalises the folders
 * again. CheckTaskFile joins the name check, the containment check and the file type check for one
 * spool directory.
 */
#include "engines/TaskQueue/TaskPaths.h"

#include <sys/stat.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "config/entities/SideFileValues.h"
#include "util/BeneathPath.h"

using Tollomar::Configuration::SideFileValues;

namespace TaskQueue {

wxArrayString TaskFolders(const wxString& serviceHome) {
  wxString setting;
  if (!wxGetEnv("TOLLOMAR_TASK_FOLDERS", &setting) || setting.empty()) setting = serviceHome;
  wxArrayString folders;
  wxStringTokenizer parts(setting, ":", wxTOKEN_STRTOK);
  while (parts.HasMoreTokens()) {
    const wxString folder = SideFileValues::CanonicalPath(parts.GetNextToken());
    // Two spellings of one folder share a canonical form and are added once, so the order of first
    // mention stays the order of search.
    if (!folder.empty() && folders.Index(folder) == wxNOT_FOUND) folders.Add(folder);
  }
  return folders;
}

wxString CanonicalInside(const wxString& path, const wxArrayString& folders) {
  if (HasControlCharacter(path)) return wxString();
  const wxString real = SideFileValues::CanonicalPath(path);
  if (real.empty()) return wxString();
  for (const wxString& folder : folders)
    if (Tollomar::RelativeBelow(folder, real, nullptr)) return real;
  return wxString();
}

bool HasControlCharacter(const wxString& text) {
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const wxUniChar c = *it;
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool IsPlainRelativeName(const wxString& name) {
  if (name.empty() || name.StartsWith("/") || HasControlCharacter(name)) return false;
  // Empty components are skipped, so "a//b" passes. Only a whole component counts: "a/../b" is
  // refused, "a/..b" is not.
  wxStringTokenizer parts(name, "/", wxTOKEN_STRTOK);
  while (parts.HasMoreTokens())
    if (parts.GetNextToken() == "..") return false;
  return true;
}

bool SplitInside(const wxString& path, const wxArrayString& folders, wxString* root, wxString* relative) {
  // With the folder "/srv/in", the path "/srv/in/a/x.pdf" splits at index 9 into "/srv/in/a" and
  // "x.pdf"; below is "a", so relative becomes "a/x.pdf". For "/srv/in/x.pdf" below is empty and
  // relative is the name alone. A path ending in a slash has no last name and fails.
  const int slash = path.Find('/', true);
  if (slash == wxNOT_FOUND || static_cast<size_t>(slash) + 1 == path.length()) return false;
  const wxString name = path.Mid(static_cast<size_t>(slash) + 1);
  const wxString folder =
      SideFileValues::CanonicalPath(slash == 0 ? wxString("/") : path.Left(static_cast<size_t>(slash)));
  if (folder.empty()) return false;
  for (const wxString& candidate : folders) {
    wxString below;
    if (!Tollomar::RelativeBelow(candidate, folder, &below)) continue;
    *root = candidate;
    *relative = (below.empty() ? wxString() : below + "/") + name;
    return true;
  }
  return false;
}

bool IsRegularFile(const wxString& path) {
  const wxScopedCharBuffer bytes = path.fn_str();
  struct stat info {};
  return bytes.data() != nullptr && stat(bytes.data(), &info) == 0 && S_ISREG(info.st_mode);
}

TaskFile CheckTaskFile(const wxString& spoolDir, const wxString& name, wxString* path,
                       const Tollomar::ServiceFiles* own) {
  *path = spoolDir + "/" + name;
  // A name that is not plain is refused before the file system is asked, so it is never told as
  // missing.
  if (!IsPlainRelativeName(name)) return TaskFile::Refused;
  const wxString real = SideFileValues::CanonicalPath(*path);
  if (real.empty()) return TaskFile::Missing;
  const wxString spool = SideFileValues::CanonicalPath(spoolDir);
  wxArrayString folders;
  folders.Add(spool);
  // A link inside the spool directory that leads out of it is refused.
  if (spool.empty() || real == spool || CanonicalInside(real, folders).empty() || !IsRegularFile(real))
    return TaskFile::Refused;
  if (own != nullptr && own->HoldsPath(real)) return TaskFile::Own;
  return TaskFile::Inside;
}

}  // namespace TaskQueue
