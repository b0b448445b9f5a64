// The engine's work folders (WorkFolder.h).
//
// The work directory, chosen at start: <temporary directory>/Tollomar/
// <instance>, claimed by this process with a lock file in it (another
// service instance of the same id takes "<instance>-2", "-3", ...); when
// another user has taken the shared level or the instance's folder, or
// either is a link, a fresh mkdtemp folder <temporary directory>/
// Tollomar-<instance>-XXXXXX; when the temporary directory itself may be
// changed by others, the service home's "work" folder. Each is checked:
// every folder on its resolved path is owned by root or the service user
// and nobody else may write it (the mode, a group with another member, an
// ACL entry) unless it is sticky (TrustedFile's folder rule), and the
// private levels are 0700 and the service user's. Without one the engine
// does not start; work never goes beside the documents.
//
// Remote work (the prepared document, its records and the record of a
// signature that waits) lies in the service home's "state/remote", under
// the same checks: the temporary directory may be emptied at boot.
#include "engines/base/WorkFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wx/filename.h>

#include <map>
#include <random>

#include "core/ServiceHomeLock.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/RemoteSigning.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/StopToken.h"
#include "ostrelapi/hash/CFileHash.h"
#include "util/AtomicFile.h"
#include "util/BeneathPath.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/Logging.h"
#include "util/TrustedFile.h"

