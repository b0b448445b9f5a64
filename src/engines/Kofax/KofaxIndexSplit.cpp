#include "engines/Kofax/KofaxIndexSplit.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

#include "engines/Kofax/TextIndexFormat.h"
#include "util/AtomicFile.h"
#include "util/BrokenName.h"
#include "util/ExactInteger.h"
#include "util/FileSystem.h"
#include "util/RecordField.h"
#include "logging/LogText.h"
#include "util/Logging.h"

const char KofaxIndexSplit::kRecordName[] = ".tol-kofax-split";

namespace {

log4cxx::LoggerPtr logger = Tollomar::GetClassLogger("KofaxIndexSplit");

const char kTemporaryPrefix[] = ".tol-kofax-split-";
const char kMagic[] = "tollomar-kofax-split 1";

using Tollomar::FolderOf;
using Tollomar::RecordField::Decode;
using Tollomar::RecordField::Encode;

// Syncs a folder so that the renames and removals in it last; a file
// system that cannot sync a folder is no failure.
bool SyncFolder(const Tollomar::PlacementTrees& trees, const wxString& folder) {
  Tollomar::TreeFolder opened;
  return trees.OpenFolder(folder, &opened) == Tollomar::TreeFolder::Status::Opened && opened.Sync();
}

// FNV-1a, 64 bits: tells the bytes read from anything else written since.
unsigned long long Checksum(const char* data, size_t size) {
  unsigned long long hash = 14695981039346656037ULL;
  for (size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// Removes the regular file at `path` (in its folder below its tree) while
// it is `expected` (device and inode), or whatever regular file is there
// without one; true when nothing is there any more.
bool Unlink(const Tollomar::PlacementTrees& trees, const wxString& path,
            const FileIdentity& expected = FileIdentity()) {
  Tollomar::TreeFolder folder;
  std::string name;
  const Tollomar::TreeFolder::Status status = trees.OpenFolderOf(path, &folder, &name);
  if (status == Tollomar::TreeFolder::Status::Missing) return true;
  if (status != Tollomar::TreeFolder::Status::Opened) return false;
  const FileIdentity now = folder.Entry(name);
  if (!now.exists) return true;
  return folder.RemoveIfSame(name, expected.exists ? expected : now) && !folder.Entry(name).exists;
}

// Reads the file at `path` from its folder opened below its tree.
TextIndexFormat::ReadResult ReadInTree(const Tollomar::PlacementTrees& trees, const wxString& path,
                                       std::string* bytes, FileIdentity* read) {
  Tollomar::TreeFolder folder;
  std::string name;
  if (trees.OpenFolderOf(path, &folder, &name) != Tollomar::TreeFolder::Status::Opened)
    return TextIndexFormat::ReadResult::NotRead;
  return TextIndexFormat::ReadFileAt(folder.fd(), name, folder.OwnFiles(), bytes, read);
}

}  // namespace

KofaxIndexSplit::KofaxIndexSplit(const Folders& folders) : m_folders(folders), m_trees(TreesOf(folders)) {}

Tollomar::PlacementTrees KofaxIndexSplit::TreesOf(const Folders& folders) {
  Tollomar::PlacementTrees trees;
  for (const wxString& folder : {folders.index, folders.spool, folders.backup, folders.error}) trees.Add(folder);
  trees.SetServiceFiles(folders.own);
  return trees;
}

bool KofaxIndexSplit::OpenFolderOf(const wxString& path, Tollomar::TreeFolder* folder, std::string* name) const {
  return m_trees.OpenFolderOf(path, folder, name) == Tollomar::TreeFolder::Status::Opened;
}

void KofaxIndexSplit::SetIndex(const wxString& path, const FileIdentity& asRead, const std::string& content) {
  m_indexPath = path;
  m_asRead = asRead;
  m_checksum = Checksum(content.data(), content.size());
}

namespace {

// Adds `bytes` to the item of `items` for `target`, or to a new one.
template <typename Item>
void Gather(std::vector<Item>* items, const wxString& target, const std::string& bytes) {
  for (Item& item : *items) {
    if (item.target != target) continue;
    item.bytes += bytes;
    return;
  }
  Item item;
  item.target = target;
  item.bytes = bytes;
  items->push_back(item);
}

}  // namespace

void KofaxIndexSplit::Write(const wxString& target, const std::string& bytes) { Gather(&m_writes, target, bytes); }

void KofaxIndexSplit::Append(const wxString& target, const std::string& bytes) { Gather(&m_appends, target, bytes); }

wxString KofaxIndexSplit::RecordPath() const { return m_folders.spool + "/" + kRecordName; }

wxString KofaxIndexSplit::NewTemporary(const wxString& folder) {
  if (m_token.empty()) {
    static std::atomic<unsigned long> counter{0};
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    m_token = wxString::Format("%ld%lx%lx", static_cast<long>(getpid()), static_cast<unsigned long>(now.tv_nsec),
                               counter.fetch_add(1));
  }
  return folder + "/" + kTemporaryPrefix + m_token + wxString::Format("-%d", m_temporaries++);
}

bool KofaxIndexSplit::WriteTemporary(const wxString& path, const std::string& bytes) {
  Tollomar::TreeFolder folder;
  std::string name;
  if (!OpenFolderOf(path, &folder, &name)) return false;
  Tollomar::AtomicFileOptions options;
  options.mode = 0666;
  options.replace = false;
  return folder.WriteIn(name, bytes.data(), bytes.size(), options);
}

bool KofaxIndexSplit::Prepare() {
  TOL_TRACE_ENTER(logger, "KofaxIndexSplit::Prepare");
  bool ok = true;
  for (NewFile& write : m_writes) {
    write.temp = NewTemporary(FolderOf(write.target));
    ok = ok && WriteTemporary(write.temp, write.bytes);
    write.bytes.clear();
  }
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  for (Addition& append : m_appends) {
    // An existing target must take the append later; a missing one is
    // made in the folder the temporary proves writable.
    Tollomar::TreeFolder folder;
    std::string name;
    const bool opened = OpenFolderOf(append.target, &folder, &name);
    const FileIdentity target = opened ? folder.Entry(name) : FileIdentity();
    append.before = target.regular ? target.size : 0;
    if (!opened) ok = false;
    if (target.exists) {
      const int fd = folder.OpenIn(name, O_WRONLY | O_APPEND);
      if (fd < 0 || !target.regular) ok = false;
      if (fd >= 0) fs->Close(fd);
    }
    append.temp = NewTemporary(FolderOf(append.target));
    ok = ok && WriteTemporary(append.temp, append.bytes);
    append.bytes.clear();
  }
  if (!ok) Abandon();
  return ok;
}

void KofaxIndexSplit::Abandon() {
  for (const NewFile& write : m_writes)
    if (!write.temp.empty()) Unlink(m_trees, write.temp);
  for (const Addition& append : m_appends)
    if (!append.temp.empty()) Unlink(m_trees, append.temp);
}

KofaxIndexSplit::Result KofaxIndexSplit::Commit() {
  TOL_TRACE_ENTER(logger, "KofaxIndexSplit::Commit");
  // Records written to the index since it was read would be lost.
  if (!FileIdentity::Of(m_indexPath).Same(m_asRead)) {
    LOG4CXX_WARN(logger, "The index file changed while it was split: " << Tollomar::Logging::EscapedUtf8(m_indexPath));
    Abandon();
    return Result::Abandoned;
  }
  // One split at a time: a pending one's record is never replaced.
  switch (WriteRecord(false)) {
    case Tollomar::RecordWrite::Written:
      return Finish() ? Result::Committed : Result::Pending;
    case Tollomar::RecordWrite::NotWritten:
      Abandon();
      return Result::Abandoned;
    case Tollomar::RecordWrite::Unsure:
      break;
  }
  // The disk may hold the record: its temporaries stay, and the next pass
  // completes the split once the record is written again.
  LOG4CXX_ERROR(logger, "The record of the split of " << Tollomar::Logging::EscapedUtf8(m_indexPath)
                                                      << " may not be on disk");
  return Result::Pending;
}

Tollomar::RecordWrite KofaxIndexSplit::WriteRecord(bool replace) {
  Tollomar::TreeFolder spool;
  if (m_trees.OpenFolder(m_folders.spool, &spool) != Tollomar::TreeFolder::Status::Opened)
    return Tollomar::RecordWrite::NotWritten;
  Tollomar::AtomicFileOptions options;
  options.replace = replace;
  return spool.WriteRecordIn(kRecordName, Format(), options);
}

bool KofaxIndexSplit::Complete() {
  // Carried out only once the record is surely on disk: the write that made
  // it may have failed its sync (and a kill may have come before).
  if (WriteRecord(true) != Tollomar::RecordWrite::Written) {
    LOG4CXX_ERROR(logger, "The record of the split of " << Tollomar::Logging::EscapedUtf8(m_indexPath)
                                                        << " cannot be written to disk");
    return false;
  }
  return Finish();
}

bool KofaxIndexSplit::Finish() {
  if (!Apply()) {
    LOG4CXX_ERROR(logger, "The split of " << Tollomar::Logging::EscapedUtf8(m_indexPath) << " is not complete yet");
    return false;
  }
  return Unlink(m_trees, RecordPath());
}

bool KofaxIndexSplit::Apply() {
  std::set<wxString> folders;
  // The records are kept first, then the batches are handed on, then the
  // index file gives them up: only once what takes its place is on disk.
  for (const Addition& append : m_appends) {
    if (!ApplyAppend(append)) return false;
    folders.insert(FolderOf(append.target));
  }
  const NewFile* rewrite = nullptr;
  for (const NewFile& write : m_writes) {
    if (write.target == m_indexPath) {
      rewrite = &write;
      continue;
    }
    if (!ApplyWrite(write)) return false;
    folders.insert(FolderOf(write.target));
  }
  bool synced = true;
  for (const wxString& folder : folders) synced = SyncFolder(m_trees, folder) && synced;
  return synced && ApplyIndex(rewrite) && SyncFolder(m_trees, FolderOf(m_indexPath));
}

bool KofaxIndexSplit::ApplyWrite(const NewFile& write) {
  Tollomar::TreeFolder folder;
  std::string name;
  // The temporary lies beside its target.
  if (FolderOf(write.temp) != FolderOf(write.target) || !OpenFolderOf(write.target, &folder, &name)) return false;
  const std::string temp = PathBytes(write.temp.AfterLast('/'));
  // Gone: renamed already.
  if (!folder.Entry(temp).regular) return true;
  return folder.Rename(temp, name, true);
}

bool KofaxIndexSplit::ApplyIndex(const NewFile* rewrite) {
  const FileIdentity now = FileIdentity::Of(m_indexPath);
  // As read, or gone: the new content takes its place, or it goes.
  if (!now.exists || now.Same(m_asRead)) {
    if (rewrite != nullptr) return ApplyWrite(*rewrite);
    return !now.exists || Unlink(m_trees, m_indexPath, m_asRead);
  }
  // Changed since it was read (this split waited for a restart, or its
  // own rewrite is in place already). What was appended stays, after the
  // new content; anything else is the capture product's and left alone.
  std::string tail;
  if (ReadSinceRead(&tail)) {
    std::string content;
    if (rewrite != nullptr &&
        ReadInTree(m_trees, rewrite->temp, &content, nullptr) == TextIndexFormat::ReadResult::NotRead)
      content.clear();
    content += tail;
    Tollomar::AtomicFileOptions options;
    options.mode = 0666;
    Tollomar::TreeFolder folder;
    std::string name;
    const bool placed = content.empty() ? Unlink(m_trees, m_indexPath)
                                        : OpenFolderOf(m_indexPath, &folder, &name) &&
                                              folder.WriteIn(name, content.data(), content.size(), options);
    if (!placed) return false;
  } else {
    LOG4CXX_WARN(logger, "The index file was rewritten while it was split; it is left as it is: "
                             << Tollomar::Logging::EscapedUtf8(m_indexPath));
  }
  return rewrite == nullptr || Unlink(m_trees, rewrite->temp);
}

bool KofaxIndexSplit::ReadSinceRead(std::string* tail) const {
  std::string bytes;
  if (ReadInTree(m_trees, m_indexPath, &bytes, nullptr) != TextIndexFormat::ReadResult::Read) return false;
  const size_t before = static_cast<size_t>(m_asRead.size);
  if (bytes.size() < before || Checksum(bytes.data(), before) != m_checksum) return false;
  *tail = bytes.substr(before);
  return true;
}

bool KofaxIndexSplit::ApplyAppend(const Addition& append) {
  Tollomar::TreeFolder folder;
  std::string name;
  if (FolderOf(append.temp) != FolderOf(append.target) || !OpenFolderOf(append.target, &folder, &name)) return false;
  const std::string temp = PathBytes(append.temp.AfterLast('/'));
  // Gone: appended and cleaned up already.
  if (!folder.Entry(temp).regular) return true;
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  const int out = folder.OpenIn(name, O_WRONLY | O_CREAT, 0666);
  if (out < 0) return false;
  bool ok = true;
  struct stat st;
  // Whatever an interrupted append left after the old end goes first.
  if (fstat(out, &st) != 0 || (st.st_size > append.before && ftruncate(out, append.before) != 0) ||
      lseek(out, 0, SEEK_END) < 0)
    ok = false;
  if (ok) {
    const int in = folder.OpenIn(temp, O_RDONLY);
    // An append its record promised is finished whatever stops: index
    // lines are few.
    ok = in >= 0 && fs->CopyData(in, out, Tollomar::StopToken::Never()) && fs->Fsync(out) == 0;
    if (in >= 0) fs->Close(in);
  }
  if (fs->Close(out) != 0) ok = false;
  return ok && Unlink(m_trees, append.temp);
}

KofaxIndexSplit::Pending KofaxIndexSplit::LoadPending(wxString* keptAs) {
  Tollomar::TreeFolder spool;
  // A spool folder not reached below its tree holds no record of ours.
  if (m_trees.OpenFolder(m_folders.spool, &spool) != Tollomar::TreeFolder::Status::Opened ||
      !spool.Entry(kRecordName).exists)
    return Pending::None;
  std::string text;
  FileIdentity read;
  // In a folder others write, a file of the record's name made by anyone
  // else is no record of ours.
  struct stat st;
  if (fstatat(spool.fd(), kRecordName, &st, AT_SYMLINK_NOFOLLOW) == 0 && Tollomar::IsOwnFile(st) &&
      TextIndexFormat::ReadFileAt(spool.fd(), kRecordName, spool.OwnFiles(), &text, &read) ==
          TextIndexFormat::ReadResult::Read &&
      read.device == st.st_dev && read.inode == st.st_ino && Parse(text))
    return Pending::Loaded;
  // Told where it is: the dated name, or its own when it could not go
  // there.
  const std::string aside = Tollomar::BrokenName(std::string(kRecordName));
  const std::string kept = spool.Rename(kRecordName, aside, false) ? aside : std::string(kRecordName);
  if (keptAs != nullptr) *keptAs = spool.PathOf(kept);
  return Pending::Broken;
}

std::string KofaxIndexSplit::Format() const {
  std::ostringstream out;
  out << kMagic << "\n";
  out << "index\t" << Encode(m_indexPath) << "\t" << m_asRead.ToRecord() << "\t" << m_checksum << "\n";
  for (const NewFile& write : m_writes) out << "write\t" << Encode(write.temp) << "\t" << Encode(write.target) << "\n";
  for (const Addition& append : m_appends)
    out << "append\t" << Encode(append.temp) << "\t" << Encode(append.target) << "\t"
        << static_cast<long long>(append.before) << "\n";
  for (const Batch& batch : m_batches)
    out << "batch\t" << Encode(batch.batchClass) << "\t" << Encode(batch.batchName) << "\t" << batch.size << "\n";
  out << "invalid\t" << m_invalidCount << "\n";
  out << "end\n";
  return out.str();
}

bool KofaxIndexSplit::Parse(const std::string& text) {
  bool torn = false;
  const std::vector<std::string> lines = Tollomar::RecordField::Lines(text, &torn);
  if (torn || lines.empty() || lines[0] != kMagic) return false;
  bool haveIndex = false;
  bool ended = false;
  for (size_t i = 1; i < lines.size() && !ended; ++i) {
    const std::string& line = lines[i];
    const std::vector<std::string> f = Tollomar::RecordField::Fields(line, '\t');
    const std::string& kind = f[0];
    long long n[4] = {0, 0, 0, 0};
    if (kind == "index" && f.size() == 4) {
      unsigned long long checksum = 0;
      FileIdentity asRead;
      if (!Decode(f[1], &m_indexPath) || !FileIdentity::FromRecord(f[2], &asRead) || !asRead.regular ||
          !Tollomar::ParseExactUint64(f[3], &checksum))
        return false;
      m_asRead = asRead;
      m_checksum = checksum;
      haveIndex = true;
    } else if (kind == "index" && f.size() == 7) {
      // Records of earlier versions: four numbers, no change time.
      if (!Decode(f[1], &m_indexPath) || !Tollomar::ParseExactInt64(f[2], &n[0]) ||
          !Tollomar::ParseExactInt64(f[3], &n[1]) || !Tollomar::ParseExactInt64(f[4], &n[2]) ||
          !Tollomar::ParseExactInt64(f[5], &n[3]) || f[6].empty())
        return false;
      unsigned long long checksum = 0;
      if (!Tollomar::ParseExactUint64(f[6], &checksum)) return false;
      m_checksum = checksum;
      m_asRead = FileIdentity();
      m_asRead.exists = m_asRead.regular = true;
      m_asRead.device = static_cast<dev_t>(n[0]);
      m_asRead.inode = static_cast<ino_t>(n[1]);
      m_asRead.size = static_cast<off_t>(n[2]);
      m_asRead.modified = n[3];
      haveIndex = true;
    } else if (kind == "write" && f.size() == 3) {
      NewFile write;
      if (!Decode(f[1], &write.temp) || !Decode(f[2], &write.target)) return false;
      m_writes.push_back(write);
    } else if (kind == "append" && f.size() == 4) {
      Addition append;
      if (!Decode(f[1], &append.temp) || !Decode(f[2], &append.target) ||
          !Tollomar::ParseExactInt64(f[3], &n[0]) || n[0] < 0)
        return false;
      append.before = static_cast<off_t>(n[0]);
      m_appends.push_back(append);
    } else if (kind == "batch" && f.size() == 4) {
      Batch batch;
      if (!Decode(f[1], &batch.batchClass) || !Decode(f[2], &batch.batchName) ||
          !Tollomar::ParseExactInt64(f[3], &n[0]))
        return false;
      batch.size = static_cast<int>(n[0]);
      m_batches.push_back(batch);
    } else if (kind == "invalid" && f.size() == 2) {
      if (!Tollomar::ParseExactInt64(f[1], &n[0])) return false;
      m_invalidCount = static_cast<int>(n[0]);
    } else if (kind == "end" && f.size() == 1) {
      ended = true;
    } else {
      return false;
    }
  }
  return haveIndex && ended && !m_indexPath.empty();
}

bool KofaxIndexSplit::IsTemporaryName(const wxString& name) {
  if (name.StartsWith(kTemporaryPrefix)) return true;
  // The atomic writer's own temporaries of the files above and of the
  // record: "." + name + its marker.
  return name.StartsWith(wxString(".") + kRecordName) && Tollomar::AtomicFile::IsTemporaryName(name);
}

void KofaxIndexSplit::SweepTemporaries(const Folders& folders) {
  std::set<wxString> seen;
  const Tollomar::PlacementTrees trees = TreesOf(folders);
  for (const wxString& folder : {folders.index, folders.spool, folders.backup, folders.error}) {
    Tollomar::TreeFolder opened;
    if (folder.empty() || !seen.insert(folder).second ||
        trees.OpenFolder(folder, &opened) != Tollomar::TreeFolder::Status::Opened)
      continue;
    const int listing = dup(opened.fd());
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (dir == nullptr) {
      if (listing >= 0) close(listing);
      continue;
    }
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir))
      if (IsTemporaryName(PathText(entry->d_name))) names.push_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : names) {
      // Only the service user's own: a depositor's file of that name stays.
      struct stat st;
      if (fstatat(opened.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !Tollomar::IsOwnFile(st)) continue;
      const FileIdentity file = opened.Entry(name);
      if (!file.regular) continue;
      LOG4CXX_INFO(logger, "Removing a temporary of an unfinished split: " << Tollomar::Logging::EscapedUtf8(opened.PathOf(name)));
      opened.RemoveIfSame(name, file);
    }
  }
}
