#include "engines/Kofax/TextIndexFormat.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/convauto.h>

#include "util/FileSystem.h"

namespace TextIndexFormat {

namespace {

// Closes the descriptor through the file system it came from.
class OpenFile {
 public:
  OpenFile(Tollomar::FileSystem* fs, int fd) : fs_(fs), fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) fs_->Close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  Tollomar::FileSystem* fs_;
  int fd_;
};

void Quote(wxString* line, const wxString& value) {
  *line += '"';
  *line += value;
  *line += '"';
}

}  // namespace

ReadResult ReadFile(const wxString& path, std::string* bytes, FileIdentity* identity) {
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  OpenFile file(fs, fs->Open(PathBytes(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (file.fd() < 0) return ReadResult::NotRead;
  struct stat st;
  if (fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::NotRead;
  if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) return ReadResult::TooLarge;
  if (identity != nullptr) {
    identity->exists = true;
    identity->regular = true;
    identity->directory = false;
    identity->device = st.st_dev;
    identity->inode = st.st_ino;
    identity->size = st.st_size;
    identity->modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  bytes->clear();
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = fs->Read(file.fd(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadResult::NotRead;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
    // It grew while being read.
    if (bytes->size() > kMaxFileBytes) return ReadResult::TooLarge;
  }
  return ReadResult::Read;
}

bool AppendFile(const wxString& path, const std::string& bytes) {
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  OpenFile file(fs, fs->Open(PathBytes(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.fd() < 0) return false;
  return Tollomar::WriteAll(fs, file.fd(), bytes.data(), bytes.size()) && fs->Fsync(file.fd()) == 0;
}

wxString Decode(const std::string& bytes) {
  if (bytes.empty()) return wxString();
  wxConvAuto conversion(wxFONTENCODING_ISO8859_1);
  return wxString(bytes.data(), conversion, bytes.size());
}

bool SplitLines(const wxString& text, std::vector<wxString>* lines) {
  const std::wstring chars = text.ToStdWstring();
  size_t start = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    const wchar_t c = chars[i];
    if (c != L'\n' && c != L'\r') continue;
    if (i - start > kMaxLineLength) return false;
    lines->push_back(wxString(chars.substr(start, i - start)));
    if (c == L'\r' && i + 1 < chars.size() && chars[i + 1] == L'\n') ++i;
    start = i + 1;
  }
  if (start < chars.size()) {
    if (chars.size() - start > kMaxLineLength) return false;
    lines->push_back(wxString(chars.substr(start)));
  }
  return true;
}

void TokenizeLine(const wxString& line, wxArrayString* entries) {
  if (line.empty()) return;
  const std::wstring text = line.ToStdWstring();
  size_t start = 0;
  bool inField = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'"') continue;
    if (!inField) {
      inField = true;
      continue;
    }
    inField = false;
    // A closing quote right before an opening one: the seam of two records.
    if (i + 1 < text.size() && text[i + 1] == L'"') {
      entries->Add(wxString(text.substr(start, i + 1 - start)));
      start = i + 1;
    }
  }
  entries->Add(wxString(text.substr(start)));
}

std::string FormatRecord(const Record& record) {
  wxString line;
  const wxString fields[] = {record.batchClass,
                             record.batchClass,
                             "{Dokument-ID}",
                             record.documentId,
                             "{Stapelerstellungszeit}",
                             record.batchTime,
                             "{Stapelerstellungsdatum}",
                             record.batchDate,
                             "{Stapelname}",
                             record.batchName,
                             "{Name der Bedienungsperson}",
                             record.operatorName,
                             "{Dokumentenklassenname}",
                             record.documentClass,
                             "{Stapelgroesse}",
                             wxString::Format("%d", record.batchSize),
                             record.path};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    if (i > 0) line += ',';
    Quote(&line, fields[i]);
  }
  line += '\n';
  const wxScopedCharBuffer utf8 = line.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

}  // namespace TextIndexFormat