namespace {

// The engine's own category: what it logged of its work files stays where
// it was.
log4cxx::LoggerPtr logger = Tollomar::GetClassLogger("CBaseEngine");

const char kWorkSuffix[] = ".processing";
const char kPreparationSuffix[] = ".processing.sigprep";
// The side file of a prepared remote signature, beside its work file.
const char kSideFileSuffix[] = ".processing.pam";
// Held shared by every engine that uses a work directory, exclusively by
// the sweep of what earlier runs left there.
const char kInUseLock[] = ".work.lock";

std::mutex& TempRootMutex() {
  static std::mutex mutex;
  return mutex;
}

wxString& TempRootOverride() {
  static wxString root;
  return root;
}

// A name usable as one folder level: no separator, no control character,
// not "." or "..".
bool IsPlainName(const wxString& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (wxString::const_iterator it = name.begin(); it != name.end(); ++it) {
    const wxUniChar c = *it;
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Opens the folder `path` after resolving it (into `resolvedPath`), and
// checks every folder on the resolved path from "/" down: none is a link
// (the walk follows none) and nobody but root and the service user can
// change it (TrustedFile's folder rule: others may write it only when it
// is sticky). -1 with `why` set otherwise.
int OpenTrustedFolder(const std::string& path, std::string* resolvedPath, std::string* why) {
  char resolved[PATH_MAX];
  if (path.empty() || realpath(path.c_str(), resolved) == nullptr) {
    *why = path + ": " + strerror(errno);
    return -1;
  }
  *resolvedPath = resolved;
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  Tollomar::UniqueFd current(fs->OpenForReading("/", Tollomar::ReadOpen::Name | Tollomar::ReadOpen::Folder));
  // Whether the folder reached, `where`, is one to go on from.
  auto trusted = [&](const std::string& where) {
    struct stat st;
    if (!current.ok() || fstat(current.get(), &st) != 0) {
      *why = where + ": " + strerror(errno);
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      *why = where + ": no folder";
      return false;
    }
    const std::string refusal = Tollomar::TrustedFile::FolderRefusal(current.get());
    if (!refusal.empty()) *why = where + ": " + refusal;
    return refusal.empty();
  };
  if (!trusted("/")) return -1;
  std::string walked;
  for (const std::string& name : Tollomar::PathNames(resolved)) {
    walked += "/" + name;
    current.Reset(fs->OpenForReadingAt(current.get(), Tollomar::EntryName::Of(name),
                                       Tollomar::ReadOpen::Name | Tollomar::ReadOpen::Folder | Tollomar::ReadOpen::NoFollow));
    if (!current.ok() && errno == ELOOP) {
      *why = walked + ": is a link";
      return -1;
    }
    if (!trusted(walked)) return -1;
  }
  return current.Release();
}

// Makes or checks one level of the work directory below `parent`. The
// shared level may hold other users' instance folders and is sticky, like
// the temporary directory itself; a private level is 0700 and the service
// user's own. No link is followed. -1 with `why` set when it cannot be had.
int EnsureLevel(int parent, const std::string& parentPath, const std::string& name, bool shared,
                std::string* why) {
  const std::string path = parentPath + "/" + name;
  const mode_t mode = shared ? 01777 : 0700;
  const bool made = mkdirat(parent, name.c_str(), mode) == 0;
  if (!made && errno != EEXIST) {
    *why = path + ": " + strerror(errno);
    return -1;
  }
  Tollomar::UniqueFd fd(Tollomar::CurrentFileSystem()->OpenForReadingAt(
      parent, Tollomar::EntryName::Of(name), Tollomar::ReadOpen::Folder | Tollomar::ReadOpen::NoFollow));
  if (!fd.ok()) {
    *why = path + (errno == ELOOP || errno == ENOTDIR ? std::string(": is a link or no folder")
                                                       : ": " + std::string(strerror(errno)));
    return -1;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    *why = path + ": " + strerror(errno);
    return -1;
  }
  const uid_t me = geteuid();
  // mkdir is subject to the umask: the intended bits are set exactly.
  if (made && st.st_uid == me && fchmod(fd.get(), mode) == 0) st.st_mode = (st.st_mode & ~07777) | mode;
  if (shared) {
    std::string refusal = Tollomar::TrustedFile::FolderRefusal(fd.get());
    // The service's own level gets its sticky bit back.
    if (!refusal.empty() && st.st_uid == me && fchmod(fd.get(), (st.st_mode & 07777) | S_ISVTX) == 0)
      refusal = Tollomar::TrustedFile::FolderRefusal(fd.get());
    if (!refusal.empty()) {
      *why = path + ": " + refusal;
      return -1;
    }
    return fd.Release();
  }
  if (st.st_uid != me) {
    *why = path + ": belongs to another user";
    return -1;
  }
  if ((st.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0) {
    *why = path + ": " + strerror(errno);
    return -1;
  }
  return fd.Release();
}

// Candidates for one instance's folder below the shared level: its id,
// then "<id>-2" ... while other instances hold them.
constexpr int kInstanceFolders = 32;

// The claims of this process on work folders, shared by its engines: a
// folder is one instance's, whichever of its engines asks. Another
// process meets the lock.
std::shared_ptr<ServiceHomeLock> ClaimWorkFolder(const std::string& folder, bool* busy) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<ServiceHomeLock>> held;
  std::lock_guard<std::mutex> lock(mutex);
  *busy = false;
  if (std::shared_ptr<ServiceHomeLock> claim = held[folder].lock()) return claim;
  auto claim = std::make_shared<ServiceHomeLock>();
  wxString reason;
  switch (claim->Acquire(wxString(folder.c_str(), wxConvFile), &reason)) {
    case ServiceHomeLock::LOCKED:
      held[folder] = claim;
      return claim;
    case ServiceHomeLock::IN_USE:
      *busy = true;
      return nullptr;
    default:
      return nullptr;
  }
}

// Moves what an earlier version kept of waiting remote signatures in the
// work directory's "remote" folder (`from`, in `work`) into the held remote
// folder `into`, then removes that folder when it is empty. Nothing there
// is replaced.
void AdoptEarlierRemoteWork(const Tollomar::OwnFolder& work, const std::string& from,
                            const Tollomar::OwnFolder& into) {
  const Tollomar::OwnFolder held = Tollomar::OwnFolder::Of(from);
  DIR* dir = held.ok() && into.ok() ? fdopendir(dup(held.fd())) : nullptr;
  if (dir == nullptr) return;
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  while (struct dirent* entry = readdir(dir)) {
    const Tollomar::EntryName name = Tollomar::EntryName::Of(entry->d_name);
    struct stat st;
    if (!name.ok() || fstatat(held.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (fs->RenameAt(held.folder(), name, into.folder(), name, RENAME_NOREPLACE) == 0) continue;
    // At Start: no stop comes meanwhile.
    if (errno != EXDEV) continue;
    const Tollomar::UniqueFd in(fs->OpenForReadingAt(held.fd(), name, Tollomar::ReadOpen::FileNoFollow));
    if (!in.ok() || !Tollomar::AtomicFile::CopyFromAt(in.get(), into.folder(), name, false, Tollomar::StopToken::Never()))
      continue;
    const Tollomar::UniqueFd copy(fs->OpenForReadingAt(into.fd(), name, Tollomar::ReadOpen::FileNoFollow));
    if (copy.ok()) fchmod(copy.get(), 0600);
    fs->UnlinkAt(held.folder(), name);
  }
  closedir(dir);
  fs->RmdirAt(work.folder(), Tollomar::EntryName::Of("remote"));
}

wxString RandomTag() {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard<std::mutex> lock(mutex);
  unsigned char bytes[6];
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(device() & 0xff);
  return ostrelapi::hash::CFileHash::bin2Hex(bytes, sizeof bytes);
}

}  // namespace

// --- Entry --------------------------------------------------------------------

Tollomar::WriteFolder WorkFolder::Entry::folder() const {
  static const Tollomar::OwnFolder none;
  return folder_ ? folder_->folder() : none.folder();
}

int WorkFolder::Entry::fd() const { return folder_ ? folder_->fd() : -1; }

int WorkFolder::Entry::Unlink() const {
  if (!ok()) {
    errno = error_;
    return -1;
  }
  return Tollomar::CurrentFileSystem()->UnlinkAt(folder_->folder(), name_);
}

ostrelapi::core::OutputTarget WorkFolder::Entry::Output() const {
  if (!ok()) return ostrelapi::core::OutputTarget();
  return ostrelapi::core::OutputTarget::InFolder(folder_->fd(), name_.str(), path_);
}

// --- WorkFolder -----------------------------------------------------------------

WorkFolder::WorkFolder(OriginSource origin, EventSink event)
    : m_origin(std::move(origin)), m_event(std::move(event)) {}

WorkFolder::~WorkFolder() { RemoveMade(); }

void WorkFolder::SetTempRootForTest(const wxString& folder) {
  std::lock_guard<std::mutex> lock(TempRootMutex());
  TempRootOverride() = folder;
}

wxString WorkFolder::TempRoot() {
  {
    std::lock_guard<std::mutex> lock(TempRootMutex());
    if (!TempRootOverride().empty()) return TempRootOverride();
  }
  return wxFileName::GetTempDir();
}

wxString WorkFolder::Directory(bool remote) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_directory.empty()) {
    wxString why;
    Choose(&why);
  }
  return remote ? m_remoteDirectory : m_directory;
}

bool WorkFolder::Prepare(bool remote, wxString* why) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!Choose(why)) return false;
  if (remote && m_remoteDirectory.empty()) {
    std::string reason;
    ChooseRemote(PathBytes(m_origin().home), &reason);
    *why = wxString::FromUTF8(reason.c_str());
    return false;
  }
  return true;
}

