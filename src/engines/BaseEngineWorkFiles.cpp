// Work files of the signing roads: the instance's private work directory,
// unique work-file names, the clean-up of stale work files and the
// transfer of a work file to its destination.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wx/filename.h>

#include <mutex>
#include <random>

#include "core/ApplicationContext.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/CBaseEngine.h"
#include "engines/entities/CTaskDescriptor.h"
#include "engines/entities/SignResultDescriptor.h"
#include "engines/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/hash/CFileHash.h"
#include "util/AtomicFile.h"
#include "util/FileSystem.h"
#include "util/Logging.h"

namespace {

constexpr int kTransferAttempts = 5;
const char kWorkSuffix[] = ".processing";
// Does not end in kWorkSuffix, so CleanupTemp has to test for both endings.
const char kPreparationSuffix[] = ".processing.sigprep";

std::mutex& TempRootMutex() {
  static std::mutex mutex;
  return mutex;
}

wxString& TempRootOverride() {
  static wxString root;
  return root;
}

// A name that cannot be converted becomes an empty string, for which the system calls fail,
// instead of a null pointer handed to std::string.
std::string FsBytes(const wxString& path) {
  const wxCharBuffer buffer = path.fn_str();
  return buffer.data() != nullptr ? std::string(buffer.data()) : std::string();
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

// Makes or checks one level of the work directory. The shared level may
// hold other users' instance folders and is sticky (like the temporary
// directory itself); a private level is 0700 and the service user's own.
// Links are never followed.
bool EnsureFolder(const wxString& path, bool shared, const log4cxx::LoggerPtr& logger) {
  const std::string bytes = FsBytes(path);
  const uid_t me = geteuid();
  struct stat st;
  if (lstat(bytes.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    // EEXIST means that another process made the folder after the lstat above. That is no error
    // here, because the result is read again and passes the same checks as a folder found at the
    // start.
    if (mkdir(bytes.c_str(), shared ? 01777 : 0700) != 0 && errno != EEXIST) {
      LOG4CXX_ERROR(logger, (shared ? "Error on create TempDir: " : "Error on create instance TempDir: ")
                                << Tollomar::ToLog(path));
      return false;
    }
    if (lstat(bytes.c_str(), &st) != 0) return false;
    // mkdir is subject to the umask; the intended bits are set exactly.
    if (S_ISDIR(st.st_mode) && st.st_uid == me) {
      // With a umask of 022, mkdir turns 01777 into 01755, and other users could not add their
      // instance folders. Only the owner gets here, since chmod on another user's folder would
      // fail.
      if (chmod(bytes.c_str(), shared ? 01777 : 0700) != 0) return false;
      if (lstat(bytes.c_str(), &st) != 0) return false;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    LOG4CXX_ERROR(logger, "The work directory is not a directory: " << Tollomar::ToLog(path));
    return false;
  }
  if (shared) {
    if (st.st_uid != me && st.st_uid != 0) {
      LOG4CXX_ERROR(logger, "The work directory belongs to another user: " << Tollomar::ToLog(path));
      return false;
    }
    // In a folder others can write to, the sticky bit keeps one user from renaming or removing
    // another's instance folder. An own folder of mode 0777 is corrected to 01777; the same mode
    // on a folder owned by root is refused.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
      if (st.st_uid != me || chmod(bytes.c_str(), (st.st_mode & 07777) | S_ISVTX) != 0) return false;
    }
    return true;
  }
  if (st.st_uid != me) {
    LOG4CXX_ERROR(logger, "The work directory belongs to another user: " << Tollomar::ToLog(path));
    return false;
  }
  if ((st.st_mode & 07777) != 0700 && chmod(bytes.c_str(), 0700) != 0) return false;
  return true;
}

// The mutex lets several threads share the one random device. Six bytes make a tag of twelve hex
// digits.
wxString RandomTag() {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard<std::mutex> lock(mutex);
  unsigned char bytes[6];
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(device() & 0xff);
  return ostrelapi::hash::CFileHash::bin2Hex(bytes, sizeof bytes);
}

// A rename lasts through a crash only once its folder is synced. Failures are ignored because the
// file is already in place. A bare file name has no folder part, so the current directory is
// synced.
void SyncFolder(const wxString& file) {
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  const wxString folder = wxFileName(file).GetPath();
  const int fd = fs->Open(FsBytes(folder.empty() ? wxString(".") : folder).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  fs->Fsync(fd);
  fs->Close(fd);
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

// Creates or checks each level from the top down and returns an empty string as soon as one fails.
// With the root /tmp and the instance A1, the local road gets /tmp/Tollomar/A1 and the remote one
// /tmp/Tollomar/A1/remote.
wxString CBaseEngine::GetWorkDirectory(bool remote) {
  const wxString root = TempRoot();
  if (root.empty()) return wxString();
  const wxString shared = root + "/Tollomar";
  if (!EnsureFolder(shared, true, logger)) return wxString();

  wxString instance;
  if (m_core != nullptr && m_core->GetAppContext() != nullptr)
    instance = m_core->GetAppContext()->GetInstanceId();
  if (instance.empty()) {
    // Instances without an identifier stay apart by user.
    instance = wxString::Format("default-%lu", static_cast<unsigned long>(geteuid()));
  } else if (!IsPlainName(instance)) {
    LOG4CXX_ERROR(logger, "The instance identifier cannot name a folder: " << Tollomar::ToLog(instance));
    return wxString();
  } else {
    LOG4CXX_INFO(logger, "Adding InstanceId to processing file: " << Tollomar::ToLog(instance));
  }
  wxString directory = shared + "/" + instance;
  if (!EnsureFolder(directory, false, logger)) return wxString();
  if (remote) {
    // Remote work files wait for their final step longer than the local
    // road's clean-up would leave them.
    directory += "/remote";
    if (!EnsureFolder(directory, false, logger)) return wxString();
  }
  return directory;
}

// GetWorkDirectory is called for its side effect, which is making the folders. The remote one is
// needed only when remote signing is in use.
bool CBaseEngine::PrepareWorkDirectories() {
  if (GetWorkDirectory(false).empty()) return false;
  return !IsUseRemoteSign() || !GetWorkDirectory(true).empty();
}

// An empty directory puts the work file beside its source: source /in/a.pdf, name a.pdf and tag
// 0f1e give /in/a.pdf.0f1e.processing.
wxString CBaseEngine::WorkFilePath(const wxString& directory, const wxString& source, const wxString& name,
                                   const wxString& tag) const {
  wxString folder = directory;
  if (folder.empty()) folder = wxFileName(source).GetPath();
  const wxString file = name + "." + tag + kWorkSuffix;
  return folder.empty() ? file : folder + "/" + file;
}

// O_EXCL makes the call fail on an existing name, so success means the name now belongs to this
// caller, with an empty file of mode 0600 holding it. MakeLocalWorkFile reads errno after a false,
// so nothing that changes errno may be put on that path.
bool CBaseEngine::CreateWorkFile(const wxString& path) {
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  const int fd = fs->Open(FsBytes(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  fs->Close(fd);
  return true;
}

// Only a name already taken is worth another random tag; any other error would recur and ends the
// loop. An empty result means no file was created.
wxString CBaseEngine::MakeLocalWorkFile(const wxString& directory, const wxString& source,
                                        const wxString& name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const wxString path = WorkFilePath(directory, source, name, RandomTag());
    if (CreateWorkFile(path)) {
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

// The line breaks keep the parts apart: without them "ab" and "c" would give the same key as "a"
// and "bc". At most eight digest bytes are used, which makes sixteen hex digits.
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

// Removes only files strictly older than the limit: with 30 minutes that is 1800000 ms, and a file
// of exactly that age stays, as does one dated in the future. The result is 0 in every case, even
// when the folder cannot be opened.
int CBaseEngine::CleanupTemp(wxString directory, int minutes) {
  const std::string folder = FsBytes(directory);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  const long long limitMs = static_cast<long long>(minutes) * 60000;
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  while (struct dirent* entry = readdir(dir)) {
    const wxString name(entry->d_name, wxConvFile);
    if (name.StartsWith(".")) continue;
    if (!name.EndsWith(kWorkSuffix) && !name.EndsWith(kPreparationSuffix)) continue;
    const wxString path = directory + "/" + name;
    struct stat st;
    // Uses the name's raw bytes from the directory entry, so the conversion to wxString cannot
    // change which file is examined. Folders and links are left alone.
    if (lstat((folder + "/" + entry->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    LOG4CXX_DEBUG(logger, "Find processing outputfile: " << Tollomar::ToLog(path));
    const long long modifiedMs =
        static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    if (nowMs - modifiedMs <= limitMs) continue;
    LOG4CXX_DEBUG(logger, "Removing old processing outputfile: " << Tollomar::ToLog(path));
    if (fs->Unlink((folder + "/" + entry->d_name).c_str()) != 0)
      LOG4CXX_WARN(logger, "Error on removing old processing outputfile: " << Tollomar::ToLog(path));
  }
  closedir(dir);
  return 0;
}

bool CBaseEngine::TransferFile(const wxString& workFile, const wxString& destination) {
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  const std::string from = FsBytes(workFile);
  const std::string to = FsBytes(destination);
  // A rename replaces the destination in one step: an existing one stays
  // until the new one is in place.
  if (fs->Rename(from.c_str(), to.c_str()) == 0) {
    SyncFolder(destination);
    return true;
  }
  if (errno != EXDEV) return false;
  // Another file system: a temporary in the destination's folder, synced
  // and renamed into place.
  if (!Tollomar::AtomicFile::Copy(from.c_str(), to.c_str(), true)) return false;
  // The destination is already complete, so a work file left behind is only a warning and the
  // transfer still counts as done.
  if (fs->Unlink(from.c_str()) != 0)
    LOG4CXX_WARN(logger, "The work file stays after its transfer: " << Tollomar::ToLog(workFile));
  return true;
}

// Waits as many seconds as the number of the failed attempt: 1, 2, 3 and 4, so up to ten seconds
// pass in waiting before the fifth and last attempt. Only that one logs its failure as an error,
// and no wait follows it.
bool CBaseEngine::TransferWithRetries(const wxString& workFile, const wxString& destination,
                                      SignResultDescriptor* result) {
  for (int attempt = 1; attempt <= kTransferAttempts; ++attempt) {
    Event(EVENT_INFO, MODULE_SIGNATURE, workFile, CFMsg(10398, attempt, kTransferAttempts));
    const int severity = attempt == kTransferAttempts ? EVENT_ERROR : EVENT_WARNING;
    if (TransferFile(workFile, destination)) return true;
    Event(severity, MODULE_SIGNATURE, workFile, CMsg(10365));
    result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
    if (attempt < kTransferAttempts) SleepSeconds(attempt);
  }
  return false;
}
