// What a test sets up for a scope and must undo however the scope ends: a
// failed ASSERT_* returns from the test function and a skip returns too. A
// seam restored by a call at the end of the test then stays installed,
// pointing at the test's dead stack frame (the next test crashes), and a
// std::thread still joinable ends the whole program (std::terminate): the
// group's later tests never run. Declare each after what it refers to, so
// that it ends first.
#ifndef TOL_TESTS_SUPPORT_ATANYEXIT_H
#define TOL_TESTS_SUPPORT_ATANYEXIT_H

#include <functional>
#include <thread>
#include <utility>

#include "util/FileSystem.h"

namespace toltest {

// Runs `undo` when it ends.
class OnExit {
 public:
  explicit OnExit(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~OnExit() {
    if (undo_) undo_();
  }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  std::function<void()> undo_;
};

// Installs a file system (borrowed; null: the default) while it lives, and
// then the one before it again.
class FileSystemScope {
 public:
  explicit FileSystemScope(Tollomar::FileSystem* fs) : previous_(Tollomar::SetFileSystem(fs)) {}
  ~FileSystemScope() { Tollomar::SetFileSystem(previous_); }
  FileSystemScope(const FileSystemScope&) = delete;
  FileSystemScope& operator=(const FileSystemScope&) = delete;

 private:
  Tollomar::FileSystem* previous_;
};

// A thread joined when it ends. When it was not joined yet (the test left
// early), `release` (may be empty) runs first, to free a thread that waits
// for what the rest of the test would have done.
class JoinedThread {
 public:
  template <class Body>
  explicit JoinedThread(Body&& body, std::function<void()> release = nullptr)
      : release_(std::move(release)), thread_(std::forward<Body>(body)) {}
  ~JoinedThread() {
    if (!thread_.joinable()) return;
    if (release_) release_();
    thread_.join();
  }
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;

  void join() { thread_.join(); }

 private:
  std::function<void()> release_;
  std::thread thread_;
};

}  // namespace toltest

#endif
