/*
 * Keeps two unsigned 32-bit numbers, a position and a content size, and moves them to and from a
 * small side file. The file has one of two layouts, "position|size" on one line or one number per
 * line, and loading must use the layout it was saved with. Both layouts end in assignFieldValue,
 * which alone decides whether a text is a valid number. A successful save or load remembers the
 * path and a failed one forgets it; deleteFile without an argument works on that remembered path.
 */
#include "remotesign/SignParams.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/AtomicFile.h"
#include "util/ExactInteger.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/RecordField.h"
#include "util/SmallFile.h"

log4cxx::LoggerPtr CSignParams::logger = Tollomar::GetClassLogger("CSignParams");

namespace {

// lstat does not follow a symbolic link, so a link whose target is gone still counts as existing
// and can be deleted.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The lines of a side file (a UTF-8 byte-order mark skipped): LF, CR LF
// or CR end a line; a last line without an end still counts; an end at
// the very end starts no further line.
std::vector<std::string> SideFileLines(const std::string& bytes) {
  std::string text;
  // With fewer than three bytes the comparison is unequal, so short and empty files start at 0.
  const size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (size_t i = start; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      // A CR before an LF is dropped because the LF is copied in the next round; any other CR
      // becomes an LF. "12\r\n34\r" turns into "12\n34\n" and gives the lines "12" and "34".
      text += bytes[i];
    } else if (i + 1 == bytes.size() || bytes[i + 1] != '\n') {
      text += '\n';
    }
  }
  std::vector<std::string> lines = Tollomar::RecordField::Fields(text, '\n');
  // Relies on Fields giving at least one piece even for empty text. Only one empty piece is
  // removed, so a blank line before the final line end survives.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

CSignParams::CSignParams() {
  TOL_TRACE_ENTER(logger, "CSignParams::ctor()");
  doInit();
}

CSignParams::CSignParams(unsigned int position, unsigned int contentSize) {
  TOL_TRACE_ENTER(logger, "CSignParams::ctor()");
  doInit();
  m_position = position;
  m_contentSize = contentSize;
}

CSignParams::CSignParams(CSignParams* source) {
  TOL_TRACE_ENTER(logger, "CSignParams::copy()");
  // Runs before the null test, so a null source leaves zeros. The file name is not copied:
  // deleteFile() on the copy does not touch the source's file.
  doInit();
  if (source == nullptr) return;
  m_position = source->m_position;
  m_contentSize = source->m_contentSize;
}

CSignParams::~CSignParams() { TOL_TRACE_ENTER(logger, "CSignParams::dtor()"); }

void CSignParams::doInit() {
  TOL_TRACE_ENTER(logger, "CSignParams::doInit()");
  m_position = 0;
  m_contentSize = 0;
  m_filename.clear();
}

wxString CSignParams::getFieldValue(int index) {
  TOL_TRACE_ENTER(logger, "CSignParams::getFieldValue()");
  // Index 0 is the position and 1 the content size; assignFieldValue uses the same numbering, and
  // the side file the same order.
  switch (index) {
    case 0:
      return wxString::Format("%u", m_position);
    case 1:
      return wxString::Format("%u", m_contentSize);
    default:
      LOG4CXX_ERROR(logger, "Invalid field index: " << index);
      return wxString();
  }
}

bool CSignParams::assignFieldValue(int index, wxString text) {
  TOL_TRACE_ENTER(logger, "CSignParams::assignFieldValue()");
  uint32_t* field = index == 0 ? &m_position : index == 1 ? &m_contentSize : nullptr;
  if (field == nullptr) {
    LOG4CXX_ERROR(logger, "Invalid field index: " << index);
    return false;
  }
  // A cut or partial number would place the signature wrongly.
  *field = 0;
  const wxScopedCharBuffer bytes = text.utf8_str();
  const Tollomar::IntegerReading reading =
      Tollomar::ReadLeadingInteger(std::string(bytes.data(), bytes.length()), 0, UINT32_MAX);
  // The field is already 0 here, so a refused text such as "12x" leaves 0 and not the earlier
  // number. The limits given to the reading keep the value within uint32_t, so the cast below
  // loses nothing.
  if (!reading.Whole()) return false;
  *field = static_cast<uint32_t>(reading.value);
  return true;
}

wxString CSignParams::buildData() {
  TOL_TRACE_ENTER(logger, "CSignParams::buildData()");
  // A position of 1200 and a size of 8192 give "1200|8192".
  return getFieldValue(0) + "|" + getFieldValue(1);
}

bool CSignParams::extractData(wxString text) {
  TOL_TRACE_ENTER(logger, "CSignParams::extractData()");
  if (text.empty()) return false;
  std::vector<std::string> pieces = Tollomar::RecordField::Fields(std::string(text.utf8_str()), '|');
  // Empty fields at the end count for nothing ("5||" is "5").
  while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  // Fields are stored as they are read, so a failure keeps the earlier ones: "1|2|3" sets both
  // numbers and then fails at index 2. "5" succeeds and leaves the content size as it was.
  for (size_t index = 0; index < pieces.size(); ++index) {
    if (!assignFieldValue(static_cast<int>(index), wxString::FromUTF8(pieces[index].c_str()))) {
      LOG4CXX_ERROR(logger, "Error on assingFieldValue at field index: " << index);
      return false;
    }
  }
  return true;
}

bool CSignParams::saveToFile(wxString path, bool oneLine) {
  TOL_TRACE_ENTER(logger, "CSignParams::saveToFile()");
  const wxString text = oneLine ? buildData() + "\n" : getFieldValue(0) + "\n" + getFieldValue(1) + "\n";
  const wxScopedCharBuffer bytes = text.utf8_str();
  Tollomar::AtomicFileOptions options;
  // The write does not ask to replace a file that is already at the path.
  options.replace = false;
  const Tollomar::FolderEntry target = Tollomar::FolderEntry::Of(path);
  if (!target.ok() ||
      !Tollomar::AtomicFile::WriteAt(target.folder(), target.name(), bytes.data(), bytes.length(), options)) {
    // Forgetting the name keeps a later deleteFile() from removing a file that this object did not
    // write.
    m_filename.clear();
    return false;
  }
  m_filename = path;
  return true;
}

bool CSignParams::loadFromFile(wxString path, bool oneLine) {
  TOL_TRACE_ENTER(logger, "CSignParams::loadFromFile()");
  std::string bytes;
  bool ok =
      Tollomar::ReadSmallFile(PathBytes(path), static_cast<size_t>(Tollomar::Limits::kMaxSignParamsBytes),
                              Tollomar::SmallFileOwner::Anyone, &bytes) == Tollomar::SmallFileResult::Read;
  if (ok) {
    const std::vector<std::string> lines = SideFileLines(bytes);
    if (oneLine) {
      // Lines after the first are ignored in this layout; an empty file becomes an empty text,
      // which extractData refuses.
      ok = extractData(lines.empty() ? wxString() : wxString::FromUTF8(lines[0].c_str()));
    } else {
      // The line number is the field index, so a third line fails the load, while a single line
      // sets just the position and succeeds.
      ok = !lines.empty();
      for (size_t i = 0; ok && i < lines.size(); ++i)
        ok = assignFieldValue(static_cast<int>(i), wxString::FromUTF8(lines[i].c_str()));
    }
  }
  // On failure the name is cleared, but numbers assigned before the bad field stay changed.
  if (ok)
    m_filename = path;
  else
    m_filename.clear();
  return ok;
}

bool CSignParams::deleteFile() { return deleteFile(m_filename); }

bool CSignParams::deleteFile(wxString path) {
  TOL_TRACE_ENTER(logger, "CSignParams::deleteFile()");
  // Without a remembered path there is nothing to delete, which counts as success. The same holds
  // for a file that no longer exists, so deleting twice is harmless.
  if (path.empty()) return true;
  const std::string bytes = PathBytes(path);
  if (!Exists(bytes)) return true;
  const Tollomar::FolderEntry at = Tollomar::FolderEntry::Of(bytes);
  // A file that vanishes between the check above and UnlinkAt ends in ENOENT, which counts as
  // deleted.
  return (at.ok() && Tollomar::CurrentFileSystem()->UnlinkAt(at.folder(), at.name()) == 0) || errno == ENOENT;
}

bool CSignParams::deleteParamFileExists(wxString document) {
  // The path is the document's own with the extension appended, so the side file goes and the
  // document stays. The remembered file name is neither used nor changed.
  const std::string bytes = PathBytes(document + getFileExtension());
  if (!Exists(bytes)) return true;
  const Tollomar::FolderEntry at = Tollomar::FolderEntry::Of(bytes);
  return (at.ok() && Tollomar::CurrentFileSystem()->UnlinkAt(at.folder(), at.name()) == 0) || errno == ENOENT;
}
