/*
 * Takes an index file from disk to lines of text in three separate steps: ReadAt fetches the
 * bytes, Decode makes text of them and SplitLines cuts it. They share no state, and the caller
 * passes each result on. Decode either leaves the work to wxConvAuto or picks one of the decoders
 * here, which write into a WideText. Of these only strict UTF-8 can fail, and that failure is what
 * selects ISO-8859-1.
 */
#include "engines/Capture/IndexFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <wx/convauto.h>

#include <cstdint>

#include "util/FileSystem.h"
#include "util/OpenedFile.h"
#include "util/SmallFile.h"
#include "util/UniqueFd.h"

// Each code point is stored in a single wchar_t; with two bytes, those above 0xFFFF would be cut
// off.
static_assert(sizeof(wchar_t) == 4, "index text is decoded into UTF-32 wide strings");

namespace IndexFile {

namespace {

const wchar_t kReplacement = 0xFFFD;

// Decoded characters, written into room made once (never more characters
// than bytes).
class WideText {
 public:
  explicit WideText(size_t bytes) : m_text(bytes + 1, L'\0') {}
  // Not bounds-checked: it relies on every decoder putting at most one character for each byte it
  // consumes.
  void Put(wchar_t c) { m_text[m_length++] = c; }
  void PutCodePoint(uint32_t c) {
    const bool valid = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    Put(valid ? static_cast<wchar_t>(c) : kReplacement);
  }
  void Clear() { m_length = 0; }
  std::wstring Take() {
    m_text.resize(m_length);
    return std::move(m_text);
  }

 private:
  std::wstring m_text;
  size_t m_length = 0;
};

// UTF-8 from `at`. Strict: false at the first bad sequence. Lenient: a bad
// sequence gives one replacement character per byte.
bool DecodeUtf8(const std::string& bytes, size_t at, bool strict, WideText* out) {
  const size_t n = bytes.size();
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
  while (at < n) {
    const unsigned char lead = b[at];
    if (lead < 0x80) {
      out->Put(static_cast<wchar_t>(lead));
      ++at;
      continue;
    }
    size_t length = 0;
    uint32_t c = 0, least = 0;
    // A lead byte of 0x80 to 0xC1 or above 0xF4 starts no valid sequence and keeps length 0. For
    // E2 82 AC, c goes from 0x02 to 0x82 to 0x20AC.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07, least = 0x10000;
    }
    // The length is tested first, so a sequence cut off by the end of the bytes is not read past
    // it.
    bool good = length != 0 && at + length <= n;
    for (size_t k = 1; good && k < length; ++k) {
      good = (b[at + k] & 0xC0) == 0x80;
      c = (c << 6) | (b[at + k] & 0x3F);
    }
    // `least` rejects overlong forms: E0 80 80 has valid continuation bytes but gives 0, below
    // 0x800. ED A0 80 gives the surrogate 0xD800 and fails as well.
    good = good && c >= least && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    if (!good) {
      if (strict) return false;
      out->Put(kReplacement);
      // Only the lead byte is skipped, so a line end right behind a broken sequence survives: E2
      // 0A gives a replacement and then the LF.
      ++at;
      continue;
    }
    out->Put(static_cast<wchar_t>(c));
    at += length;
  }
  return true;
}

void DecodeUtf16(const std::string& bytes, size_t at, bool littleEndian, WideText* out) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
  auto unit = [&](size_t i) -> uint32_t {
    return littleEndian ? b[i] | (static_cast<uint32_t>(b[i + 1]) << 8) : (static_cast<uint32_t>(b[i]) << 8) | b[i + 1];
  };
  const size_t n = bytes.size();
  while (at + 1 < n) {
    const uint32_t u = unit(at);
    at += 2;
    if (u >= 0xD800 && u <= 0xDBFF && at + 1 < n) {
      const uint32_t low = unit(at);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The second unit is consumed
        // only here; one that is no low surrogate is decoded on its own in the next round.
        out->PutCodePoint(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        at += 2;
        continue;
      }
    }
    out->PutCodePoint(u);  // a lone surrogate becomes a replacement
  }
  if (at < n) out->Put(kReplacement);
}

void DecodeUtf32(const std::string& bytes, size_t at, bool littleEndian, WideText* out) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (; at + 3 < n; at += 4) {
    uint32_t c = 0;
    // Takes the highest byte first in either order: little-endian 41 00 00 00 is read from index 3
    // down to 0 and gives 0x41.
    for (size_t k = 0; k < 4; ++k) c = (c << 8) | b[at + (littleEndian ? 3 - k : k)];
    out->PutCodePoint(c);
  }
  if (at < n) out->Put(kReplacement);
}