bool WorkFolder::Choose(wxString* why) {
  m_directory.clear();
  m_remoteDirectory.clear();
  m_folder.reset();
  m_remoteFolder.reset();
  const Origin origin = m_origin();
  wxString instance = origin.instance;
  if (instance.empty()) {
    // Instances without an identifier stay apart by user.
    instance = wxString::Format("default-%lu", static_cast<unsigned long>(geteuid()));
  } else if (!IsPlainName(instance)) {
    LOG4CXX_ERROR(logger, "The instance identifier cannot name a folder: " << Tollomar::ToLog(instance));
    *why = "the instance identifier cannot name a folder";
    return false;
  }
  const std::string name = PathBytes(instance);
  std::string reason;
  std::string chosen;
  std::shared_ptr<ServiceHomeLock> claim;
  // Below the system temporary directory: the shared level "Tollomar" and
  // the instance's own folder in it, the first one no other instance
  // holds; when another user has taken a level, a fresh folder of its own
  // there.
  std::string base;
  Tollomar::UniqueFd root(OpenTrustedFolder(PathBytes(TempRoot()), &base, &reason));
  if (root.ok()) {
    Tollomar::UniqueFd shared(EnsureLevel(root.get(), base, "Tollomar", true, &reason));
    for (int n = 1; shared.ok() && chosen.empty() && n <= kInstanceFolders; ++n) {
      const std::string candidate = n == 1 ? name : name + "-" + std::to_string(n);
      Tollomar::UniqueFd own(EnsureLevel(shared.get(), base + "/Tollomar", candidate, false, &reason));
      if (!own.ok()) break;
      bool busy = false;
      claim = ClaimWorkFolder(base + "/Tollomar/" + candidate, &busy);
      if (claim) {
        chosen = base + "/Tollomar/" + candidate;
      } else if (busy) {
        reason = base + "/Tollomar/" + name + ": used by other instances";
      } else {
        reason = base + "/Tollomar/" + candidate + ": cannot be locked";
        break;
      }
    }
    if (!chosen.empty() && chosen != base + "/Tollomar/" + name)
      m_event(EVENT_INFO, MODULE_CONFIGURATION, "",
              wxString::Format(EngineMessages::Text(EngineMessages::WORK_DIRECTORY_OF_ITS_OWN),
                               wxString((base + "/Tollomar/" + name).c_str(), wxConvFile),
                               wxString(chosen.c_str(), wxConvFile)));
    if (chosen.empty() && m_madeDirectory.empty()) {
      LOG4CXX_WARN(logger, "The shared work directory cannot be used (" << reason
                                                                          << "); using a folder of its own");
      std::string pattern = base + "/Tollomar-" + name + "-XXXXXX";
      if (Tollomar::OwnFolder::MakeFresh(&pattern).ok()) {
        chosen = pattern;
        m_madeDirectory = wxString(pattern.c_str(), wxConvFile);
      } else {
        reason = pattern + ": " + strerror(errno);
      }
    } else if (chosen.empty()) {
      chosen = PathBytes(m_madeDirectory);
    }
  }
  const std::string home = PathBytes(origin.home);
  if (chosen.empty()) {
    // The service home's own work folder.
    std::string homeReason;
    std::string homeBase;
    Tollomar::UniqueFd homeFd(home.empty() ? -1 : OpenTrustedFolder(home, &homeBase, &homeReason));
    if (homeFd.ok()) {
      Tollomar::UniqueFd work(EnsureLevel(homeFd.get(), homeBase, "work", false, &homeReason));
      if (work.ok()) chosen = homeBase + "/work";
    }
    if (!chosen.empty())
      m_event(EVENT_WARNING, MODULE_CONFIGURATION, "",
              wxString::Format(EngineMessages::Text(EngineMessages::TEMPORARY_DIRECTORY_NOT_USED),
                               wxString::FromUTF8(reason.c_str()), wxString(chosen.c_str(), wxConvFile)));
    if (chosen.empty()) {
      *why = wxString::FromUTF8((reason + (homeReason.empty() ? "" : "; " + homeReason)).c_str());
      LOG4CXX_ERROR(logger, "No private work directory: " << Tollomar::ToLog(*why));
      return false;
    }
  }
  // Held from here on: every work file is named in this very folder.
  auto folder = std::make_shared<const Tollomar::OwnFolder>(Tollomar::OwnFolder::Of(chosen));
  if (!folder->ok()) {
    *why = wxString::FromUTF8((chosen + ": " + strerror(folder->error())).c_str());
    LOG4CXX_ERROR(logger, "No private work directory: " << Tollomar::ToLog(*why));
    return false;
  }
  m_claim = claim;
  m_folder = folder;
  m_replacedTold = m_remoteReplacedTold = false;
  m_directory = wxString(chosen.c_str(), wxConvFile);
  LOG4CXX_DEBUG(logger, "Work directory: " << Tollomar::ToLog(m_directory));
  std::string remoteReason;
  const wxString remote = ChooseRemote(home, &remoteReason);
  auto remoteFolder = remote.empty() ? nullptr : std::make_shared<const Tollomar::OwnFolder>(Tollomar::OwnFolder::Of(PathBytes(remote)));
  if (remoteFolder && !remoteFolder->ok()) {
    remoteReason = PathBytes(remote) + ": " + strerror(remoteFolder->error());
    remoteFolder.reset();
  }
  if (!remoteFolder) {
    LOG4CXX_DEBUG(logger, "No remote work directory: " << remoteReason);
  } else {
    m_remoteFolder = remoteFolder;
    m_remoteDirectory = remote;
    AdoptEarlierRemoteWork(*folder, chosen + "/remote", *remoteFolder);
  }
  return true;
}

