#include "config/writer/ConfigFileStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// The bytes of a path as the file functions want them; UTF-8 when the
// locale cannot express the path.
std::string Native(const wxString& path) {
  wxCharBuffer converted = path.fn_str();
  if (converted.data() != nullptr && (converted.length() > 0 || path.empty()))
    return std::string(converted.data(), converted.length());
  return std::string(path.utf8_str());
}

std::string DirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SetError(wxString* error, const wxString& what, int err) {
  if (error != nullptr) *error = what + ": " + wxString(std::strerror(err));
}

bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Rename without replacing an existing target.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing
  // target, then the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

bool ConfigFileStore::Exists(const wxString& path) {
  struct stat info;
  if (::stat(Native(path).c_str(), &info) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

bool ConfigFileStore::CreateDirectory(const wxString& directory) {
  if (directory.empty() || wxFileName::DirExists(directory)) return true;
  wxLogNull quiet;  // failures are the caller's to report
  return wxFileName::Mkdir(directory, 0777, wxPATH_MKDIR_FULL) || wxFileName::DirExists(directory);
}

bool ConfigFileStore::WriteAtomically(const wxString& path, const std::string& content, int mode,
                                      wxString* error) {
  static std::atomic<unsigned> counter{0};
  const std::string target = Native(path);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) {
      SetError(error, "cannot create " + wxString(temp), errno);
      return false;
    }
  }
  if (fd < 0) {
    SetError(error, "no free temporary name for " + path, EEXIST);
    return false;
  }
  if (!WriteAll(fd, content) || ::fsync(fd) != 0) {
    SetError(error, "cannot write " + wxString(temp), errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  if (::close(fd) != 0) {
    SetError(error, "cannot write " + wxString(temp), errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    SetError(error, "cannot rename to " + path, errno);
    ::unlink(temp.c_str());
    return false;
  }
  // The rename is durable only once the folder is synced.
  const int dirFd = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool ConfigFileStore::KeepAside(const wxString& path, wxString* asidePath, wxString* error) {
  const wxString base = path + ".broken-" + wxDateTime::Now().Format("%Y%m%d%H%M%S");
  const std::string source = Native(path);
  for (int n = 0; n < 100; ++n) {
    const wxString candidate = n == 0 ? base : base + wxString::Format("-%d", n);
    if (RenameNoReplace(source, Native(candidate)) == 0) {
      if (asidePath != nullptr) *asidePath = candidate;
      return true;
    }
    if (errno != EEXIST) {
      SetError(error, "cannot rename to " + candidate, errno);
      return false;
    }
  }
  SetError(error, "no free name beside " + path, EEXIST);
  return false;
}
