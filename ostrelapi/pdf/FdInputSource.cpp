/*
 * Gives qpdf a seekable view of the first length_ bytes of a descriptor. The position pos_ lives
 * in this object and the file is read with pread, so the descriptor's own offset is neither used
 * nor moved. read either fills its one-block cache or bypasses it, and both ways go through
 * readAt, where the stop is checked.
 */
#include "ostrelapi/pdf/FdInputSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <qpdf/QPDFExc.hh>
#include <stdexcept>

#include "ostrelapi/core/Limits.h"

namespace ostrelapi {
namespace pdf {

FdInputSource::FdInputSource(const std::string& name, int fd, qpdf_offset_t length,
                             const core::StopToken& stop)
    : name_(name), fd_(fd), length_(length < 0 ? 0 : length), stop_(stop) {}

// A target past the end is accepted; read then returns 0 there.
void FdInputSource::seek(qpdf_offset_t offset, int whence) {
  qpdf_offset_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos_ : length_;
  qpdf_offset_t target = base + offset;
  if (target < 0) throw std::runtime_error(name_ + ": seek before the start of the file");
  pos_ = target;
}

namespace {
constexpr size_t kBlockSize = 64 * 1024;
}  // namespace

size_t FdInputSource::readAt(qpdf_offset_t offset, char* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    if (stop_.stopped()) throw Stopped();
    // A large read in pieces, each after a look at the stop.
    const size_t piece = std::min<size_t>(length - done, ostrelapi::Limits::kReadPieceBytes);
    ssize_t n = pread(fd_, buffer + done, piece, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw QPDFExc(qpdf_e_system, name_, "", offset, std::string("read error: ") + strerror(errno));
    // The file is shorter than the length given, so the caller gets the bytes read so far.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t FdInputSource::read(char* buffer, size_t length) {
  // InputSource's record of where the latest read began, set even when nothing is left to read.
  last_offset = pos_;
  if (pos_ >= length_) return 0;
  qpdf_offset_t left = length_ - pos_;
  if (static_cast<qpdf_offset_t>(length) > left) length = static_cast<size_t>(left);
  size_t done;
  if (length >= kBlockSize) {
    done = readAt(pos_, buffer, length);
  } else {
    // The whole request must lie in the block; one that straddles its end reloads the block from
    // pos_.
    const bool inside = pos_ >= blockStart_ &&
                        pos_ + static_cast<qpdf_offset_t>(length) <=
                            blockStart_ + static_cast<qpdf_offset_t>(blockLength_);
    if (!inside) {
      block_.resize(kBlockSize);
      const qpdf_offset_t rest = length_ - pos_;
      const size_t want = rest < static_cast<qpdf_offset_t>(kBlockSize) ? static_cast<size_t>(rest) : kBlockSize;
      blockStart_ = pos_;
      // Zeroed before the read because readAt may throw: the old bytes must not pass for data at
      // the new blockStart_.
      blockLength_ = 0;
      blockLength_ = readAt(pos_, block_.data(), want);
    }
    // Less than asked for when the file ended early and the block came back short.
    const size_t available = static_cast<size_t>(blockStart_ + static_cast<qpdf_offset_t>(blockLength_) - pos_);
    done = length < available ? length : available;
    memcpy(buffer, block_.data() + (pos_ - blockStart_), done);
  }
  pos_ += static_cast<qpdf_offset_t>(done);
  return done;
}

// Returns the offset of the first end-of-line character, or the end position if there is none. For
// "ab\r\n\ncd" read from 0 it returns 2 and leaves pos_ at 5, on the "c".
qpdf_offset_t FdInputSource::findAndSkipNextEOL() {
  char buf[4096];
  for (;;) {
    qpdf_offset_t start = pos_;
    size_t n = read(buf, sizeof buf);
    if (n == 0) return pos_;
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] != '\r' && buf[i] != '\n') continue;
      qpdf_offset_t eol = start + static_cast<qpdf_offset_t>(i);
      // Skip the whole run of end-of-line characters.
      pos_ = eol + 1;
      char ch;
      while (read(&ch, 1) == 1) {
        if (ch != '\r' && ch != '\n') {
          // Steps back so that the first character of the next line is read again.
          --pos_;
          break;
        }
      }
      return eol;
    }
  }
}

}  // namespace pdf
}  // namespace ostrelapi
