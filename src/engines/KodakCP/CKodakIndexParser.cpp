#include "engines/KodakCP/CKodakIndexParser.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <memory>

#include "engines/KodakCP/CKodakBatch.h"
#include "engines/KodakCP/CKodakBatchDocument.h"
#include "engines/common/FileSearch.h"
#include "util/FileIdentity.h"

static_assert(sizeof(wchar_t) == 4, "index text is decoded into UTF-32 wide strings");

const char* const CKodakIndexParser::kBatchName = "Batch name";
const char* const CKodakIndexParser::kCreatedDate = "Created date &amp; time";
const char* const CKodakIndexParser::kOutputUser = "Output user ID";
const char* const CKodakIndexParser::kDocumentCount = "Document count in batch";
const char* const CKodakIndexParser::kBatchLocation = "Batch Location";

namespace {

const wchar_t kReplacement = 0xFFFD;

// Decoded characters, written into room made once (never more characters
// than bytes).
class WideText {
 public:
  explicit WideText(size_t bytes) : m_text(bytes + 1, L'\0') {}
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
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07, least = 0x10000;
    }
    bool good = length != 0 && at + length <= n;
    for (size_t k = 1; good && k < length; ++k) {
      good = (b[at + k] & 0xC0) == 0x80;
      c = (c << 6) | (b[at + k] & 0x3F);
    }
    good = good && c >= least && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    if (!good) {
      if (strict) return false;
      out->Put(kReplacement);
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
    for (size_t k = 0; k < 4; ++k) c = (c << 8) | b[at + (littleEndian ? 3 - k : k)];
    out->PutCodePoint(c);
  }
  if (at < n) out->Put(kReplacement);
}

bool StartsWith(const std::string& bytes, const char* prefix, size_t length) {
  return bytes.size() >= length && bytes.compare(0, length, prefix, length) == 0;
}

std::wstring Decode(const std::string& bytes) {
  WideText text(bytes.size());
  const size_t n = bytes.size();
  const unsigned char first = n > 0 ? static_cast<unsigned char>(bytes[0]) : 0;
  const unsigned char second = n > 1 ? static_cast<unsigned char>(bytes[1]) : 0;
  if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) {
    DecodeUtf8(bytes, 3, false, &text);
  } else if (StartsWith(bytes, "\xFF\xFE\x00\x00", 4)) {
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
    text.Clear();
    for (const char b : bytes) text.Put(static_cast<wchar_t>(static_cast<unsigned char>(b)));
  }
  return text.Take();
}

// The whole file, when it is a regular file within the limit; otherwise
// the reason in `why`.
bool ReadBytes(const wxString& path, std::string* bytes, CKodakIndexParser::Refusal* why, FileIdentity* read) {
  using Refusal = CKodakIndexParser::Refusal;
  *why = Refusal::Unreadable;
  const std::string name = PathBytes(path);
  if (name.empty()) return false;
  const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) *why = Refusal::NotRegular;
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) *why = Refusal::NotRegular;
  if (ok && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > CKodakIndexParser::kMaxFileBytes)
    *why = Refusal::TooLarge;
  ok = ok && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= CKodakIndexParser::kMaxFileBytes;
  if (ok) {
    if (read != nullptr) *read = FileIdentity::FromStat(st);
    bytes->reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes->append(buffer, static_cast<size_t>(n));
    // Grown since it was looked at.
    ok = bytes->size() <= CKodakIndexParser::kMaxFileBytes;
    if (!ok) *why = Refusal::TooLarge;
  }
  close(fd);
  if (ok) *why = Refusal::None;
  return ok;
}

}  // namespace

bool CKodakIndexParser::SplitLines(const std::string& bytes, std::vector<wxString>* lines) {
  const std::wstring text = Decode(bytes);
  const size_t n = text.size();
  size_t start = 0;
  while (start < n) {
    size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = n;
    if (end - start > kMaxLineChars) return false;
    if (end > start) lines->push_back(wxString(text.substr(start, end - start)));
    // CR LF is one line end.
    if (end + 1 < n && text[end] == L'\r' && text[end + 1] == L'\n') ++end;
    start = end + 1;
  }
  return true;
}

bool CKodakIndexParser::ReadItems(const wxString& path, KodakIndexItems* items, Refusal* why, FileIdentity* read) {
  Refusal refusal = Refusal::None;
  if (why == nullptr) why = &refusal;
  std::string bytes;
  std::vector<wxString> lines;
  if (!ReadBytes(path, &bytes, why, read)) return false;
  if (!SplitLines(bytes, &lines)) {
    *why = Refusal::LineTooLong;
    return false;
  }
  bytes = std::string();
  const wxString names[] = {kBatchName, kCreatedDate, kOutputUser, kDocumentCount, kBatchLocation};
  wxString* values[] = {&items->batchName, &items->createdDate, &items->outputUser, &items->documentCount,
                        &items->batchLocation};
  for (wxString& line : lines)
    for (size_t i = 0; i < 5; ++i) GetItemFromLine(line, *values[i], names[i]);
  return true;
}

CKodakBatch* CKodakIndexParser::ParseFile(wxString path, Refusal* why) {
  Refusal refusal = Refusal::None;
  if (why == nullptr) why = &refusal;
  KodakIndexItems items;
  FileIdentity read;
  if (!ReadItems(path, &items, why, &read)) return nullptr;
  *why = Refusal::NoBatch;
  if (items.batchLocation.empty()) return nullptr;

  // The last folder of the tree that holds files is the batch.
  FileSearch search;
  std::unique_ptr<wxArrayString> folders(search.GetSubdirs(items.batchLocation, true));
  wxString folder;
  std::unique_ptr<wxArrayString> names;
  for (const wxString& candidate : *folders) {
    std::unique_ptr<wxArrayString> files(search.GetFiles(candidate, INT_MAX, nullptr, nullptr));
    if (files->IsEmpty()) continue;
    folder = candidate;
    names = std::move(files);
  }
  if (!names) return nullptr;
  *why = Refusal::None;

  CKodakBatch* batch = new CKodakBatch();
  batch->SetIndexRead(read);
  batch->SetBatchName(items.batchName);
  batch->SetBatchDate(items.createdDate);
  batch->SetBatchSize(static_cast<int>(names->GetCount()));
  batch->SetOperator(items.outputUser);
  batch->SetBatchPath(items.batchLocation);
  batch->SetIdxFile(path.AfterLast('/'));
  for (const wxString& name : *names) batch->AddDocument(new CKodakBatchDocument(folder + "/" + name, batch));
  return batch;
}

void CKodakIndexParser::GetItemFromLine(wxString& line, wxString& value, wxString itemName) {
  if (line.find(itemName) == wxString::npos) return;
  if (GetLineArg(line, "name").CmpNoCase(itemName) != 0) return;
  value = GetLineArg(line, "value");
}

wxString CKodakIndexParser::GetLineArg(wxString& line, wxString arg) {
  const size_t at = line.find(arg + " = ");
  if (at == wxString::npos) return wxString();
  const size_t open = line.find('"', at + 1);
  if (open == wxString::npos) return wxString();
  const size_t close = line.find('"', open + 1);
  return line.substr(open + 1, close == wxString::npos ? wxString::npos : close - open - 1);
}
