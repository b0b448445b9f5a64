/*
 * Keeps two instances from running the same node by holding one lock per database and node. On
 * PostgreSQL that is an advisory lock of the database session; on other databases it is a file
 * lock in a claims folder, under a name that LockName derives from the database. Acquire takes the
 * lease, StillHeld checks it later, and Release gives up the file. A file lock counts only while
 * its name still leads to the locked file, which Acquire, StillHeld and Release each test.
 */
#include "engines/TollomarPro/NodeLease.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/base/common/InputClaim.h"
#include "util/FileIdentity.h"
#include "util/InputRootLock.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/NameHash.h"

namespace {

log4cxx::LoggerPtr logger = Tollomar::GetClassLogger("NodeLease");

// The first key of the advisory locks of node leases ("TolP").
const int kLeaseSpace = 0x546f6c50;

// Works on UTF-8 bytes, so a two-byte letter becomes two underscores: "my db/é" gives "my_db___".
// Different texts can give the same result, which is why LockName adds a hash of the full name.
std::string SafeName(const wxString& text) {
  std::string safe;
  const std::string bytes(text.utf8_str());
  for (char c : bytes) {
    if (safe.size() >= Tollomar::Limits::kMaxLeaseNamePart) break;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    safe += plain ? c : '_';
  }
  return safe;
}

}  // namespace

// Instances exclude each other only if they arrive at the same name. Device and inode give that
// even when they reach the file by different paths: device 2049, inode 77 and node 3 give
// "tolpro-2049-77-node3.lock".
std::string NodeLease::LockName(TaskQueue::TaskDatabase& database, int nodeId, const wxString& dsn) {
  const std::string node = "-node" + std::to_string(nodeId) + ".lock";
  // SQLite names its main database file.
  try {
    std::vector<wxString> texts;
    std::vector<long long> numbers;
    std::vector<bool> nulls;
    const TaskQueue::SqlStatement list("PRAGMA database_list");
    struct stat file {};
    if (database.QueryOne(
            list,
            {TaskQueue::TaskDatabase::NUMBER, TaskQueue::TaskDatabase::TEXT, TaskQueue::TaskDatabase::TEXT},
            &texts, &numbers, &nulls) &&
        !nulls[2] && !texts[2].empty() && stat(PathBytes(texts[2]).c_str(), &file) == 0)
      return "tolpro-" + std::to_string(static_cast<unsigned long long>(file.st_dev)) + "-" +
             std::to_string(static_cast<unsigned long long>(file.st_ino)) + node;
  } catch (const std::exception&) {
    // Not SQLite: the data source names the database.
  }
  // Sixteen hex digits and the closing NUL.
  char hash[17];
  snprintf(hash, sizeof hash, "%016llx", Tollomar::NameHash(dsn));
  return "tolpro-" + SafeName(dsn) + "-" + hash + node;
}

