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

// Forwards to the real file system, but fails the chosen operation (with
// EIO, or the errno given) when its path contains `pathPart` (empty: any
// path). Writes can be cut off after `writeLimit` bytes. Installed for the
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
  std::string exdevFrom;  // renames from a path holding this fail with EXDEV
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
  int Rename(const char* from, const char* to) override {
    renames.push_back(std::string(from) + " -> " + to);
    if (!exdevFrom.empty() && std::string(from).find(exdevFrom) != std::string::npos) {
      errno = EXDEV;
      return -1;
    }
    if (Hits(kRename, from) || Hits(kRename, to)) return Fail(-1);
    return Tollomar::FileSystem::Rename(from, to);
  }
  int RenameNoReplace(const char* from, const char* to) override {
    renames.push_back(std::string(from) + " -> " + to);
    if (Hits(kRename, from) || Hits(kRename, to)) return Fail(-1);
    return Tollomar::FileSystem::RenameNoReplace(from, to);
  }
  int Remove(const char* path) override {
    return Hits(kRemove, path) ? Fail(-1) : Tollomar::FileSystem::Remove(path);
  }
  int Rmdir(const char* path) override {
    return Hits(kRmdir, path) ? Fail(-1) : Tollomar::FileSystem::Rmdir(path);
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