wxString WorkFolder::ChooseRemote(const std::string& home, std::string* why) {
  if (home.empty()) {
    *why = "no service home";
    return wxString();
  }
  std::string base;
  Tollomar::UniqueFd homeFd(OpenTrustedFolder(home, &base, why));
  Tollomar::UniqueFd state(homeFd.ok() ? EnsureLevel(homeFd.get(), base, "state", false, why) : -1);
  Tollomar::UniqueFd remote(state.ok() ? EnsureLevel(state.get(), base + "/state", "remote", false, why) : -1);
  return remote.ok() ? wxString((base + "/state/remote").c_str(), wxConvFile) : wxString();
}

void WorkFolder::RemoveMade() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_madeDirectory.empty()) return;
  // Only the folder itself: whatever a road left stays. The lock is this
  // engine's alone.
  m_inUse.Reset();
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  if (m_folder && m_directory == m_madeDirectory)
    fs->UnlinkAt(m_folder->folder(), Tollomar::EntryName::Of(kInUseLock));
  else
    Tollomar::FolderEntry::Of(m_madeDirectory + "/" + kInUseLock).Unlink();
  if (!Tollomar::OwnFolder::RemoveFresh(PathBytes(m_madeDirectory)) && errno != ENOTEMPTY && errno != EEXIST)
    LOG4CXX_WARN(logger, "The work directory made for this run stays: " << Tollomar::ToLog(m_madeDirectory) << ": "
                                                                        << strerror(errno));
  m_madeDirectory.clear();
}

