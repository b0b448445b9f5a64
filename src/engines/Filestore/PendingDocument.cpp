/*
 * Turns the state of a waiting signature into a text record and back. Save seals the two session
 * values, builds the lines and hands the finished text to AtomicFile in one piece. Load takes the
 * opposite path: it reads the file within a size limit, checks the first line, gathers the others
 * by key, then decodes, parses and unseals them. The source's identity passes through FileIdentity
 * in both directions, and Load also accepts an older layout with one line for each of its numbers.
 */
#include "engines/Filestore/PendingDocument.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "util/AtomicFile.h"
#include "util/ExactInteger.h"
#include "util/Limits.h"
#include "util/RecordField.h"
#include "util/SmallFile.h"

const char* const PendingDocument::kSuffix = ".pending";

namespace {

// Load compares the whole first line with this text, so changing it makes every record already on
// disk unreadable.
const char kMagic[] = "tollomar-pending 1";

using Tollomar::RecordField::Decode;
using Tollomar::RecordField::Encode;

using ostrelapi::core::CXMLPasswordCoder;

// The session values are stored as the configuration stores passwords:
// encrypted with the installation key.
bool Seal(CXMLPasswordCoder& coder, const wxString& clear, wxString* coded) {
  return coder.EncodePassword(clear, CXMLPasswordCoder::CODING_APPKEY, *coded);
}

// The decoder's only answer is the text, so an empty result counts as a failure unless the coded
// value was empty too.
bool Unseal(CXMLPasswordCoder& coder, const wxString& coded, wxString* clear) {
  *clear = coder.DecodePassword(coded, CXMLPasswordCoder::CODING_APPKEY);
  return coded.empty() || !clear->empty();
}

}  // namespace

// The two flags are not fields of the record but set here, so the result claims an existing
// regular file whatever SetSourceIdentity was given. Record only the identity of a regular file.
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
  // "a.pdf.pending" gives "a.pdf"; a bare ".pending" has no work file in front of the suffix and
  // gives the empty string.
  if (!recordPath.EndsWith(suffix) || recordPath.length() == suffix.length()) return wxString();
  return recordPath.Left(recordPath.length() - suffix.length());
}

bool PendingDocument::Save(Tollomar::WriteFolder folder, const Tollomar::EntryName& name) const {
  CXMLPasswordCoder coder;
  wxString salt, content;
  // Sealing comes before anything is written, so a failure here leaves the folder untouched.
  if (!Seal(coder, sessionSalt, &salt) || !Seal(coder, sessionContent, &content)) return false;
  std::ostringstream s;
  // Load finds the lines by key, so their order after the first is free, but a key renamed here
  // must be renamed there as well, and records already stored would then no longer load.
  s << kMagic << "\n"
    << "source " << Encode(source) << "\n"
    << "identity " << SourceIdentity().ToRecord() << "\n"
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
  // The name is checked first, so WriteAt is not called with one that is not ok.
  return name.ok() && Tollomar::AtomicFile::WriteAt(folder, name, text.data(), text.size(), options);
}

bool PendingDocument::Load(const wxString& recordPath) {
  const std::string path = PathBytes(recordPath);
  if (path.empty()) return false;
  std::string text;
  if (Tollomar::ReadSmallFile(path, Tollomar::Limits::kMaxPendingRecordBytes,
                              Tollomar::SmallFileOwner::Anyone, &text) != Tollomar::SmallFileResult::Read)
    return false;
  // Lines as getline gives them: a last line without its end counts.
  std::vector<std::string> lines = Tollomar::RecordField::Fields(text, '\n');
  // A text ending in a line break splits into one empty piece too many. Left in, it would fail the
  // two-field check below and refuse every record that Save writes.
  if (!text.empty() && text.back() == '\n') lines.pop_back();
  if (lines.empty() || lines[0] != kMagic) return false;
  std::map<std::string, std::string> fields;
  for (size_t i = 1; i < lines.size(); ++i) {
    // The value is the rest of the line: records of earlier versions hold
    // unencoded blanks there.
    const std::vector<std::string> field = Tollomar::RecordField::Fields(lines[i], ' ', 2);
    if (field.size() != 2) return false;
    // A key that occurs twice keeps its last value, and a key that is not asked for below is
    // ignored.
    fields[field[0]] = field[1];
  }
  // Looking up a missing key with [] further down would quietly yield an empty string, so the text
  // fields must be shown to be present first. Numeric fields are left to ParseExactInt64.
  for (const char* key : {"source", "processid", "sessionsalt", "sessioncontent", "hashalgo", "hash"})
    if (fields.count(key) == 0) return false;
  long long device_ = 0, inode_ = 0, size_ = 0, modified_ = 0, changed_ = 0, mode = 0, started_ = 0,
            connector = 0;
  // Everything is gathered in this local object and copied over at the very end, so a Load that
  // fails leaves the caller's object as it was.
  PendingDocument r;
  wxString salt, content;
  FileIdentity file;
  // When the identity line is present it decides alone, and separate number lines beside it are
  // not read.
  if (fields.count("identity") != 0) {
    if (!FileIdentity::FromRecord(fields["identity"], &file) || !file.regular) return false;
  } else {
    // Records of earlier versions: a line for each number, the change
    // time only in later ones.
    if (!Tollomar::ParseExactInt64(fields["device"], &device_) ||
        !Tollomar::ParseExactInt64(fields["inode"], &inode_) || !Tollomar::ParseExactInt64(fields["size"], &size_) ||
        !Tollomar::ParseExactInt64(fields["modified"], &modified_) ||
        (fields.count("changed") != 0 && !Tollomar::ParseExactInt64(fields["changed"], &changed_)))
      return false;
    file.exists = file.regular = true;
    file.device = static_cast<dev_t>(device_);
    file.inode = static_cast<ino_t>(inode_);
    file.size = static_cast<off_t>(size_);
    file.modified = modified_;
    file.changed = changed_;
  }
  // The source is tested for emptiness only after its Decode has filled it. It is the one text
  // field that may not be empty at this point.
  if (!Decode(fields["source"], &r.source) || r.source.empty() || !Decode(fields["processid"], &r.processId) ||
      !Tollomar::ParseExactInt64(fields["processmode"], &mode) || !Decode(fields["sessionsalt"], &salt) ||
      !Decode(fields["sessioncontent"], &content) || !Decode(fields["hashalgo"], &r.hashAlgo) ||
      !Decode(fields["hash"], &r.hashHex) || !Tollomar::ParseExactInt64(fields["started"], &started_) ||
      !Tollomar::ParseExactInt64(fields["connector"], &connector))
    return false;
  CXMLPasswordCoder coder;
  // Save seals and then encodes, so the order here is reversed: the values decoded above are
  // unsealed last.
  if (!Unseal(coder, salt, &r.sessionSalt) || !Unseal(coder, content, &r.sessionContent)) return false;
  r.SetSourceIdentity(file);
  r.processMode = static_cast<int>(mode);
  r.started = started_;
  r.connectorType = static_cast<int>(connector);
  *this = r;
  return true;
}
