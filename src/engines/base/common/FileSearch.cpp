/*
 * Walks folder trees and lists the plain files of one folder, reading through open descriptors
 * rather than by path again and again. A folder is opened by OpenFolder or relative to its
 * parent's descriptor, must pass Enterable, and is then owned by a local Folder object, which
 * filters the entries by kind and closes the descriptor. Odd entries and blocked removal names met
 * during a file listing are collected in that object and told to the observer only once reading
 * has ended. SetRoot and SetObserver have to come before the listings they are meant to affect.
 */
#include "engines/base/common/FileSearch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/TextPair.h"
#include "util/BeneathPath.h"
#include "util/FileSystem.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/OpenedFile.h"
#include "util/UniqueFd.h"

log4cxx::LoggerPtr FileSearch::logger = Tollomar::GetClassLogger("FileSearch");

namespace {

// Has no placeholder, unlike the texts below, because NotEnteredText returns it without
// formatting.
const TextPair kNoAccess = {
    "The service may not open this directory (it needs read and search access), so its files and "
    "subdirectories are not processed until that changes.",
    "Der Dienst darf dieses Verzeichnis nicht öffnen (er braucht Lese- und Durchsuchrecht), "
    "daher werden seine Dateien und Unterverzeichnisse nicht verarbeitet, bis sich das ändert."};
// "%s": the system's text of the error.
const TextPair kNotRead = {
    "This directory cannot be read (%s), so its files and subdirectories are not processed until "
    "that changes.",
    "Dieses Verzeichnis kann nicht gelesen werden (%s), daher werden seine Dateien und "
    "Unterverzeichnisse nicht verarbeitet, bis sich das ändert."};
// "%d": the path's length, the longest path the system takes.
const TextPair kFileTooLong = {
    "The path of this file is %d bytes long, longer than the system allows (%d bytes); the file is not "
    "processed.",
    "Der Pfad dieser Datei ist %d Byte lang, länger als das System erlaubt (%d Byte); die Datei wird nicht "
    "verarbeitet."};
const TextPair kFolderTooLong = {
    "The path of this directory is %d bytes long, longer than the system allows (%d bytes); its files and "
    "subdirectories are not processed.",
    "Der Pfad dieses Verzeichnisses ist %d Byte lang, länger als das System erlaubt (%d Byte); seine Dateien "
    "und Unterverzeichnisse werden nicht verarbeitet."};

// "%s": what the entry is, one of the kinds below.
const TextPair kNotRegular = {
    "This entry is %s, not a regular file: the service neither opens nor follows it, and it is not "
    "processed.",
    "Dieser Eintrag ist %s, keine reguläre Datei: der Dienst öffnet ihn nicht, folgt ihm nicht und "
    "verarbeitet ihn nicht."};
const TextPair kLink = {"a symbolic link", "eine symbolische Verknüpfung"};
const TextPair kFifo = {"a named pipe (FIFO)", "eine benannte Pipe (FIFO)"};
const TextPair kSocket = {"a socket", "ein Socket"};
const TextPair kCharDevice = {"a character device", "ein zeichenorientiertes Gerät"};
const TextPair kBlockDevice = {"a block device", "ein blockorientiertes Gerät"};
const TextPair kSpecial = {"a special file", "eine Spezialdatei"};

// No system call takes a path this long or longer: `folder` + "/" + `name`
// (bytes), or `folder` alone.
bool TooLong(size_t folder, size_t name = 0) { return folder + (name > 0 ? 1 + name : 0) >= PATH_MAX; }

// What a folder that vanished or became a link since it was listed gives:
// nothing to tell.
bool Vanished(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// `fd` (a folder) when the service user may also enter it, so that its
// entries can be examined; else -1 with errno, `fd` closed.
int Enterable(int fd) {
  // Opening a folder for reading needs only the read right, while examining its entries needs the
  // search right. A folder of mode 0444 would open for an ordinary owner and then fail on each
  // entry, so it is refused here with EACCES. A negative fd passes through with the errno of the
  // failed open.
  if (fd < 0 || faccessat(fd, ".", X_OK, AT_EACCESS) == 0) return fd;
  // Saved because close may overwrite errno, which the callers use to choose between silence and a
  // notice.
  const int error = errno;
  close(fd);
  errno = error;
  return -1;
}

enum class Kind { Other, File, Folder };

// An entry that vanished before it was looked at also comes out as Other, so callers that report
// must test exists as well.
Kind KindOf(const FileIdentity& entry) {
  if (entry.regular) return Kind::File;
  if (entry.directory) return Kind::Folder;
  return Kind::Other;
}

// The entry's own kind as the listing says it (a link is "other", whatever
// it points to); file systems that do not say are asked.
Kind ListedKind(const struct dirent* entry) {
  if (entry->d_type == DT_REG) return Kind::File;
  if (entry->d_type == DT_DIR) return Kind::Folder;
  // DT_UNKNOWN ends up here too, so Next tests for it before it believes this answer.
  return Kind::Other;
}

// One folder being read; owns the descriptor it is given.
class Folder {
 public:
  // fdopendir takes over the descriptor only when it succeeds; after a failure it is still ours
  // and is closed here. A negative fd gives an object whose ok() is false, so callers can pass the
  // result of a failed open straight in.
  explicit Folder(int fd) : dir_(fd >= 0 ? fdopendir(fd) : nullptr) {
    if (dir_ == nullptr && fd >= 0) close(fd);
  }
  ~Folder() {
    if (dir_ != nullptr) closedir(dir_);
  }
  // A copy would close the same directory stream twice.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  bool ok() const { return dir_ != nullptr; }
  // Still belongs to the stream: callers must not close it, and may ask only when ok().
  int fd() const { return dirfd(dir_); }

  // The next non-hidden entry of the wanted kind: its name (bytes), and
  // what it is. False at the end.
  bool Next(Kind wanted, std::string* name, FileIdentity* identity) {
    while (struct dirent* entry = readdir(dir_)) {
      if (entry->d_name[0] == '.') {
        // Removal names are put back only during a listing of files; a walk for subfolders passes
        // over them. The entry is skipped whatever the outcome, and only NameTaken is remembered
        // for the observer.
        if (wanted == Kind::File && Tollomar::OpenedFile::IsRemovalName(entry->d_name) &&
            Tollomar::OpenedFile::RestoreRemoval(fd(), entry->d_name) ==
                Tollomar::OpenedFile::Restore::NameTaken)
          displaced_.push_back(entry->d_name);
        continue;
      }
      const Kind listed = ListedKind(entry);
      // A kind the listing states is enough to reject an entry, which saves a status call for each
      // one. Rejected entries of kind Other are still examined in a file listing, because the
      // observer is told what they are.
      if (entry->d_type != DT_UNKNOWN && listed != wanted) {
        if (wanted == Kind::File && listed == Kind::Other)
          NoteOther(entry->d_name, FileIdentity::At(fd(), entry->d_name));
        continue;
      }
      *identity = FileIdentity::At(fd(), entry->d_name);
      // Tested even when the listing named the wanted kind, since the entry may have been replaced
      // after it was read. With DT_UNKNOWN this is the only test.
      if (KindOf(*identity) != wanted) {
        if (wanted == Kind::File) NoteOther(entry->d_name, *identity);
        continue;
      }
      *name = entry->d_name;
      return true;
    }
    return false;
  }
  // The removal names met whose names a newer file holds.
  const std::vector<std::string>& displaced() const { return displaced_; }
  // The entries met in a listing of files that are neither files nor
  // folders, as lstat saw them.
  const std::vector<std::pair<std::string, FileIdentity>>& others() const { return others_; }

 private:
  void NoteOther(const char* name, const FileIdentity& entry) {
    // Filters out an entry that has vanished meanwhile, and one that has become a regular file or
    // a folder since the listing named its kind.
    if (entry.exists && KindOf(entry) == Kind::Other) others_.emplace_back(name, entry);
  }

  DIR* dir_;
  std::vector<std::string> displaced_;
  std::vector<std::pair<std::string, FileIdentity>> others_;
};

// The next entry of the wanted kind, its name also as text (the
// file-name conversion carries every name there and back).
bool NextNamed(Folder& folder, Kind wanted, std::string* name, wxString* text, FileIdentity* entry) {
  if (!folder.Next(wanted, name, entry)) return false;
  *text = PathText(*name);
  return true;
}

}  // namespace

FileSearch::FileSearch() { LOG4CXX_DEBUG(logger, "entering FileSearch::ctor"); }

FileSearch::~FileSearch() { LOG4CXX_DEBUG(logger, "entering FileSearch::dtor"); }

// The path is kept as bytes because OpenFolder compares bytes. The descriptor is not duplicated
// and is not closed here.
void FileSearch::SetRoot(int rootFd, const wxString& rootPath) {
  m_rootFd = rootFd;
  m_rootPath = PathBytes(rootPath);
}

wxString FileSearch::NotEnteredText(int error) {
  if (error == EACCES || error == EPERM) return InCatalogueLanguage(kNoAccess);
  return wxString::Format(InCatalogueLanguage(kNotRead), wxString(strerror(error), wxConvLibc));
}

wxString FileSearch::TooLongText(const wxString& path, bool folder) {
  // PATH_MAX counts the terminating zero byte, so the longest usable path is one byte shorter:
  // 4095 where PATH_MAX is 4096.
  return wxString::Format(InCatalogueLanguage(folder ? kFolderTooLong : kFileTooLong),
                          static_cast<int>(PathBytes(path).size()), PATH_MAX - 1);
}

wxString FileSearch::NotRegularText(mode_t type) {
  // Stays in place for a type that no case names. The permission bits must be masked off
  // beforehand: S_IFIFO | 0644 would match no case and be called a special file.
  const TextPair* kind = &kSpecial;
  switch (type) {
    case S_IFLNK:
      kind = &kLink;
      break;
    case S_IFIFO:
      kind = &kFifo;
      break;
    case S_IFSOCK:
      kind = &kSocket;
      break;
    case S_IFCHR:
      kind = &kCharDevice;
      break;
    case S_IFBLK:
      kind = &kBlockDevice;
      break;
    default:
      break;
  }
  return wxString::Format(InCatalogueLanguage(kNotRegular), InCatalogueLanguage(*kind));
}

// The caller owns the descriptor returned. Folders below the root go through OpenBeneath; without
// a root, or outside it, the path itself is opened.
int FileSearch::OpenFolder(const wxString& folder) const {
  const std::string path = PathBytes(folder);
  std::string relative;
  if (m_rootFd >= 0 && !m_rootPath.empty() && Tollomar::RelativeBelow(m_rootPath, path, &relative))
    return Enterable(Tollomar::OpenBeneath(m_rootFd, relative, Tollomar::ReadOpen::Folder));
  if (path.empty()) {
    // ENOENT makes an empty path count as vanished, so GetFiles gives an empty list without a
    // notice.
    errno = ENOENT;
    return -1;
  }
  return Enterable(Tollomar::CurrentFileSystem()->OpenForReading(path.c_str(), Tollomar::ReadOpen::Folder));
}

wxArrayString* FileSearch::GetSubdirs(wxString folder, bool recursive) {
  wxArrayString* list = new wxArrayString();
  list->Add(folder);
  // If the folder cannot be opened, the walk ends at once without a notice and the list holds just
  // the folder itself.
  if (recursive) SearchSubdirs(OpenFolder(folder), folder, list, 1);
  return list;
}

void FileSearch::SearchSubdirs(wxString folder, wxArrayString* list) {
  SearchSubdirs(OpenFolder(folder), folder, list, 1);
}

// Each level keeps its own directory stream open while the levels below are walked, so the depth
// limit also bounds the descriptors in use at one time.
void FileSearch::SearchSubdirs(int folderFd, const wxString& folder, wxArrayString* list, int depth) {
  Folder dir(folderFd);
  if (!dir.ok()) return;
  // The folder at this depth is already in the list, added by the level above; only its subfolders
  // are left out.
  if (depth > Tollomar::Limits::kMaxFolderDepth) {
    LOG4CXX_DEBUG(logger, "Folder tree too deep, not listed below: " << Tollomar::ToLog(folder));
    if (m_observer != nullptr) m_observer->TooDeep(folder, FileIdentity::OfFd(dir.fd()));
    return;
  }
  // Counted in bytes, as the system does: in UTF-8 a name of three characters with one umlaut
  // takes four bytes.
  const size_t folderBytes = PathBytes(folder).size();
  std::string name;
  wxString text;
  FileIdentity entry;
  while (NextNamed(dir, Kind::Folder, &name, &text, &entry)) {
    const wxString path = folder + "/" + text;
    if (TooLong(folderBytes, name.size())) {
      if (m_observer != nullptr) m_observer->TooLong(path, entry, true);
      continue;
    }
    const int sub = Enterable(Tollomar::CurrentFileSystem()->OpenForReadingAt(
        dir.fd(), Tollomar::EntryName::Of(name), Tollomar::ReadOpen::Folder | Tollomar::ReadOpen::NoFollow));
    // A folder removed or swapped for a link since the listing is passed over silently; other
    // failures are told. In both cases the walk goes on with the next sibling.
    if (sub < 0) {
      if (m_observer != nullptr && !Vanished(errno)) m_observer->NotEntered(path, entry, errno);
      continue;
    }
    if (m_observer != nullptr) m_observer->Entered(path);
    // Added before its subfolders are walked, which gives the order a, a/b, a/b/c, d.
    list->Add(path);
    SearchSubdirs(sub, path, list, depth + 1);
  }
}

wxArrayString* FileSearch::GetFiles(wxString folder, int limit, SkipTest skip, FilestoreEngine* engine) {
  wxArrayString* list = new wxArrayString();
  Folder dir(OpenFolder(folder));
  // Taken before the calls below can change errno; it is used only when the folder did not open.
  const int error = errno;
  const size_t folderBytes = PathBytes(folder).size();
  // Tested before the open result, because a folder below the root can be opened relative to its
  // descriptor although its full path is too long for a system call.
  if (TooLong(folderBytes)) {
    if (m_observer != nullptr)
      m_observer->TooLong(folder, dir.ok() ? FileIdentity::OfFd(dir.fd()) : FileIdentity(), true);
    return list;
  }
  if (!dir.ok()) {
    if (m_observer != nullptr && !Vanished(error))
      m_observer->NotEntered(folder, FileIdentity::Of(folder), error);
    return list;
  }
  if (m_observer != nullptr) m_observer->Entered(folder);
  std::string name;
  wxString text;
  FileIdentity entry;
  while (NextNamed(dir, Kind::File, &name, &text, &entry)) {
    // With PATH_MAX 4096 and a folder of 4090 bytes, a name of 4 bytes gives 4095 and passes; one
    // of 5 gives 4096 and is reported.
    if (TooLong(folderBytes, name.size())) {
      if (m_observer != nullptr) m_observer->TooLong(folder + "/" + text, entry, false);
      continue;
    }
    if (skip != nullptr && skip(folder, text, entry, engine)) continue;
    list->Add(text);
    // Files that were too long or refused by skip do not count. With limit 2 and the first of five
    // files refused, reading stops after the third.
    if (limit >= 1 && static_cast<int>(list->GetCount()) >= limit) break;
  }
  if (m_observer == nullptr) return list;
  // After a stop at the limit, these two collections cover just the entries read up to then.
  for (const auto& other : dir.others()) {
    const wxString path = folder + "/" + PathText(other.first);
    if (TooLong(folderBytes, other.first.size()))
      m_observer->TooLong(path, other.second, false);
    else
      m_observer->NotRegular(path, other.second);
  }
  for (const std::string& waiting : dir.displaced()) m_observer->Displaced(folder + "/" + PathText(waiting));
  return list;
}
