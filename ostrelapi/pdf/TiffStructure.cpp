/*
 * Parses the header and first IFD of a TIFF into raw entries and serialises such entries again in
 * the same byte order and offset width. Read sets the byte order first, then the classic or
 * BigTIFF form, and Decode, the encoders and ValueOffset depend on both. They are therefore
 * meaningful for a file only after Read has succeeded on it.
 */
#include "ostrelapi/pdf/TiffStructure.h"

#include <unistd.h>

#include <algorithm>

#include "ostrelapi/core/Limits.h"

namespace ostrelapi {
namespace pdf {

namespace {

// Repeats pread until n bytes have arrived, since one call may return fewer. End of file before
// that counts as failure, and `out` may then be partly filled.
bool ReadAt(int fd, std::uint64_t offset, std::size_t n, std::string* out) {
  out->assign(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, &(*out)[done], n - done, static_cast<off_t>(offset + done));
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

// Builds a number from up to 8 bytes in the file's order: the bytes 01 02 give 0x0201 = 513 in a
// little-endian file and 0x0102 = 258 in a big-endian one.
std::uint64_t TiffStructure::Decode(const unsigned char* p, int bytes) const {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    int shift = little_ ? 8 * i : 8 * (bytes - 1 - i);
    v |= static_cast<std::uint64_t>(p[i]) << shift;
  }
  return v;
}

// Takes the value's bytes from the lowest up and places them from the front or the back: 0x1234
// becomes 34 12 in little-endian order and 12 34 in big-endian order. The wider encoders work the
// same way.
std::string TiffStructure::Encode16(std::uint16_t v) const {
  std::string s(2, '\0');
  for (int i = 0; i < 2; ++i) s[little_ ? i : 1 - i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

std::string TiffStructure::Encode32(std::uint32_t v) const {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[little_ ? i : 3 - i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

std::string TiffStructure::Encode64(std::uint64_t v) const {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[little_ ? i : 7 - i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

std::uint64_t TiffStructure::ValueSize(std::uint16_t type, std::uint64_t count) {
  std::uint64_t unit;
  switch (type) {
    case 1: case 2: case 6: case 7: unit = 1; break;
    case 3: case 8: unit = 2; break;
    case 4: case 9: case 11: case 13: unit = 4; break;
    case 5: case 10: case 12: case 16: case 17: case 18: unit = 8; break;
    default: return 0;
  }
  // Keeps the product far from overflow: 2^40 units of 8 bytes are 2^43. A larger count is
  // reported as 0, like an unknown type.
  if (count > (1ull << 40)) return 0;
  return unit * count;
}

std::uint64_t TiffStructure::ValueOffset(const TiffEntry& e) const {
  const std::uint64_t inlineSize = big_ ? 8 : 4;
  // A value that fits is stored in the field itself: in classic TIFF two 2-byte units fill the 4
  // bytes, while three need 6 and are stored elsewhere. A ValueSize of 0 also ends here, so
  // callers must check the size themselves.
  if (ValueSize(e.type, e.count) <= inlineSize) return e.fieldOffset;
  return Decode(reinterpret_cast<const unsigned char*>(e.field.data()), big_ ? 8 : 4);
}

// Looks at four bytes only; Read also checks the BigTIFF fields and the IFD.
bool TiffStructure::HasTiffHeader(const unsigned char* h, std::size_t length) {
  return length >= 4 && ((h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
                         (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43)));
}

bool TiffStructure::Read(int fd, std::uint64_t length, std::string* error) {
  std::string h;
  // Sixteen bytes hold a BigTIFF header and eight a classic one. A file of 8 to 15 bytes can thus
  // pass only as classic.
  if (length < 8 || !ReadAt(fd, 0, 16 <= length ? 16 : 8, &h)) {
    *error = "too short for a TIFF";
    return false;
  }
  if (h[0] == 'I' && h[1] == 'I') {
    little_ = true;
  } else if (h[0] == 'M' && h[1] == 'M') {
    little_ = false;
  } else {
    *error = "no TIFF byte-order mark";
    return false;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(h.data());
  // Needs little_ to be set already, as Decode goes by it.
  std::uint64_t magic = Decode(p + 2, 2);
  if (magic == 42) {
    big_ = false;
    firstIfd_ = Decode(p + 4, 4);
  } else if (magic == 43 && h.size() >= 16 && Decode(p + 4, 2) == 8 && Decode(p + 6, 2) == 0) {
    // The two fields just tested are the offset size, which must be 8, and a constant 0; the
    // 8-byte link follows them.
    big_ = true;
    firstIfd_ = Decode(p + 8, 8);
  } else {
    *error = "not a TIFF (version field)";
    return false;
  }
  // An IFD is a count, the entries and a link: ten entries take 2 + 120 + 4 = 126 bytes in classic
  // form and 8 + 200 + 8 = 216 in BigTIFF.
  const std::uint64_t countSize = big_ ? 8 : 2, entrySize = big_ ? 20 : 12, linkSize = big_ ? 8 : 4;
  if (firstIfd_ < 8 || firstIfd_ + countSize > length) {
    *error = "the first IFD lies outside the file";
    return false;
  }
  std::string c;
  if (!ReadAt(fd, firstIfd_, static_cast<std::size_t>(countSize), &c)) {
    *error = "cannot read the first IFD";
    return false;
  }
  std::uint64_t n = Decode(reinterpret_cast<const unsigned char*>(c.data()), static_cast<int>(countSize));
  // The entry limit is tested first, which keeps the product below small and bounds the memory
  // read for the body.
  if (n == 0 || n > ostrelapi::Limits::kMaxTiffDirectoryEntries ||
      firstIfd_ + countSize + n * entrySize + linkSize > length) {
    *error = "the first IFD is malformed";
    return false;
  }
  std::string body;
  if (!ReadAt(fd, firstIfd_ + countSize, static_cast<std::size_t>(n * entrySize + linkSize), &body)) {
    *error = "cannot read the first IFD";
    return false;
  }
  const unsigned char* b = reinterpret_cast<const unsigned char*>(body.data());
  entries_.clear();
  for (std::uint64_t i = 0; i < n; ++i) {
    const unsigned char* e = b + i * entrySize;
    TiffEntry entry;
    entry.tag = static_cast<std::uint16_t>(Decode(e, 2));
    entry.type = static_cast<std::uint16_t>(Decode(e + 2, 2));
    entry.count = big_ ? Decode(e + 4, 8) : Decode(e + 4, 4);
    const std::size_t fieldAt = big_ ? 12 : 8;
    entry.field.assign(reinterpret_cast<const char*>(e + fieldAt), big_ ? 8 : 4);
    // The absolute position is kept because a value stored inside the field has no offset of its
    // own; ValueOffset returns this one.
    entry.fieldOffset = firstIfd_ + countSize + i * entrySize + fieldAt;
    entries_.push_back(entry);
  }
  nextIfd_ = Decode(b + n * entrySize, static_cast<int>(linkSize));
  return true;
}

// Sorts its own copy, as TIFF wants ascending tags, so callers may append an entry anywhere. Each
// field must already have the width of this form, 4 or 8 bytes, since it is written as it stands.
std::string TiffStructure::EncodeIfd(std::vector<TiffEntry> entries, std::uint64_t next) const {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  std::string s = big_ ? Encode64(entries.size()) : Encode16(static_cast<std::uint16_t>(entries.size()));
  for (const TiffEntry& e : entries) {
    s += Encode16(e.tag) + Encode16(e.type);
    s += big_ ? Encode64(e.count) : Encode32(static_cast<std::uint32_t>(e.count));
    s += e.field;
  }
  s += EncodeOffset(next);
  return s;
}

}  // namespace pdf
}  // namespace ostrelapi
