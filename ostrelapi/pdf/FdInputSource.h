// A qpdf input source over an open file descriptor that ends at a given
// length, so that qpdf can read a file as it stood at an earlier revision.
// Small reads are served from a block read ahead (qpdf reads a few bytes
// at a time while it parses); large ones go to the file directly. The
// caller's stop is looked at before every read of the file: a read after
// it throws Stopped, which ends qpdf's work there.
#ifndef OSTRELAPI_PDF_FDINPUTSOURCE_H
#define OSTRELAPI_PDF_FDINPUTSOURCE_H

#include <qpdf/InputSource.hh>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrelapi/core/StopToken.h"

namespace ostrelapi {
namespace pdf {

class FdInputSource : public InputSource {
 public:
  // Thrown by a read once the caller's stop is seen.
  struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("stopped") {}
  };

  // Reads `fd` up to `length` bytes. `fd` and `stop` are borrowed and must
  // outlive this object.
  FdInputSource(const std::string& name, int fd, qpdf_offset_t length, const core::StopToken& stop);

  qpdf_offset_t findAndSkipNextEOL() override;
  std::string const& getName() const override { return name_; }
  qpdf_offset_t tell() override { return pos_; }
  void seek(qpdf_offset_t offset, int whence) override;
  void rewind() override { pos_ = 0; }
  size_t read(char* buffer, size_t length) override;
  void unreadCh(char) override {
    if (pos_ > 0) --pos_;
  }

 private:
  std::string name_;
  int fd_;
  qpdf_offset_t length_;
  const core::StopToken& stop_;
  qpdf_offset_t pos_ = 0;
  // The block read ahead: blockLength_ bytes from blockStart_ on.
  std::vector<char> block_;
  qpdf_offset_t blockStart_ = 0;
  size_t blockLength_ = 0;

  // Reads up to `length` bytes at `offset`; fewer only at the end of the file.
  size_t readAt(qpdf_offset_t offset, char* buffer, size_t length);
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
