/*
 * Forks a child that opens the file and serves one-byte commands from a pipe, answering each with
 * 1 for done or 0 for failed. The constructor waits for a first answer that tells whether the open
 * worked. After that, Ask sends one command and blocks until its answer, and the destructor kills
 * and reaps the child.
 */
#include "support/ForeignWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace toltest {

namespace {

// A pipe may take fewer bytes than asked, so each round goes on where the last write stopped.
bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// End of input before `length` bytes counts as failure, which is also how the child's command loop
// ends.
bool ReadAll(int fd, char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = read(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The child: only calls that are safe after fork in a threaded process.
[[noreturn]] void Serve(const char* path, int flags, int commands, int answers) {
  const int fd = open(path, flags | O_CLOEXEC);
  char answer = fd >= 0 ? 1 : 0;
  if (!WriteAll(answers, &answer, 1) || fd < 0) _exit(1);
  char command;
  while (ReadAll(commands, &command, 1)) {
    // Start and length 0 cover the file to its end, however far it grows; F_OFD_SETLK also needs
    // l_pid to be 0.
    struct flock whole = {};
    whole.l_whence = SEEK_SET;
    bool done = false;
    if (command == 'L' || command == 'U') {
      whole.l_type = command == 'L' ? F_WRLCK : F_UNLCK;
      // Does not wait: a conflicting lock held elsewhere gives the answer 0 at once.
      done = fcntl(fd, F_OFD_SETLK, &whole) == 0;
    } else if (command == 'W') {
      unsigned int length = 0;
      char buffer[4096];
      done = ReadAll(commands, reinterpret_cast<char*>(&length), sizeof length) && length <= sizeof buffer &&
             ReadAll(commands, buffer, length) && WriteAll(fd, buffer, length);
    }
    answer = done ? 1 : 0;
    if (!WriteAll(answers, &answer, 1)) break;
  }
  _exit(0);
}

}  // namespace

ForeignWriter::ForeignWriter(const std::string& path, int flags) {
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(toChild[1]);
    close(fromChild[0]);
    Serve(path.c_str(), flags, toChild[0], fromChild[1]);
  }
  close(toChild[0]);
  // While the parent kept this end open, its read of an answer could not see the pipe end if the
  // child died.
  close(fromChild[1]);
  commands_ = toChild[1];
  answers_ = fromChild[0];
  char answer = 0;
  ok_ = pid_ > 0 && ReadAll(answers_, &answer, 1) && answer == 1;
}

ForeignWriter::~ForeignWriter() {
  if (commands_ >= 0) close(commands_);
  if (answers_ >= 0) close(answers_);
  // Killed: another child may hold a copy of the command pipe's end.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool ForeignWriter::Ask(char command, const std::string& data) {
  if (!ok_) return false;
  std::string message(1, command);
  if (command == 'W') {
    // The length goes ahead of the data so that the child knows where it ends: "abc" is sent as W,
    // the length 3, then the three bytes.
    const unsigned int length = static_cast<unsigned int>(data.size());
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message += data;
  }
  char answer = 0;
  return WriteAll(commands_, message.data(), message.size()) && ReadAll(answers_, &answer, 1) && answer == 1;
}

bool ForeignWriter::Lock() { return Ask('L'); }
bool ForeignWriter::Unlock() { return Ask('U'); }
bool ForeignWriter::Write(const std::string& data) { return Ask('W', data); }

}  // namespace toltest
