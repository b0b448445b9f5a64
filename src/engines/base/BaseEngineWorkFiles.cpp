// Work files of the signing roads: the instance's private work directory,
// unique work-file names, the clean-up of stale work files (at Start
// whatever earlier runs left, later what has lain there too long) and the
// transfer of a work file to its destination.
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
#include <dirent.h>
#include <errno.h>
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
#include <mutex>
#include <random>

#include "core/ApplicationContext.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/ServiceHomeLock.h"
#include "core/TollomarCore.h"
#include "engines/base/CBaseEngine.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "logging/LogTargetWriter.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/hash/CFileHash.h"
#include "util/AtomicFile.h"
#include "util/BeneathPath.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/PlacementLedger.h"
#include "util/TreeFolder.h"
#include "util/TrustedFile.h"
#include "util/UniqueFd.h"

namespace ErrorCode = ostrelapi::core::ErrorCode;

namespace {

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

wxString FolderNotPlacedText(Tollomar::TreeFolder::Status status) {
  using Status = Tollomar::TreeFolder::Status;
  EngineMessages::Id text = EngineMessages::FOLDER_REPLACED;
  if (status == Status::Outside) text = EngineMessages::FOLDER_OUTSIDE;
  if (status == Status::Own) text = EngineMessages::FOLDER_OWN;
  if (status == Status::Missing || status == Status::Failed) text = EngineMessages::FOLDER_UNUSABLE;
  return EngineMessages::Text(text);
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
  Tollomar::UniqueFd current(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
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
    current.Reset(openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
  Tollomar::UniqueFd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
// temporary work directory (`from`) into the home's remote folder (`to`),
// then removes `from` when it is empty. Nothing there is replaced.
void AdoptEarlierRemoteWork(const std::string& from, const std::string& to) {
  const Tollomar::OwnFolder held(from);
  DIR* dir = held.ok() ? fdopendir(dup(held.fd())) : nullptr;
  if (dir == nullptr) return;
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  const Tollomar::OwnFolder into(to);
  while (struct dirent* entry = readdir(dir)) {
    if (!into.ok()) break;
    const Tollomar::EntryName name = Tollomar::EntryName::Of(entry->d_name);
    struct stat st;
    const std::string source = from + "/" + entry->d_name;
    if (!name.ok() || lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string target = to + "/" + entry->d_name;
    if (fs->RenameAt(held.folder(), name, into.folder(), name, RENAME_NOREPLACE) == 0) continue;
    // At Start: no stop comes meanwhile.
    if (errno != EXDEV) continue;
    const Tollomar::UniqueFd in(fs->OpenForReadingAt(held.fd(), name, Tollomar::ReadOpen::FileNoFollow));
    if (!in.ok() || !Tollomar::AtomicFile::CopyFromAt(in.get(), into.folder(), name, false, Tollomar::StopToken::Never()))
      continue;
    chmod(target.c_str(), 0600);
    fs->UnlinkAt(held.folder(), name);
  }
  closedir(dir);
  const Tollomar::FolderEntry earlier(from);
  if (earlier.ok()) fs->RmdirAt(earlier.folder(), earlier.name());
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

void CBaseEngine::SetTempRootForTest(const wxString& folder) {
  std::lock_guard<std::mutex> lock(TempRootMutex());
  TempRootOverride() = folder;
}

wxString CBaseEngine::TempRoot() {
  {
    std::lock_guard<std::mutex> lock(TempRootMutex());
    if (!TempRootOverride().empty()) return TempRootOverride();
  }
  return wxFileName::GetTempDir();
}

wxString CBaseEngine::GetWorkDirectory(bool remote) {
  std::lock_guard<std::mutex> lock(m_workMutex);
  if (m_workDirectory.empty()) {
    wxString why;
    ChooseWorkDirectory(&why);
  }
  return remote ? m_remoteWorkDirectory : m_workDirectory;
}

bool CBaseEngine::PrepareWorkDirectories(wxString* why) {
  std::lock_guard<std::mutex> lock(m_workMutex);
  if (!ChooseWorkDirectory(why)) return false;
  if (IsUseRemoteSign() && m_remoteWorkDirectory.empty()) {
    std::string reason;
    ChooseRemoteWorkDirectory(&reason);
    *why = wxString::FromUTF8(reason.c_str());
    return false;
  }
  if (m_ownFiles) {
    m_ownFiles->AddFolder(m_workDirectory);
    if (!m_remoteWorkDirectory.empty()) m_ownFiles->AddFolder(m_remoteWorkDirectory);
  }
  return true;
}

bool CBaseEngine::ChooseWorkDirectory(wxString* why) {
  m_workDirectory.clear();
  m_remoteWorkDirectory.clear();
  wxString instance;
  if (m_core != nullptr && m_core->GetAppContext() != nullptr)
    instance = m_core->GetAppContext()->GetInstanceId();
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
      Event(EVENT_INFO, MODULE_CONFIGURATION, "",
            wxString::Format(EngineMessages::Text(EngineMessages::WORK_DIRECTORY_OF_ITS_OWN),
                             wxString((base + "/Tollomar/" + name).c_str(), wxConvFile),
                             wxString(chosen.c_str(), wxConvFile)));
    if (chosen.empty() && m_madeWorkDirectory.empty()) {
      LOG4CXX_WARN(logger, "The shared work directory cannot be used (" << reason
                                                                          << "); using a folder of its own");
      std::string pattern = base + "/Tollomar-" + name + "-XXXXXX";
      if (mkdtemp(&pattern[0]) != nullptr) {
        chosen = pattern;
        m_madeWorkDirectory = wxString(pattern.c_str(), wxConvFile);
      } else {
        reason = pattern + ": " + strerror(errno);
      }
    } else if (chosen.empty()) {
      chosen = PathBytes(m_madeWorkDirectory);
    }
  }
  if (chosen.empty()) {
    // The service home's own work folder.
    std::string homeReason;
    const std::string home =
        m_core != nullptr && m_core->GetAppContext() != nullptr
            ? PathBytes(m_core->GetAppContext()->GetApplicationHome())
            : std::string();
    std::string homeBase;
    Tollomar::UniqueFd homeFd(home.empty() ? -1 : OpenTrustedFolder(home, &homeBase, &homeReason));
    if (homeFd.ok()) {
      Tollomar::UniqueFd work(EnsureLevel(homeFd.get(), homeBase, "work", false, &homeReason));
      if (work.ok()) chosen = homeBase + "/work";
    }
    if (!chosen.empty())
      Event(EVENT_WARNING, MODULE_CONFIGURATION, "",
            wxString::Format(EngineMessages::Text(EngineMessages::TEMPORARY_DIRECTORY_NOT_USED),
                             wxString::FromUTF8(reason.c_str()), wxString(chosen.c_str(), wxConvFile)));
    if (chosen.empty()) {
      *why = wxString::FromUTF8((reason + (homeReason.empty() ? "" : "; " + homeReason)).c_str());
      LOG4CXX_ERROR(logger, "No private work directory: " << Tollomar::ToLog(*why));
      return false;
    }
  }
  m_workClaim = claim;
  m_workDirectory = wxString(chosen.c_str(), wxConvFile);
  LOG4CXX_DEBUG(logger, "Work directory: " << Tollomar::ToLog(m_workDirectory));
  std::string remoteReason;
  m_remoteWorkDirectory = ChooseRemoteWorkDirectory(&remoteReason);
  if (m_remoteWorkDirectory.empty()) {
    LOG4CXX_DEBUG(logger, "No remote work directory: " << remoteReason);
  } else {
    AdoptEarlierRemoteWork(chosen + "/remote", PathBytes(m_remoteWorkDirectory));
  }
  return true;
}

wxString CBaseEngine::ChooseRemoteWorkDirectory(std::string* why) {
  const std::string home = m_core != nullptr && m_core->GetAppContext() != nullptr
                               ? PathBytes(m_core->GetAppContext()->GetApplicationHome())
                               : std::string();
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

void CBaseEngine::RemoveMadeWorkDirectory() {
  std::lock_guard<std::mutex> lock(m_workMutex);
  if (m_madeWorkDirectory.empty()) return;
  // Only the folder itself: whatever a road left stays. The lock is this
  // engine's alone.
  m_workInUse.Reset();
  Tollomar::FolderEntry(m_madeWorkDirectory + "/" + kInUseLock).Unlink();
  const Tollomar::FolderEntry made(m_madeWorkDirectory);
  if (made.ok()) Tollomar::CurrentFileSystem()->RmdirAt(made.folder(), made.name());
  m_madeWorkDirectory.clear();
}

wxString CBaseEngine::WorkFilePath(const wxString& directory, const wxString& name, const wxString& tag) const {
  // Never beside the document: without the work directory there is none.
  if (directory.empty()) return wxString();
  return directory + "/" + name + "." + tag + kWorkSuffix;
}

bool CBaseEngine::CreateWorkFile(const wxString& path) {
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  const Tollomar::FolderEntry at(path);
  const int fd = at.ok() ? fs->OpenAt(at.folder(), at.name(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                         : -1;
  if (fd < 0) return false;
  fs->Close(fd);
  return true;
}

wxString CBaseEngine::LocalWorkFileName(const wxString& directory, const wxString& name) {
  const wxString path = WorkFilePath(directory, name, RandomTag());
  if (!path.empty()) LOG4CXX_DEBUG(logger, "Processing outpufile: " << Tollomar::ToLog(path));
  return path;
}

wxString CBaseEngine::MakeLocalWorkFile(const wxString& directory, const wxString& name) {
  Tollomar::UniqueFd file;
  const wxString path = OpenLocalWorkFile(directory, name, &file);
  if (file.ok()) Tollomar::CurrentFileSystem()->Close(file.Release());
  return path;
}

wxString CBaseEngine::OpenLocalWorkFile(const wxString& directory, const wxString& name, Tollomar::UniqueFd* file) {
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  for (int attempt = 0; attempt < 4 && !directory.empty(); ++attempt) {
    const wxString path = WorkFilePath(directory, name, RandomTag());
    const Tollomar::FolderEntry at(path);
    file->Reset(at.ok() ? fs->OpenAt(at.folder(), at.name(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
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

wxString CBaseEngine::MakePrivateCopy(int fd, const wxString& name, Tollomar::HeldFile* held, bool synced) {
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
  const wxString directory = GetWorkDirectory(false);
  if (directory.empty()) return wxString();
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  // The source's permission bits, no set-id bits.
  const auto copyInto = [&](int copy) {
    return lseek(fd, 0, SEEK_SET) == 0 && fs->CopyData(fd, copy, RoadStop()) &&
           fchmod(copy, source.st_mode & 0777) == 0;
  };
  const Tollomar::OwnFolder workFolder(directory);
  Tollomar::UniqueFd copy(workFolder.ok() ? fs->OpenUnnamed(workFolder.folder(), O_WRONLY | O_CLOEXEC, 0600) : -1);
  wxString path;
  if (copy.ok() && copyInto(copy.get())) path = LinkLocalWorkFile(directory, name, copy.get());
  bool copied = !path.empty();
  if (!copied) {
    if (copy.ok()) fs->Close(copy.Release());
    path = OpenLocalWorkFile(directory, name, &copy);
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
  if (RoadStop().stopped())
    LOG4CXX_INFO(logger, "A stop ended the copy to the work file: " << Tollomar::ToLog(path));
  else
    LOG4CXX_ERROR(logger, "The document cannot be copied to the work file: " << Tollomar::ToLog(path));
  const Tollomar::FolderEntry work(path);
  if (work.ok()) fs->UnlinkAt(work.folder(), work.name());
  return wxString();
}

wxString CBaseEngine::LinkLocalWorkFile(const wxString& directory, const wxString& name, int file) {
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  for (int attempt = 0; attempt < 4; ++attempt) {
    const wxString path = WorkFilePath(directory, name, RandomTag());
    const Tollomar::FolderEntry at(path);
    if (at.ok() && fs->LinkUnnamed(file, at.folder(), at.name()) == 0) {
      LOG4CXX_DEBUG(logger, "Processing outpufile: " << Tollomar::ToLog(path));
      return path;
    }
    if (errno != EEXIST) break;
  }
  return wxString();
}

wxString CBaseEngine::RemoteTag(CTaskDescriptor* task, const wxString& source) {
  // Every step of one remote signature computes the same name again.
  const wxString key = source + "\n" + task->getTaskToken() + "\n" + task->getRemoteFilename();
  const wxScopedCharBuffer bytes = key.utf8_str();
  int length = 0;
  unsigned char* digest = ostrelapi::hash::CFileHash::getRawHashBuffer(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.length(),
      ostrelapi::hash::CFileHash::HASH_SHA256, length);
  const wxString hex = ostrelapi::hash::CFileHash::bin2Hex(digest, length >= 8 ? 8 : length);
  delete[] digest;
  return hex;
}

int CBaseEngine::CleanupTemp(wxString directory, int minutes) {
  SweepWorkFolder(directory, static_cast<long long>(minutes) * 60000, true);
  return 0;
}

void CBaseEngine::SweepEarlierRuns() {
  wxString work, remote;
  {
    std::lock_guard<std::mutex> lock(m_workMutex);
    work = m_workDirectory;
    remote = m_remoteWorkDirectory;
    m_workInUse.Reset();
  }
  if (work.empty()) return;
  const Tollomar::FolderEntry lockFile(work + "/" + kInUseLock);
  Tollomar::UniqueFd inUse(lockFile.ok() ? Tollomar::CurrentFileSystem()->OpenAt(
                                                lockFile.folder(), lockFile.name(),
                                                O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
                                          : -1);
  if (!inUse.ok()) {
    LOG4CXX_WARN(logger, "The work directory's lock cannot be opened: " << Tollomar::ToLog(work));
    return;
  }
  if (flock(inUse.get(), LOCK_EX | LOCK_NB) == 0) {
    // Nobody else works here: whatever lies here is an earlier run's.
    SweepWorkFolder(work, 0, true);
    // Remote work may wait in the home across restarts (for a TAN, say):
    // there only the unfinished writes go; the rest ages out.
    if (!remote.empty()) SweepWorkFolder(remote, 0, false);
  }
  // Turns the exclusive lock into a shared one, or waits for another
  // engine's sweep to end.
  while (flock(inUse.get(), LOCK_SH) != 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(m_workMutex);
  m_workInUse = std::move(inUse);
}

void CBaseEngine::SweepWorkFolder(const wxString& directory, long long minimumAgeMs, bool workFiles) {
  const std::string folder = PathBytes(directory);
  const Tollomar::OwnFolder held(folder);
  DIR* dir = held.ok() ? fdopendir(dup(held.fd())) : nullptr;
  if (dir == nullptr) return;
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
      if (!name.EndsWith(kWorkSuffix) && !name.EndsWith(kPreparationSuffix) &&
          !name.EndsWith(kSideFileSuffix))
        continue;
      // A signature that waits for the trust service keeps its files.
      wxString work = path;
      if (name.EndsWith(kPreparationSuffix) || name.EndsWith(kSideFileSuffix)) work = work.BeforeLast('.');
      if (FileIdentity::Of(WaitingMarkerOf(work)).exists) continue;
    }
    struct stat st;
    if (lstat((folder + "/" + entry->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    LOG4CXX_DEBUG(logger, "Find processing outputfile: " << Tollomar::ToLog(path));
    const long long modifiedMs =
        static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    if (minimumAgeMs > 0 && nowMs - modifiedMs <= minimumAgeMs) continue;
    if (minimumAgeMs == 0)
      LOG4CXX_INFO(logger,
                   "Removing what an earlier run left in the work directory: " << Tollomar::ToLog(path));
    else
      LOG4CXX_DEBUG(logger, "Removing old processing outputfile: " << Tollomar::ToLog(path));
    if (fs->UnlinkAt(held.folder(), Tollomar::EntryName::Of(entry->d_name)) != 0)
      LOG4CXX_WARN(logger, "Error on removing old processing outputfile: " << Tollomar::ToLog(path));
  }
  closedir(dir);
}

CBaseEngine::Transfer CBaseEngine::TransferFile(CTaskDescriptor* task, const wxString& workFile,
                                                const wxString& destination, SignResultDescriptor* result) {
  // What was told of the document is written while the folder is opened,
  // and waited for before its result is in place.
  DeferredEventWaits::HurryCurrent();
  // The work file in the work folder, held from here on.
  const Tollomar::FolderEntry work(workFile);
  const std::string& from = work.name().str();
  // Into the folder as opened from its configured root: a folder swapped
  // for a link is never written through.
  Tollomar::TreeFolder folder;
  std::string name;
  OpenedDocument* document = nullptr;
  const Tollomar::TreeFolder::Status status = OpenPlacementFolder(task, destination, &folder, &name, &document);
  // A folder missing or not opened now may be there at the next attempt;
  // one outside the trees or replaced is never written.
  if (status == Tollomar::TreeFolder::Status::Missing || status == Tollomar::TreeFolder::Status::Failed) {
    SetCause(result, ErrorCode::TARGET_NOT_WRITABLE, FolderNotPlacedText(status));
    return Transfer::Failed;
  }
  if (status != Tollomar::TreeFolder::Status::Opened) {
    RefuseFolder(destination, status, result);
    return Transfer::Refused;
  }
  // The document signed in place is replaced here; any other result is
  // placed by Place, which refuses a name of the service's itself.
  const bool inPlace = document != nullptr && name == document->file().name();
  if (inPlace && folder.IsServiceFile(name)) {
    RefuseFolder(destination, Tollomar::TreeFolder::Status::Own, result);
    return Transfer::Refused;
  }
  FileIdentity placed;
  // What stood in the way: a folder at the name, a full disk, ...
  const auto failed = [this, result](int error) {
    // A copy across file systems that the stop cut short left nothing.
    if (RoadStop().stopped()) {
      SetCause(result, ErrorCode::STOPPED, ostrelapi::core::DefaultErrorText(ErrorCode::STOPPED));
      return Transfer::Stopped;
    }
    SetCause(result, ErrorCode::TARGET_NOT_WRITABLE,
             wxString::Format(EngineMessages::Text(EngineMessages::NOT_PLACED), wxString(strerror(error), wxConvLibc)));
    return Transfer::Failed;
  };
  DeferredEventWaits::WaitCurrent();
  if (inPlace) {
    // The document signed in place: it goes only while it is itself.
    switch (document->ReplaceWith(folder, work.folder(), from, RoadStop(), &placed)) {
      case Tollomar::OpenedFile::Outcome::Done:
        break;
      case Tollomar::OpenedFile::Outcome::Changed:
        SetCause(result, ErrorCode::GENERAL, EngineMessages::Text(EngineMessages::SOURCE_CHANGED));
        return Transfer::Changed;
      case Tollomar::OpenedFile::Outcome::Failed:
        if (document->file().error() != ESTALE) return failed(document->file().error());
        RefuseFolder(destination, Tollomar::TreeFolder::Status::Replaced, result);
        return Transfer::Refused;
    }
  } else if (!folder.Place(work.folder(), from, name, RoadStop(), &placed)) {
    if (folder.error() == EPERM && folder.IsServiceFile(name)) {
      RefuseFolder(destination, Tollomar::TreeFolder::Status::Own, result);
      return Transfer::Refused;
    }
    if (folder.error() != ESTALE) return failed(folder.error());
    RefuseFolder(destination, Tollomar::TreeFolder::Status::Replaced, result);
    return Transfer::Refused;
  }
  NotePlaced(destination, folder, name, placed);
  return Transfer::Placed;
}

Tollomar::TreeFolder::Status CBaseEngine::OpenPlacementFolder(CTaskDescriptor* task,
                                                              const wxString& destination,
                                                              Tollomar::TreeFolder* folder, std::string* name,
                                                              OpenedDocument** document) {
  *document = m_documents.Find(task);
  if (*document == nullptr) return m_trees.OpenFolderOf(destination, folder, name);
  wxString unused;
  if (!Tollomar::SplitFolderPath(destination, &unused, name)) return Tollomar::TreeFolder::Status::Outside;
  return (*document)->OpenFolder(m_trees, folder);
}

void CBaseEngine::RefuseFolder(const wxString& destination, Tollomar::TreeFolder::Status status,
                               SignResultDescriptor* result) {
  ReportFolderNotPlaced(destination, status);
  SetCause(result, ErrorCode::TARGET_NOT_WRITABLE, FolderNotPlacedText(status));
}

void CBaseEngine::ReportFolderNotPlaced(const wxString& destination, Tollomar::TreeFolder::Status status) {
  Event(EVENT_ERROR, MODULE_SIGNATURE, destination, FolderNotPlacedText(status));
}

bool CBaseEngine::DestinationTaken(const wxString& destination, wxString* why) {
  wxString text;
  if (m_ledger != nullptr && m_ledger->TakenByOther(destination))
    text = EngineMessages::Text(EngineMessages::NAME_TAKEN);
  else if (ResultOfAnotherDocument(destination))
    text = EngineMessages::Text(EngineMessages::EARLIER_RESULT_OF_ANOTHER);
  else
    return false;
  Event(EVENT_ERROR, MODULE_SIGNATURE, destination, text);
  if (why != nullptr) *why = text;
  return true;
}

bool CBaseEngine::ResultOfAnotherDocument(const wxString&) { return false; }

bool CBaseEngine::TransferWithRetries(CTaskDescriptor* task, const wxString& source, const wxString& workFile,
                                      const wxString& destination, SignResultDescriptor* result) {
  wxString taken;
  if (DestinationTaken(destination, &taken)) {
    SetCause(result, ErrorCode::TARGET_NOT_WRITABLE, taken);
    result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
    ReportNotPlaced(source, *result);
    return false;
  }
  for (int attempt = 1; attempt <= Tollomar::Limits::kTransferAttempts; ++attempt) {
    Event(EVENT_INFO, MODULE_SIGNATURE, destination,
          CFMsg(10398, attempt, Tollomar::Limits::kTransferAttempts));
    const int severity = attempt == Tollomar::Limits::kTransferAttempts ? EVENT_ERROR : EVENT_WARNING;
    const Transfer transfer = TransferFile(task, workFile, destination, result);
    if (transfer == Transfer::Placed) return true;
    result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
    // A document that changed is the engine's to report; a stop ends the
    // road without a verdict.
    if (transfer == Transfer::Changed || transfer == Transfer::Stopped) return false;
    if (transfer == Transfer::Refused) break;
    Event(severity, MODULE_SIGNATURE, destination, CMsg(10365));
    if (attempt < Tollomar::Limits::kTransferAttempts) SleepSeconds(attempt);
  }
  ReportNotPlaced(source, *result);
  return false;
}

void CBaseEngine::ReportNotPlaced(const wxString& source, const SignResultDescriptor& result) {
  Event(EVENT_ERROR, MODULE_SIGNATURE, source,
        CFMsg(10138, result.GetOstrelApiMessage(), result.GetOstrelApiResult()));
}
