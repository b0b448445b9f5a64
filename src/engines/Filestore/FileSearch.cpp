/*
 * Lists folders and files straight from readdir, without sorting. The tree walk and the file
 * listing both read through Folder, which drops hidden entries and asks KindOf for the kind of the
 * rest. The walk keeps the directory of each level open while it is below it, so kMaxDepth also
 * bounds the descriptors it holds. A folder that cannot be opened adds nothing further and is not
 * reported.
 */
#include "engines/Filestore/FileSearch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "engines/Filestore/FileIdentity.h"
#include "util/Logging.h"

log4cxx::LoggerPtr FileSearch::logger = Tollomar::GetClassLogger("FileSearch");

namespace {

enum class Kind { Other, File, Folder };

// The entry's own kind; a link is "other", whatever it points to.
Kind KindOf(const std::string& folder, const struct dirent* entry) {
  switch (entry->d_type) {
    case DT_REG:
      return Kind::File;
    case DT_DIR:
      return Kind::Folder;
    // Some file systems do not report the kind in the entry; only then is the extra lstat below
    // paid for.
    case DT_UNKNOWN:
      break;
    default:
      return Kind::Other;
  }
  struct stat st;
  // An entry that vanished since readdir ends up as Other and is left out.
  if (lstat((folder + "/" + entry->d_name).c_str(), &st) != 0) return Kind::Other;
  if (S_ISREG(st.st_mode)) return Kind::File;
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  return Kind::Other;
}

class Folder {
 public:
  explicit Folder(const wxString& path) : path_(PathBytes(path)), dir_(opendir(path_.c_str())) {}
  ~Folder() {
    if (dir_ != nullptr) closedir(dir_);
  }
  // A copy would close the same directory stream twice.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  bool ok() const { return dir_ != nullptr; }
  // The next non-hidden entry of the wanted kind, or false at the end.
  bool Next(Kind wanted, wxString* name) {
    // Needs ok() to have been true, which both callers test first. A read error also gives null
    // here, so it looks like the end of the folder.
    while (struct dirent* entry = readdir(dir_)) {
      // This also drops "." and "..", without which the walk would enter the same folder again.
      if (entry->d_name[0] == '.') continue;
      if (KindOf(path_, entry) != wanted) continue;
      *name = wxString(entry->d_name, wxConvFile);
      // A name the file-name conversion cannot carry could not be opened
      // again under the converted text.
      if (name->empty()) continue;
      return true;
    }
    return false;
  }

 private:
  // Must stay declared before dir_: members are initialised in this order, and opendir reads
  // path_.
  std::string path_;
  DIR* dir_;
};

}  // namespace

FileSearch::FileSearch() { LOG4CXX_DEBUG(logger, "entering FileSearch::ctor"); }

FileSearch::~FileSearch() { LOG4CXX_DEBUG(logger, "entering FileSearch::dtor"); }

wxArrayString* FileSearch::GetSubdirs(wxString folder, bool recursive) {
  wxArrayString* list = new wxArrayString();
  list->Add(folder);
  if (recursive) SearchSubdirs(folder, list, 1);
  return list;
}

void FileSearch::SearchSubdirs(wxString folder, wxArrayString* list) { SearchSubdirs(folder, list, 1); }

void FileSearch::SearchSubdirs(const wxString& folder, wxArrayString* list, int depth) {
  // The start folder is searched at depth 1, so folders 64 levels below it are still listed. The
  // call for each of those arrives with 65 and warns, even if it has no subfolders.
  if (depth > kMaxDepth) {
    LOG4CXX_WARN(logger, "Folder tree too deep, not listed below: " << Tollomar::ToLog(folder));
    return;
  }
  Folder dir(folder);
  if (!dir.ok()) return;
  wxString name;
  while (dir.Next(Kind::Folder, &name)) {
    const wxString path = folder + "/" + name;
    list->Add(path);
    SearchSubdirs(path, list, depth + 1);
  }
}

wxArrayString* FileSearch::GetFiles(wxString folder, int limit, SkipTest skip, FilestoreEngine* engine) {
  wxArrayString* list = new wxArrayString();
  Folder dir(folder);
  if (!dir.ok()) return list;
  wxString name;
  while (dir.Next(Kind::File, &name)) {
    // Skipped before counting: with a limit of 2 and files a, b, c, d of which a is refused, the
    // list is b and c.
    if (skip != nullptr && skip(folder, name, engine)) continue;
    list->Add(name);
    if (limit >= 1 && static_cast<int>(list->GetCount()) >= limit) break;
  }
  return list;
}
