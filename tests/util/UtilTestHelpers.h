// Helpers of the utility tests: a file system that fails on request, and a
// capture of the toolkit's log.
#ifndef TOL_TESTS_UTIL_UTILTESTHELPERS_H
#define TOL_TESTS_UTIL_UTILTESTHELPERS_H

#include <errno.h>
#include <wx/log.h>

#include <string>
#include <vector>

#include "util/FileSystem.h"

namespace toltest {

// The entry's name of a path: what follows its last "/" (with a
// FolderEntry of the path, a work file handed over as the engines hand it).
inline std::string LastName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Forwards to the real file system, but fails the chosen operation (with
// EIO, or the errno given) when its entry's name contains `pathPart`
// (empty: any name). Writes can be cut off after `writeLimit` bytes. Installed for the
// object's lifetime.
class FaultyFileSystem : public Tollomar::FileSystem {
 public:
  enum Op { kNone, kCopyData, kWrite, kFsync, kClose, kRename, kRemove, kRmdir };

  FaultyFileSystem() : previous_(Tollomar::SetFileSystem(this)) {}
  ~FaultyFileSystem() override { Tollomar::SetFileSystem(previous_); }

  Op failOp = kNone;
  int failErrno = EIO;
  std::string pathPart;
  long writeLimit = -1;  // bytes written before writes fail; -1 no limit
  std::string exdevFrom;  // renames from a name holding this fail with EXDEV
  int failures = 0;      // operations failed so far
  std::vector<std::string> renames;  // "from -> to" of every rename asked for

  bool CopyData(int from, int to, const Tollomar::StopToken& stop) override {
    if (failOp == kCopyData) {
      // Half a copy, then the failure.
      char buffer[8];
      ssize_t n = Read(from, buffer, sizeof buffer);
      if (n > 0) Tollomar::FileSystem::Write(to, buffer, static_cast<size_t>(n));
      return Fail(false);
    }
    return Tollomar::FileSystem::CopyData(from, to, stop);
  }
  ssize_t Write(int fd, const void* data, size_t count) override {
    if (failOp == kWrite) return Fail(-1);
    if (writeLimit >= 0) {
      if (written_ >= writeLimit) return Fail(-1);
      if (static_cast<long>(count) > writeLimit - written_)
        count = static_cast<size_t>(writeLimit - written_);
    }
    ssize_t n = Tollomar::FileSystem::Write(fd, data, count);
    if (n > 0) written_ += n;
    return n;
  }
  // The kernel's copy writes too: it fails and counts as Write does.
  ssize_t CopyRange(int from, int to, size_t count) override {
    if (failOp == kWrite) return Fail(-1);
    if (writeLimit >= 0) {
      if (written_ >= writeLimit) return Fail(-1);
      if (static_cast<long>(count) > writeLimit - written_) count = static_cast<size_t>(writeLimit - written_);
    }
    ssize_t n = Tollomar::FileSystem::CopyRange(from, to, count);
    if (n > 0) written_ += n;
    return n;
  }
  // Shared blocks would write nothing countable.
  int Clone(int from, int to) override {
    if (failOp == kWrite || writeLimit >= 0) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return Tollomar::FileSystem::Clone(from, to);
  }
  int Fsync(int fd) override { return failOp == kFsync ? Fail(-1) : Tollomar::FileSystem::Fsync(fd); }
  int Close(int fd) override {
    int rc = Tollomar::FileSystem::Close(fd);
    return failOp == kClose ? Fail(-1) : rc;
  }
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to,
               unsigned flags) override {
    renames.push_back(from.str() + " -> " + to.str());
    if (!exdevFrom.empty() && from.str().find(exdevFrom) != std::string::npos) {
      errno = EXDEV;
      return -1;
    }
    if (Hits(kRename, from.c_str()) || Hits(kRename, to.c_str())) return Fail(-1);
    return Tollomar::FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }
  int UnlinkAt(int folder, const Tollomar::EntryName& name) override {
    return Hits(kRemove, name.c_str()) ? Fail(-1) : Tollomar::FileSystem::UnlinkAt(folder, name);
  }
  int RmdirAt(int folder, const Tollomar::EntryName& name) override {
    return Hits(kRmdir, name.c_str()) ? Fail(-1) : Tollomar::FileSystem::RmdirAt(folder, name);
  }

 private:
  bool Hits(Op op, const char* path) const {
    return failOp == op && (pathPart.empty() || std::string(path).find(pathPart) != std::string::npos);
  }
  template <typename T>
  T Fail(T result) {
    ++failures;
    errno = failErrno;
    return result;
  }

  Tollomar::FileSystem* previous_;
  long written_ = 0;
};

// Collects the toolkit's log messages while it exists.
class WxLogCapture : public wxLog {
 public:
  WxLogCapture() : previous_(wxLog::SetActiveTarget(this)) {}
  ~WxLogCapture() override { wxLog::SetActiveTarget(previous_); }
  std::vector<std::string> errors;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    if (level == wxLOG_Error) errors.push_back(std::string(msg.utf8_str()));
  }

 private:
  wxLog* previous_;
};

}  // namespace toltest

#endif