// Another process holds a write lock on the file (a POSIX or an
// open-file-description record lock): asked, none taken.
bool WriteLocked(int fd) {
  // Zero start and length cover the whole file, and l_pid has to be 0 for an open-file-description
  // query.
  struct flock lock = {};
  // A read lock conflicts with write locks only, so other readers do not count.
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// The length is passed because the UTF-32 marks contain zero bytes.
bool StartsWith(const std::string& bytes, const char* prefix, size_t length) {
  return bytes.size() >= length && bytes.compare(0, length, prefix, length) == 0;
}

std::wstring DecodeGuessing(const std::string& bytes) {
  WideText text(bytes.size());
  const size_t n = bytes.size();
  const unsigned char first = n > 0 ? static_cast<unsigned char>(bytes[0]) : 0;
  const unsigned char second = n > 1 ? static_cast<unsigned char>(bytes[1]) : 0;
  if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) {
    DecodeUtf8(bytes, 3, false, &text);
  } else if (StartsWith(bytes, "\xFF\xFE\x00\x00", 4)) {
    // Tested before the UTF-16 mark FF FE, which is how this one begins.
    DecodeUtf32(bytes, 4, true, &text);
  } else if (StartsWith(bytes, "\x00\x00\xFE\xFF", 4)) {
    DecodeUtf32(bytes, 4, false, &text);
  } else if (StartsWith(bytes, "\xFF\xFE", 2)) {
    DecodeUtf16(bytes, 2, true, &text);
  } else if (StartsWith(bytes, "\xFE\xFF", 2)) {
    DecodeUtf16(bytes, 2, false, &text);
  } else if (n >= 2 && first != 0 && first < 0x80 && second == 0) {
    DecodeUtf16(bytes, 0, true, &text);
  } else if (n >= 2 && first == 0 && second != 0 && second < 0x80) {
    DecodeUtf16(bytes, 0, false, &text);
  } else if (!DecodeUtf8(bytes, 0, true, &text)) {
    // The strict attempt has already put the characters before the bad sequence.
    text.Clear();
    // An ISO-8859-1 byte is its own code point; the unsigned cast keeps 0xE9 from turning
    // negative.
    for (const char b : bytes) text.Put(static_cast<wchar_t>(static_cast<unsigned char>(b)));
  }
  return text.Take();
}

}  // namespace

ReadResult ReadAt(int folderFd, const std::string& name, const Tollomar::ServiceFiles& own, size_t maxBytes,
                  std::string* bytes, FileIdentity* identity) {
  bytes->clear();
  Tollomar::OpenedFile file;
  switch (file.Open(folderFd, std::string(), name, FileIdentity(), true, own)) {
    case Tollomar::OpenedFile::OpenResult::Opened:
      break;
    case Tollomar::OpenedFile::OpenResult::BeingWritten:
      return ReadResult::BeingWritten;
    case Tollomar::OpenedFile::OpenResult::NotRegular:
    case Tollomar::OpenedFile::OpenResult::Own:
      return ReadResult::NotRegular;
    case Tollomar::OpenedFile::OpenResult::Gone:
    case Tollomar::OpenedFile::OpenResult::Changed:
    case Tollomar::OpenedFile::OpenResult::Failed:
      return ReadResult::Unreadable;
  }
  if (WriteLocked(file.fd())) return ReadResult::BeingWritten;
  const FileIdentity& opened = file.identity();
  // Checked before the reserve, so the room asked for stays within maxBytes.
  if (static_cast<uint64_t>(opened.size) > maxBytes) return ReadResult::TooLarge;
  // Left untouched by the returns above, but filled even when the read below fails.
  if (identity != nullptr) *identity = opened;
  bytes->reserve(static_cast<size_t>(opened.size));
  // It grew past the limit while being read: still being written.
  switch (Tollomar::ReadSmallFd(file.fd(), maxBytes, bytes)) {
    case Tollomar::SmallFileResult::Read:
      return ReadResult::Read;
    case Tollomar::SmallFileResult::TooLarge:
      return ReadResult::TooLarge;
    default:
      return ReadResult::Unreadable;
  }
}

wxString Decode(const std::string& bytes, Decoding decoding) {
  if (bytes.empty()) return wxString();
  if (decoding == Decoding::MarkedOrGuessed) return wxString(DecodeGuessing(bytes));
  // Made anew for each text, since a wxConvAuto keeps the encoding it first detected.
  wxConvAuto conversion(wxFONTENCODING_ISO8859_1);
  return wxString(bytes.data(), conversion, bytes.size());
}

// Appends to `lines` without clearing it. "A", CR LF, LF, "B" gives A and B, with an empty line
// between them under `keepEmpty`.
bool SplitLines(const wxString& text, size_t maxLineChars, bool keepEmpty, std::vector<wxString>* lines) {
  const std::wstring chars = text.ToStdWstring();
  const size_t n = chars.size();
  size_t start = 0;
  while (start < n) {
    size_t end = chars.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = n;
    if (end - start > maxLineChars) return false;
    if (keepEmpty || end > start) lines->push_back(wxString(chars.substr(start, end - start)));
    // CR LF is one line end.
    if (end + 1 < n && chars[end] == L'\r' && chars[end + 1] == L'\n') ++end;
    // After a last line without a line end, `end` is n and `start` passes it, which ends the loop.
    start = end + 1;
  }
  return true;
}

}  // namespace IndexFile
