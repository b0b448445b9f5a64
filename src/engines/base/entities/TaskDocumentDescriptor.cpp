/*
 * Turns a document path into its parts, its file type and the matching paths in the destination,
 * error and backup folders, by text operations alone. The public entry stores the path, drops what
 * belonged to the previous document, splits the path and then classifies it; the classification
 * reads the name and extension the split has just set. The part below the source folder is checked
 * before it is joined to the other folders, and the result in m_pathRefused also governs the
 * signature-file name.
 */
#include "engines/base/entities/TaskDocumentDescriptor.h"

#include "logging/LogText.h"
#include "util/Logging.h"

log4cxx::LoggerPtr TaskDocumentDescriptor::logger = Tollomar::GetClassLogger("TaskDocumentDescriptor");

namespace {

// The part of a path that is appended to an engine folder may not climb out
// of it nor carry characters that no file name of ours should hold.
bool IsSafeRelativePart(const wxString& part) {
  size_t componentStart = 0;
  // The loop runs one step past the end so that the last component is checked like the others: in
  // "a/.." the component starts at 2 and ends at i = 4, length 2, and is refused. "..a" has length
  // 3 and passes.
  for (size_t i = 0; i <= part.length(); ++i) {
    if (i == part.length() || part[i] == '/') {
      if (i - componentStart == 2 && part[componentStart] == '.' && part[componentStart + 1] == '.')
        return false;
      componentStart = i + 1;
      continue;
    }
    const unsigned long c = part[i].GetValue();
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) return false;
  }
  return true;
}

}  // namespace

TaskDocumentDescriptor::TaskDocumentDescriptor()
    : m_detachedSigfileExt("p7s"),
      m_envelopedSigfileExt("p7m"),
      m_timestampExt("tsr"),
      m_digestSigfileExt("sig") {
  LOG4CXX_DEBUG(logger, "entering TaskDocumentDescriptor::ctor()");
}

TaskDocumentDescriptor::TaskDocumentDescriptor(const TaskDocumentDescriptor* source) {
  if (source == nullptr) return;
  m_sourcefile = source->m_sourcefile;
  m_documentdir = source->m_documentdir;
  m_pathoffset = source->m_pathoffset;
  m_filename = source->m_filename;
  m_extension = source->m_extension;
  m_detachedSigfileExt = source->m_detachedSigfileExt;
  m_envelopedSigfileExt = source->m_envelopedSigfileExt;
  m_timestampExt = source->m_timestampExt;
  m_digestSigfileExt = source->m_digestSigfileExt;
  m_destfile = source->m_destfile;
  m_backupfile = source->m_backupfile;
  m_errorfile = source->m_errorfile;
  m_sourcedir = source->m_sourcedir;
  m_destdir = source->m_destdir;
  m_backupdir = source->m_backupdir;
  m_errordir = source->m_errordir;
  m_originfile = source->m_originfile;
  m_content = source->m_content;
  m_convertedFile = source->m_convertedFile;
  m_filetype = source->m_filetype;
  m_pathRefused = source->m_pathRefused;
}

TaskDocumentDescriptor::~TaskDocumentDescriptor() = default;

void TaskDocumentDescriptor::processFilename(wxString path) {
  m_sourcefile = path;
  // Held content and work file belong to the previous path; kept, they would pair the old
  // document's bytes with the new name.
  m_content = Tollomar::HeldFile();
  m_convertedFile.clear();
  processFilename();
  determineFiletype();
}

void TaskDocumentDescriptor::processFilename() {
  const int slash = m_sourcefile.Find('/', true);
  if (slash == wxNOT_FOUND) {
    m_filename = m_sourcefile;
    m_documentdir.clear();
  } else {
    m_filename = m_sourcefile.Mid(static_cast<size_t>(slash) + 1);
    m_documentdir = m_sourcefile.Left(static_cast<size_t>(slash));
  }

  // A leading dot marks a hidden name, not an extension.
  const int dot = m_filename.Find('.', true);
  // The last dot counts: "a.tar.gz" gives "gz", ".profile" gives none, and "name." gives an empty
  // extension as well.
  if (dot == wxNOT_FOUND || dot == 0)
    m_extension.clear();
  else
    m_extension = m_filename.Mid(static_cast<size_t>(dot) + 1);

  // Only the source folder's length counts: callers give paths below it.
  // A folder longer than the path's folder part leaves no offset.
  const long offsetLength = static_cast<long>(m_sourcefile.length()) -
                            static_cast<long>(m_sourcedir.length()) - static_cast<long>(m_filename.length());
  // With source folder "/in" and path "/in/sub/a.pdf" the length is 13 - 3 - 5 = 5 and the offset
  // "/sub/", so destination "/out" gives "/out/sub/a.pdf". With "/in/" the offset is "sub/", which
  // is why the other folders must then end in a slash too. The lengths are signed because an
  // unsigned difference would wrap to a huge value for a long source folder.
  if (offsetLength > 0)
    m_pathoffset = m_sourcefile.Mid(m_sourcedir.length(), static_cast<size_t>(offsetLength));
  else
    m_pathoffset.clear();

  const wxString relative = m_pathoffset + m_filename;
  m_pathRefused = !IsSafeRelativePart(relative);
  if (m_pathRefused) {
    LOG4CXX_WARN(logger, "refusing document path with \"..\" or control characters: "
                             << Tollomar::ToLog(Tollomar::Logging::EscapeControls(m_sourcefile)));
    // The record may still hold paths derived from an earlier document, so they are emptied and
    // not just left unset.
    m_destfile.clear();
    m_errorfile.clear();
    m_backupfile.clear();
    return;
  }
  m_destfile = m_destdir + relative;
  m_errorfile = m_errordir + relative;
  m_backupfile = m_backupdir + relative;
}

void TaskDocumentDescriptor::determineFiletype() {
  m_filetype = FILETYPE_OTHER;
  // Tested before the table, so a file named ".pdf" is a dot file and not a PDF.
  if (!m_filename.empty() && m_filename[0] == '.') {
    m_filetype = FILETYPE_DOTFILE;
    return;
  }
  static const struct {
    const char* extension;
    int type;
  } kTypes[] = {{"PDF", FILETYPE_PDF},    {"TIF", FILETYPE_IMAGE},    {"TIFF", FILETYPE_IMAGE},
                {"JPG", FILETYPE_IMAGE},  {"JPEG", FILETYPE_IMAGE},   {"XML", FILETYPE_XML},
                {"DIG", FILETYPE_DIGEST}, {"DIGEST", FILETYPE_DIGEST}};
  for (const auto& t : kTypes) {
    if (m_extension.CmpNoCase(t.extension) == 0) {
      m_filetype = t.type;
      return;
    }
  }
}

wxString TaskDocumentDescriptor::getSignatureFileExt(bool timestamped, bool enveloped, bool digest) const {
  if (timestamped) return m_timestampExt;
  if (enveloped) return m_envelopedSigfileExt;
  if (digest) return m_digestSigfileExt;
  return m_detachedSigfileExt;
}

// The document's own extension stays: "a.pdf" with "p7s" gives "a.pdf.p7s". The refusal is tested
// here because m_filename is filled even for a refused path.
wxString TaskDocumentDescriptor::composeSignatureFilename(const wxString& ext) const {
  if (m_pathRefused) return wxString();
  return wxString::Format("%s.%s", m_filename, ext);
}
