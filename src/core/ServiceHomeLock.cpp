/*
 * Acquire opens the file, locks it and only then stores the descriptor in m_fd, so an m_fd of 0 or
 * more means the lock is held; each failure path leaves it at -1, and Acquire can be tried again.
 */
#include "core/ServiceHomeLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <string>

const char ServiceHomeLock::kFileName[] = ".tollomard.lock";

ServiceHomeLock::~ServiceHomeLock() {
  if (m_fd >= 0) ::close(m_fd);  // ends the lock
}

ServiceHomeLock::Result ServiceHomeLock::Acquire(const wxString& home, wxString* reason) {
  if (m_fd >= 0) return LOCKED;
  // An empty home gives the bare file name, which is taken from the working folder.
  m_path = home.empty() ? wxString(kFileName)
                        : (home.EndsWith("/") ? home : home + "/") + wxString(kFileName);
  wxCharBuffer native = m_path.fn_str();
  const std::string path =
      native.data() != nullptr ? std::string(native.data()) : std::string(m_path.utf8_str());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *reason = wxString::FromUTF8(std::strerror(errno));
    return FAILED;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return IN_USE;
    *reason = wxString::FromUTF8(std::strerror(error));
    return FAILED;
  }
  m_fd = fd;
  // Only informative: a failed write leaves the lock as good as it is.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Done only under the lock, so a loser never wipes the holder's id. Without the truncation,
  // "99\n" written over "12345\n" would leave "45\n" behind it.
  if (::ftruncate(fd, 0) == 0) {
    ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    (void)written;
  }
  return LOCKED;
}