std::shared_ptr<const Tollomar::OwnFolder> WorkFolder::Local(wxString* path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_directory.empty()) {
    wxString why;
    Choose(&why);
  }
  *path = m_directory;
  return m_folder;
}

wxString WorkFolder::FilePath(const wxString& directory, const wxString& name, const wxString& tag) {
  // Never beside the document: without the work directory there is none.
  if (directory.empty()) return wxString();
  return directory + "/" + name + "." + tag + kWorkSuffix;
}

wxString WorkFolder::FreshName(const wxString& name) {
  wxString directory;
  if (!Local(&directory) || !InPlace()) return wxString();
  const wxString path = FilePath(directory, name, RandomTag());
  if (!path.empty()) LOG4CXX_DEBUG(logger, "Processing outpufile: " << Tollomar::ToLog(path));
  return path;
}

wxString WorkFolder::Make(const wxString& name) {
  Tollomar::UniqueFd file;
  const wxString path = Open(name, &file);
  if (file.ok()) Tollomar::CurrentFileSystem()->Close(file.Release());
  return path;
}

wxString WorkFolder::Open(const wxString& name, Tollomar::UniqueFd* file) {
  wxString directory;
  const std::shared_ptr<const Tollomar::OwnFolder> folder = Local(&directory);
  if (!folder || !InPlace()) return wxString();
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  for (int attempt = 0; attempt < 4; ++attempt) {
    const wxString path = FilePath(directory, name, RandomTag());
    const Tollomar::EntryName at = Tollomar::EntryName::Of(PathBytes(path.AfterLast('/')));
    file->Reset(at.ok() ? fs->OpenAt(folder->folder(), at, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                        : -1);
    if (file->ok()) {
      LOG4CXX_DEBUG(logger, "Processing outpufile: " << Tollomar::ToLog(path));
      return path;
    }
    if (errno != EEXIST) {
      LOG4CXX_ERROR(logger, "The work file cannot be created: " << Tollomar::ToLog(path));
      break;
    }
  }
  return wxString();
}

wxString WorkFolder::PrivateCopy(int fd, const wxString& name, Tollomar::HeldFile* held, bool synced,
                                 const ostrelapi::core::StopToken& stop) {
  // Written once, then synced with its name (unless the caller syncs it
  // before it places it): the source may go once the copy is placed. Only
  // the service writes in its work folder. Where the file system can, the
  // copy is written without a name and linked in once whole: its inode is
  // made without the folder's lock (the other workers create their files
  // there), and a kill leaves nothing. Else it is a fresh work file, swept
  // at the next start if a kill cut it short. The road reads the copy it
  // holds open, never its name.
  *held = Tollomar::HeldFile();
  struct stat source {};
  if (fstat(fd, &source) != 0 || !S_ISREG(source.st_mode)) return wxString();
  wxString directory;
  const std::shared_ptr<const Tollomar::OwnFolder> folder = Local(&directory);
  if (!folder || !InPlace()) return wxString();
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  // The source's permission bits, no set-id bits.
  const auto copyInto = [&](int copy) {
    return lseek(fd, 0, SEEK_SET) == 0 && fs->CopyData(fd, copy, stop) && fchmod(copy, source.st_mode & 0777) == 0;
  };
  Tollomar::UniqueFd copy(fs->OpenUnnamed(folder->folder(), O_WRONLY | O_CLOEXEC, 0600));
  wxString path;
  if (copy.ok() && copyInto(copy.get())) {
    // Linked in under a fresh work name.
    for (int attempt = 0; attempt < 4 && path.empty(); ++attempt) {
      const wxString candidate = FilePath(directory, name, RandomTag());
      const Tollomar::EntryName at = Tollomar::EntryName::Of(PathBytes(candidate.AfterLast('/')));
      if (at.ok() && fs->LinkUnnamed(copy.get(), folder->folder(), at) == 0) {
        LOG4CXX_DEBUG(logger, "Processing outpufile: " << Tollomar::ToLog(candidate));
        path = candidate;
      } else if (errno != EEXIST) {
        break;
      }
    }
  }
  bool copied = !path.empty();
  if (!copied) {
    if (copy.ok()) fs->Close(copy.Release());
    path = Open(name, &copy);
    if (path.empty()) return wxString();
    copied = copyInto(copy.get());
  }
  copied = copied && (!synced || fs->Fsync(copy.get()) == 0);
  Tollomar::HeldFile readable = copied ? Tollomar::HeldFile::ReadOnlyOf(copy.get()) : Tollomar::HeldFile();
  copied = readable.ok();
  if (fs->Close(copy.Release()) == 0 && copied) {
    *held = readable;
    return path;
  }
  if (stop.stopped())
    LOG4CXX_INFO(logger, "A stop ended the copy to the work file: " << Tollomar::ToLog(path));
  else
    LOG4CXX_ERROR(logger, "The document cannot be copied to the work file: " << Tollomar::ToLog(path));
  fs->UnlinkAt(folder->folder(), Tollomar::EntryName::Of(PathBytes(path.AfterLast('/'))));
  return wxString();
}

bool WorkFolder::Create(const wxString& path) {
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  const Entry at = Find(path);
  const int fd = at.ok() && InPlace() ? fs->OpenAt(at.folder(), at.name(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                         : -1;
  if (fd < 0) return false;
  fs->Close(fd);
  return true;
}

WorkFolder::Entry WorkFolder::Find(const wxString& path) const {
  Entry entry;
  const wxString folder = path.BeforeLast('/');
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!folder.empty() && folder == m_directory)
      entry.folder_ = m_folder;
    else if (!folder.empty() && folder == m_remoteDirectory)
      entry.folder_ = m_remoteFolder;
  }
  if (!entry.folder_) {
    LOG4CXX_ERROR(logger, "Refused: not a file of the work folders: " << Tollomar::ToLog(path));
    entry.error_ = errno = EPERM;
    return entry;
  }
  entry.name_ = Tollomar::EntryName::Of(PathBytes(path.AfterLast('/')));
  if (!entry.name_.ok()) {
    LOG4CXX_ERROR(logger, "Refused: not a file of the work folders: " << Tollomar::ToLog(path));
    entry.folder_.reset();
    entry.error_ = errno = EPERM;
    return entry;
  }
  entry.path_ = PathBytes(path);
  entry.error_ = 0;
  return entry;
}

bool WorkFolder::InPlace() {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool held = m_folder && HeldAt(*m_folder, m_directory, &m_replacedTold);
  if (m_remoteFolder && !HeldAt(*m_remoteFolder, m_remoteDirectory, &m_remoteReplacedTold)) held = false;
  if (!held) errno = ESTALE;
  return held;
}

bool WorkFolder::HeldAt(const Tollomar::OwnFolder& held, const wxString& path, bool* told) {
  // The name itself, not what a link there leads to: a link in its place
  // is a replacement even when it leads back here.
  struct stat now, at;
  const bool same = held.ok() && fstat(held.fd(), &now) == 0 && lstat(PathBytes(path).c_str(), &at) == 0 &&
                    S_ISDIR(at.st_mode) && at.st_dev == now.st_dev && at.st_ino == now.st_ino;
  if (same == !*told) return same;
  *told = !same;
  const wxString text =
      wxString::Format(EngineMessages::Text(same ? EngineMessages::WORK_FOLDER_BACK : EngineMessages::WORK_FOLDER_REPLACED), path);
  if (same)
    LOG4CXX_INFO(logger, Tollomar::ToLog(text));
  else
    LOG4CXX_ERROR(logger, Tollomar::ToLog(text));
  m_event(same ? EVENT_INFO : EVENT_ERROR, MODULE_SIGNATURE, path, text);
  return same;
}

int WorkFolder::Remove(const wxString& path) const { return Find(path).Unlink(); }

int WorkFolder::OpenForReading(const wxString& path) const {
  const Entry at = Find(path);
  if (!at.ok()) return -1;
  return Tollomar::CurrentFileSystem()->OpenForReadingAt(at.fd(), at.name(), Tollomar::ReadOpen::FileNoFollow);
}

int WorkFolder::Sweep(const wxString& directory, int minutes) {
  std::shared_ptr<const Tollomar::OwnFolder> held;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!directory.empty() && directory == m_directory) held = m_folder;
    if (!directory.empty() && directory == m_remoteDirectory) held = m_remoteFolder;
  }
  if (!held) {
    LOG4CXX_ERROR(logger, "Refused: not a work folder: " << Tollomar::ToLog(directory));
    errno = EPERM;
    return -1;
  }
  SweepFolder(*held, directory, static_cast<long long>(minutes) * 60000, true);
  return 0;
}

