// Minimal reading and writing of TIFF structure (header, IFD entries) in
// both byte orders, classic TIFF and BigTIFF. Values are not interpreted;
// entries are kept as stored so an IFD can be copied unchanged.
#ifndef OSTRELAPI_PDF_TIFFSTRUCTURE_H
#define OSTRELAPI_PDF_TIFFSTRUCTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrelapi {
namespace pdf {

struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint64_t count = 0;
  std::string field;  // the value-or-offset field as stored (4 or 8 bytes)
  std::uint64_t fieldOffset = 0;  // where that field lies in the file
};

class TiffStructure {
 public:
  // Reads the header and the first IFD of the open file `fd` of `length`
  // bytes; false with `error` set on anything malformed.
  bool Read(int fd, std::uint64_t length, std::string* error);
  // Whether the first `length` bytes of a file start like a TIFF: "II*\0"
  // or "MM\0*" (classic), or with 43 in place of 42 (BigTIFF).
  static bool HasTiffHeader(const unsigned char* head, std::size_t length);

  bool bigTiff() const { return big_; }
  bool littleEndian() const { return little_; }
  std::uint64_t nextIfdOffset() const { return nextIfd_; }
  const std::vector<TiffEntry>& entries() const { return entries_; }

  // Size in bytes of an entry's value; 0 for unknown types.
  static std::uint64_t ValueSize(std::uint16_t type, std::uint64_t count);
  // Where the entry's value lies: inside the field, or at its offset.
  std::uint64_t ValueOffset(const TiffEntry& e) const;

  // Number encodings in the file's byte order.
  std::string Encode16(std::uint16_t v) const;
  std::string Encode32(std::uint32_t v) const;
  std::string Encode64(std::uint64_t v) const;
  std::string EncodeOffset(std::uint64_t v) const { return big_ ? Encode64(v) : Encode32(static_cast<std::uint32_t>(v)); }

  // A serialised IFD with `entries` (sorted by tag) and the next-IFD link.
  std::string EncodeIfd(std::vector<TiffEntry> entries, std::uint64_t next) const;
  // Offset and size of the header's first-IFD field.
  std::uint64_t headerLinkOffset() const { return big_ ? 8 : 4; }

 private:
  std::uint64_t Decode(const unsigned char* p, int bytes) const;
  bool little_ = true;
  bool big_ = false;
  std::uint64_t firstIfd_ = 0;
  std::uint64_t nextIfd_ = 0;
  std::vector<TiffEntry> entries_;
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
