/*
 * Collects the files below a start directory into a vector, which FindNext then empties from the
 * back. The scan rests on a small find-first, find-next, close interface over opendir and readdir,
 * where one object holds one open directory. For each folder it enters, GetDirectories uses a
 * separate object for the search, while the file count, the limit and the excluded extension stay
 * in the object that was asked to scan. Found names pass through two buffers shared by the whole
 * process, so they have to be copied before another search runs.
 */
#include "util/CDirHelp.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <wx/log.h>

#include "util/Version.h"

log4cxx::LoggerPtr CDirHelp::m_logger = log4cxx::Logger::getLogger("Quellmark.Classes.CDirHelp");

namespace {

// MyFindFirst and MyFindNext write to separate buffers, so a first name stays intact while the
// same search continues, until the next MyFindFirst on whichever object.
char s_findFirst[1024];
char s_findNext[1024];

// The buffer must hold 1024 bytes; longer names are cut to 1023 and still end in a zero.
void CopyName(char* buffer, const char* name) { snprintf(buffer, 1024, "%s", name); }

bool SameChar(char a, char b, bool ignoreCase) {
  if (!ignoreCase) return a == b;
  return toupper(static_cast<unsigned char>(a)) == toupper(static_cast<unsigned char>(b));
}

// "*" any run of characters, "?" exactly one. Iterative with one saved
// star: the same answers as trying every split, without the exponential
// cost of doing so.
bool Match(const char* pattern, const char* name, bool ignoreCase) {
  // star is the last "*" met, and resume is where in the name the text after that star was last
  // tried.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    // Tested before the literal comparison, so that a "*" occurring in the name cannot use up the
    // wildcard as an ordinary character.
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != '\0' && (*pattern == '?' || SameChar(*pattern, *name, ignoreCase))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      // The star takes in one more character and the rest is tried again. With "*ab" on "aab" the
      // "b" fails against the second "a"; the retry from there matches "ab".
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool IsDotEntry(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

bool IsSymlink(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, whereas the stat in IsDirectory follows it and would report a
  // linked folder as a directory.
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

CDirHelp::CDirHelp() : m_Dir(nullptr), m_MaxFiles(0x7fffffff), m_FoundFiles(0) {
  m_Pattern[0] = '\0';
  LOG4CXX_DEBUG(m_logger, "entering CDirHelp::CDirHelp()\n");
  LOG4CXX_DEBUG(m_logger, "CDirHelp version " << Tollomar::Version());
  LOG4CXX_DEBUG(m_logger, "leaving CDirHelp::CDirHelp()\n");
}

CDirHelp::CDirHelp(std::string strStartDir, std::string strPattern, std::string strExcludeExt,
                   int nRecursive, int nMaxFiles)
    : m_Dir(nullptr), m_MaxFiles(nMaxFiles), m_FoundFiles(0), m_ExcludeExt(strExcludeExt) {
  m_Pattern[0] = '\0';
  LOG4CXX_DEBUG(m_logger, "entering CDirHelp::CDirHelp(string strStartDir)\n");
  LOG4CXX_DEBUG(m_logger, "strStartDir : " << strStartDir);
  // The limit, the count and the excluded extension are already set by the initializers, as this
  // call reads them.
  GetDirectories(strStartDir, strPattern, nRecursive, &m_DirStack);
  if (strPattern != "*.*") {
    for (size_t i = 0; i < m_DirList.size(); ++i)
      GetDirectories(m_DirList[i], strPattern, nRecursive, &m_DirStack);
  }
  LOG4CXX_DEBUG(m_logger, "found files (m_DirStack) : " << m_DirStack.size());
  for (const FileStruct& file : m_DirStack) {
    LOG4CXX_DEBUG(m_logger, "MyFile.FileName : " << file.FileName);
    LOG4CXX_DEBUG(m_logger, "MyFile.IsDir    : " << (file.IsDir ? 1 : 0));
  }
  LOG4CXX_DEBUG(m_logger, "leaving CDirHelp::CDirHelp(string strStartDir)\n");
}

CDirHelp::~CDirHelp() {
  LOG4CXX_DEBUG(m_logger, "entering CDirHelp::~CDirHelp()\n");
  LOG4CXX_DEBUG(m_logger, "number of entries (m_DirStack) : " << m_DirStack.size());
  while (!m_DirStack.empty()) {
    LOG4CXX_DEBUG(m_logger, "MYpop.FileName : " << m_DirStack.back().FileName);
    LOG4CXX_DEBUG(m_logger, "MYpop.IsDir    : " << (m_DirStack.back().IsDir ? 1 : 0));
    m_DirStack.pop_back();
  }
  LOG4CXX_DEBUG(m_logger, "number of entries (m_DirList) : " << m_DirList.size());
  while (!m_DirList.empty()) {
    LOG4CXX_DEBUG(m_logger, "m_DirList : " << m_DirList.back());
    m_DirList.pop_back();
  }
  // A search the caller left open would leak its descriptor.
  if (m_Dir != nullptr) MyFindClose();
  LOG4CXX_DEBUG(m_logger, "leaving CDirHelp::~CDirHelp()\n");
}

int CDirHelp::GetDirectories(std::string dir, std::string pattern, int recursive,
                             std::vector<FileStruct>* out) {
  if (m_FoundFiles > m_MaxFiles) return 1;
  // A nested call needs its own open directory: MyFindFirst on a shared object would close the one
  // still being read here.
  CDirHelp search;
  for (const char* name = search.MyFindFirst(dir.c_str(), pattern.c_str()); name != nullptr;
       name = search.MyFindNext()) {
    // The copy is needed because a nested scan overwrites the buffer name points to.
    std::string entry = name;
    std::string full = Join(dir, entry);
    if (IsDirectory(full.c_str())) {
      // "." and ".." and linked folders would make the descent endless.
      if (!IsLocked(full.c_str()) && recursive == 1 && !IsDotEntry(entry.c_str()) &&
          !IsSymlink(full))
        GetDirectories(full, "*.*", 1, out);
    } else {
      std::string::size_type slash = full.rfind('/');
      std::string fileName = slash == std::string::npos ? full : full.substr(slash + 1);
      std::string::size_type dot = full.rfind('.');
      // The extension is held without its dot and compared with case: "/in/a.tar.gz" gives "gz",
      // so the excluded extension must be "gz", not ".gz".
      std::string ext = dot == std::string::npos ? std::string() : full.substr(dot + 1);
      bool skip = (!m_ExcludeExt.empty() && m_ExcludeExt == ext) ||
                  ext.find("uploading") != std::string::npos ||
                  (!fileName.empty() && fileName[0] == '.');
      if (!skip) {
        ++m_FoundFiles;
        FileStruct file;
        file.FileName = full;
        file.IsDir = false;
        out->push_back(file);
      }
    }
    // Nested calls run on this same object and raise the same count, so a limit reached in a
    // subfolder also ends the loops of the folders above it.
    if (m_FoundFiles >= m_MaxFiles) break;
  }
  search.MyFindClose();
  return 1;
}

int CDirHelp::FindNext(FileStruct* file) {
  if (m_DirStack.empty()) return -1;
  *file = m_DirStack.back();
  // Taking from the back hands the files out in the reverse of the order they were found.
  m_DirStack.pop_back();
  return 0;
}

// Counts what is still waiting, so the number falls with each successful FindNext.
int CDirHelp::GetNumOfFoundFiles() const { return static_cast<int>(m_DirStack.size()); }

bool CDirHelp::IsDirectory(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && (st.st_mode & 0x4000) != 0;
}

bool CDirHelp::IsLocked(const char* path) {
  if (path == nullptr) return false;
  // For "/in/a" this is "/in/a.lock", an entry beside the folder and not inside it.
  std::string lockName = std::string(path) + ".lock";
  struct stat st;
  return stat(lockName.c_str(), &st) == 0 && (st.st_mode & 0x8000) != 0;
}

char* CDirHelp::MyFindFirst(const char* path, const char* pattern) {
  // The object keeps a single handle, so an earlier search has to be closed or its descriptor
  // would leak.
  if (m_Dir != nullptr) MyFindClose();
  // MyFindNext matches against this copy, so the caller's pattern need not outlive the call.
  CopyName(m_Pattern, pattern != nullptr ? pattern : "");
  if (path == nullptr) return nullptr;
  m_Dir = opendir(path);
  if (m_Dir == nullptr) return nullptr;
  while (struct dirent* entry = readdir(m_Dir)) {
    if (PatiMatch(m_Pattern, entry->d_name)) {
      CopyName(s_findFirst, entry->d_name);
      return s_findFirst;
    }
  }
  // The directory stays open when nothing matched, until MyFindClose, a new search or the
  // destructor closes it.
  return nullptr;
}

char* CDirHelp::MyFindNext() {
  if (m_Dir == nullptr) return nullptr;
  while (struct dirent* entry = readdir(m_Dir)) {
    if (PatiMatch(m_Pattern, entry->d_name)) {
      CopyName(s_findNext, entry->d_name);
      return s_findNext;
    }
  }
  return nullptr;
}

int CDirHelp::MyFindClose() {
  if (m_Dir == nullptr) {
    errno = EBADF;
    return -1;
  }
  int rc = closedir(m_Dir);
  // Clearing the handle makes a second close return -1 and keeps the destructor from closing it
  // again.
  m_Dir = nullptr;
  return rc;
}

int CDirHelp::GetNumofFiles(const char* path, const char* pattern) {
  // A separate object leaves a search already open on this one undisturbed. As "." and ".." count
  // too, an empty directory that lists them gives 2 for "*".
  CDirHelp search;
  int count = 0;
  for (const char* name = search.MyFindFirst(path, pattern); name != nullptr;
       name = search.MyFindNext())
    ++count;
  search.MyFindClose();
  return count;
}

bool CDirHelp::PatiMatch(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return false;
  return Match(pattern, name, true);
}
