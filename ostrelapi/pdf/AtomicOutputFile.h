// An output file written under a temporary name in the target's folder and
// renamed into place only by Commit(): a failed operation never leaves a
// partial target, and an existing target stays until its replacement is
// complete.
#ifndef OSTRELAPI_PDF_ATOMICOUTPUTFILE_H
#define OSTRELAPI_PDF_ATOMICOUTPUTFILE_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "ostrelapi/pdf/PdfErrors.h"

namespace ostrelapi {
namespace pdf {

class AtomicOutputFile {
 public:
  explicit AtomicOutputFile(const std::string& target);
  // Removes the temporary file unless Commit() succeeded.
  ~AtomicOutputFile();
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

  // Creates the temporary file (O_EXCL, mode 0666 less the umask).
  Result Open();
  int fd() const { return fd_; }
  const std::string& tempPath() const { return temp_; }

  // Appends at the current end; false on any write error.
  bool Append(const void* data, std::size_t length);
  bool Append(const std::string& s) { return Append(s.data(), s.size()); }
  // Writes at an absolute offset.
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t length);
  // Copies `length` bytes of the open file `fromFd` starting at `offset`.
  bool CopyFrom(int fromFd, std::uint64_t offset, std::uint64_t length);
  bool Truncate(std::uint64_t length);
  std::uint64_t size() const { return size_; }

  // fsync, close, rename over the target, fsync of the folder.
  Result Commit();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool committed_ = false;
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
