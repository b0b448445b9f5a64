#include "engines/Filestore/PendingDocument.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "util/AtomicFile.h"
#include "util/RecordField.h"

const char* const PendingDocument::kSuffix = ".pending";

namespace {

const char kMagic[] = "tollomar-pending 1";
// Larger records are no record of ours.
const std::streamsize kMaxRecordBytes = 256 * 1024;

using Tollomar::RecordField::Decode;
using Tollomar::RecordField::Encode;

using ostrelapi::core::CXMLPasswordCoder;

// The session values are stored as the configuration stores passwords:
// encrypted with the installation key.
bool Seal(CXMLPasswordCoder& coder, const wxString& clear, wxString* coded) {
  return coder.EncodePassword(clear, CXMLPasswordCoder::CODING_APPKEY, *coded);
}

bool Unseal(CXMLPasswordCoder& coder, const wxString& coded, wxString* clear) {
  *clear = coder.DecodePassword(coded, CXMLPasswordCoder::CODING_APPKEY);
  return coded.empty() || !clear->empty();
}

bool Number(const std::string& text, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  *value = n;
  return true;
}

}  // namespace

FileIdentity PendingDocument::SourceIdentity() const {
  FileIdentity file;
  file.exists = true;
  file.regular = true;
  file.device = device;
  file.inode = inode;
  file.size = size;
  file.modified = modified;
  file.changed = changed;
  return file;
}

void PendingDocument::SetSourceIdentity(const FileIdentity& file) {
  device = file.device;
  inode = file.inode;
  size = file.size;
  modified = file.modified;
  changed = file.changed;
}

wxString PendingDocument::WorkFileOf(const wxString& recordPath) {
  const wxString suffix(kSuffix);
  if (!recordPath.EndsWith(suffix) || recordPath.length() == suffix.length()) return wxString();
  return recordPath.Left(recordPath.length() - suffix.length());
}

bool PendingDocument::Save(const wxString& workFile) const {
  CXMLPasswordCoder coder;
  wxString salt, content;
  if (!Seal(coder, sessionSalt, &salt) || !Seal(coder, sessionContent, &content)) return false;
  std::ostringstream s;
  s << kMagic << "\n"
    << "source " << Encode(source) << "\n"
    << "device " << static_cast<unsigned long long>(device) << "\n"
    << "inode " << static_cast<unsigned long long>(inode) << "\n"
    << "size " << static_cast<long long>(size) << "\n"
    << "modified " << modified << "\n"
    << "changed " << changed << "\n"
    << "processid " << Encode(processId) << "\n"
    << "processmode " << processMode << "\n"
    << "sessionsalt " << Encode(salt) << "\n"
    << "sessioncontent " << Encode(content) << "\n"
    << "hashalgo " << Encode(hashAlgo) << "\n"
    << "hash " << Encode(hashHex) << "\n"
    << "started " << started << "\n"
    << "connector " << connectorType << "\n";
  const std::string text = s.str();
  Tollomar::AtomicFileOptions options;
  options.mode = 0600;
  options.exactMode = true;
  return Tollomar::AtomicFile::Write(RecordPath(workFile), text.data(), text.size(), options);
}

bool PendingDocument::Load(const wxString& recordPath) {
  const std::string path = PathBytes(recordPath);
  if (path.empty()) return false;
  std::ifstream in(path.c_str(), std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kMagic) return false;
  std::map<std::string, std::string> fields;
  std::streamsize read = static_cast<std::streamsize>(line.size());
  while (std::getline(in, line)) {
    read += static_cast<std::streamsize>(line.size()) + 1;
    if (read > kMaxRecordBytes) return false;
    const size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    fields[line.substr(0, space)] = line.substr(space + 1);
  }
  for (const char* key : {"source", "processid", "sessionsalt", "sessioncontent", "hashalgo", "hash"})
    if (fields.count(key) == 0) return false;
  long long device_ = 0, inode_ = 0, size_ = 0, modified_ = 0, changed_ = 0, mode = 0, started_ = 0,
            connector = 0;
  PendingDocument r;
  wxString salt, content;
  if (!Decode(fields["source"], &r.source) || r.source.empty() || !Number(fields["device"], &device_) ||
      !Number(fields["inode"], &inode_) || !Number(fields["size"], &size_) ||
      !Number(fields["modified"], &modified_) || !Decode(fields["processid"], &r.processId) ||
      !Number(fields["processmode"], &mode) || !Decode(fields["sessionsalt"], &salt) ||
      !Decode(fields["sessioncontent"], &content) || !Decode(fields["hashalgo"], &r.hashAlgo) ||
      !Decode(fields["hash"], &r.hashHex) || !Number(fields["started"], &started_) ||
      !Number(fields["connector"], &connector))
    return false;
  // Records of earlier versions lack the change time.
  if (fields.count("changed") != 0 && !Number(fields["changed"], &changed_)) return false;
  CXMLPasswordCoder coder;
  if (!Unseal(coder, salt, &r.sessionSalt) || !Unseal(coder, content, &r.sessionContent)) return false;
  r.device = static_cast<dev_t>(device_);
  r.inode = static_cast<ino_t>(inode_);
  r.size = static_cast<off_t>(size_);
  r.modified = modified_;
  r.changed = changed_;
  r.processMode = static_cast<int>(mode);
  r.started = started_;
  r.connectorType = static_cast<int>(connector);
  *this = r;
  return true;
}