NodeLease::Result NodeLease::Acquire(TaskQueue::TaskDatabase& database, int nodeId, const wxString& dsn) {
  m_why.clear();
  if (!m_lock.ok()) m_path.clear();
  if (database.IsPostgres()) {
    std::vector<wxString> texts;
    std::vector<long long> numbers;
    std::vector<bool> nulls;
    // The try form returns at once instead of waiting. The lock belongs to this session and ends
    // with it, so the lease needs the same session kept open.
    const TaskQueue::SqlStatement lock =
        TaskQueue::SqlStatement("SELECT CASE WHEN pg_try_advisory_lock(:space, :node) THEN 1 ELSE 0 END")
            .Bind("space", kLeaseSpace)
            .Bind("node", nodeId);
    return database.QueryOne(lock, {TaskQueue::TaskDatabase::NUMBER}, &texts, &numbers, &nulls) &&
                   numbers[0] == 1
               ? Result::Held
               : Result::Busy;
  }
  if (m_lock.ok()) {
    if (NamesLock()) return Result::Held;
    // Its file was removed or replaced: whoever locks the name now holds
    // the node. Dropped without removing what the name now leads to.
    m_lock.Reset();
    m_folder.Reset();
    m_name.clear();
  }

  // Where the instances of every service user meet, else this user's own.
  std::string folderPath = SharedClaimsFolder();
  bool missing = false;
  bool shared = true;
  // Only a missing shared folder leads to the user's own one. If it exists but fails to open,
  // going on elsewhere would miss the instances that lock there.
  Tollomar::UniqueFd folder(Tollomar::InputRootLock::OpenSharedClaimsFolder(folderPath, &missing, &m_why));
  if (!folder.ok() && !missing) return Result::Failed;
  if (!folder.ok()) {
    LOG4CXX_WARN(logger, "The shared claims folder does not exist ("
                             << m_why
                             << "): only instances of this service user are "
                                "kept off the node");
    shared = false;
    folder.Reset(Tollomar::InputRootLock::OpenOwnClaimsFolder(&folderPath, &m_why));
    if (!folder.ok()) return Result::Failed;
  }
  const std::string name = LockName(database, nodeId, dsn);
  // A holder that gives the lease up removes the file it holds: a lock
  // counts only on the file the name still leads to.
  for (int attempt = 0; attempt < Tollomar::Limits::kLeaseOpenAttempts; ++attempt) {
    // Opened for writing because a write lock requires it; a symbolic link under this name is
    // refused.
    Tollomar::UniqueFd file(
        openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, shared ? 0660 : 0600));
    struct stat info {};
    if (!file.ok() || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      m_why =
          folderPath + "/" + name + ": " + (file.ok() ? std::string("not a regular file") : strerror(errno));
      return Result::Failed;
    }
    // A length of zero reaches to the end of the file however it grows, so even an empty file is
    // locked whole.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // The lock belongs to this open file, not to the process: a second open in the same process
    // conflicts too, and closing another descriptor of the file does not drop it.
    if (fcntl(file.get(), F_OFD_SETLK, &whole) != 0) {
      if (errno == EAGAIN || errno == EACCES) return Result::Busy;
      m_why = folderPath + "/" + name + ": " + strerror(errno);
      return Result::Failed;
    }
    // Between the open and the lock, a holder may have removed inode 50 and another instance
    // created inode 51 under the name. The lock on 50 then excludes nobody, so the next attempt
    // opens the name afresh.
    struct stat named {};
    if (fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != info.st_dev || named.st_ino != info.st_ino)
      continue;
    m_lock = std::move(file);
    // The folder stays open so that later checks and the removal look up the name in this same
    // directory.
    m_folder = std::move(folder);
    m_name = name;
    m_path = folderPath + "/" + name;
    return Result::Held;
  }
  m_why = folderPath + "/" + name + ": replaced again and again";
  return Result::Failed;
}

bool NodeLease::NamesLock() const {
  struct stat held {};
  struct stat named {};
  return m_lock.ok() && fstat(m_lock.get(), &held) == 0 &&
         fstatat(m_folder.get(), m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool NodeLease::StillHeld(TaskQueue::TaskDatabase& database, int nodeId) {
  // A lock on a file the name no longer leads to keeps nobody off.
  if (!database.IsPostgres()) return NamesLock();
  std::vector<wxString> texts;
  std::vector<long long> numbers;
  std::vector<bool> nulls;
  // Two int4 keys: classid and objid, objsubid 2.
  const TaskQueue::SqlStatement held =
      TaskQueue::SqlStatement(
          "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid() AND granted "
          "AND objsubid = 2 AND classid = CAST(CAST(:space AS integer) AS oid) "
          "AND objid = CAST(CAST(:node AS integer) AS oid)")
          .Bind("space", kLeaseSpace)
          .Bind("node", nodeId);
  // Counts only locks of the current backend, so after a reconnect the result is false until
  // Acquire runs again.
  return database.QueryOne(held, {TaskQueue::TaskDatabase::NUMBER}, &texts, &numbers, &nulls) && !nulls[0] &&
         numbers[0] > 0;
}

void NodeLease::Release() {
  if (!m_lock.ok()) return;
  // Removed while still locked: after an unlock, another instance could lock this file and then
  // lose its name, letting a third lock a new one.
  if (NamesLock()) unlinkat(m_folder.get(), m_name.c_str(), 0);
  m_lock.Reset();
  m_folder.Reset();
  m_name.clear();
}