void WorkFolder::SweepEarlierRuns() {
  wxString work, remote;
  std::shared_ptr<const Tollomar::OwnFolder> folder, remoteFolder;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    work = m_directory;
    remote = m_remoteDirectory;
    folder = m_folder;
    remoteFolder = m_remoteFolder;
    m_inUse.Reset();
  }
  if (!folder) return;
  Tollomar::UniqueFd inUse(Tollomar::CurrentFileSystem()->OpenAt(folder->folder(), Tollomar::EntryName::Of(kInUseLock),
                                                               O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!inUse.ok()) {
    LOG4CXX_WARN(logger, "The work directory's lock cannot be opened: " << Tollomar::ToLog(work));
    return;
  }
  if (flock(inUse.get(), LOCK_EX | LOCK_NB) == 0) {
    // Nobody else works here: whatever lies here is an earlier run's.
    SweepFolder(*folder, work, 0, true);
    // Remote work may wait in the home across restarts (for a TAN, say):
    // there only the unfinished writes go; the rest ages out.
    if (remoteFolder) SweepFolder(*remoteFolder, remote, 0, false);
  }
  // Turns the exclusive lock into a shared one, or waits for another
  // engine's sweep to end.
  while (flock(inUse.get(), LOCK_SH) != 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inUse = std::move(inUse);
}

void WorkFolder::SweepFolder(const Tollomar::OwnFolder& held, const wxString& directory, long long minimumAgeMs,
                             bool workFiles) {
  // A reading of its own of the held folder: a dup would share (and
  // leave at the end) the held descriptor's position.
  const int listing =
      held.ok() ? Tollomar::CurrentFileSystem()->OpenFolderAgain(held.fd(), Tollomar::ReadOpen::Folder) : -1;
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  while (struct dirent* entry = readdir(dir)) {
    const wxString name(entry->d_name, wxConvFile);
    const wxString path = directory + "/" + name;
    // An unfinished write of an atomic writer, whatever it was for.
    const bool temporary = Tollomar::AtomicFile::IsTemporaryName(name);
    if (!temporary) {
      if (!workFiles || name.StartsWith(".")) continue;
      if (!name.EndsWith(kWorkSuffix) && !name.EndsWith(kPreparationSuffix) && !name.EndsWith(kSideFileSuffix))
        continue;
      // A signature that waits for the trust service keeps its files.
      wxString work = name;
      if (name.EndsWith(kPreparationSuffix) || name.EndsWith(kSideFileSuffix)) work = work.BeforeLast('.');
      const std::string marker = PathBytes(RemoteSigning::WaitingMarkerOf(work));
      if (FileIdentity::At(held.fd(), marker.c_str()).exists) continue;
    }
    struct stat st;
    if (fstatat(held.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    LOG4CXX_DEBUG(logger, "Find processing outputfile: " << Tollomar::ToLog(path));
    const long long modifiedMs = static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    if (minimumAgeMs > 0 && nowMs - modifiedMs <= minimumAgeMs) continue;
    if (minimumAgeMs == 0)
      LOG4CXX_INFO(logger, "Removing what an earlier run left in the work directory: " << Tollomar::ToLog(path));
    else
      LOG4CXX_DEBUG(logger, "Removing old processing outputfile: " << Tollomar::ToLog(path));
    if (fs->UnlinkAt(held.folder(), Tollomar::EntryName::Of(entry->d_name)) != 0)
      LOG4CXX_WARN(logger, "Error on removing old processing outputfile: " << Tollomar::ToLog(path));
  }
  closedir(dir);
}
