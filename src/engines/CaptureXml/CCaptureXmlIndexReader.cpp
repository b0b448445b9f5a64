#include "engines/CaptureXml/CCaptureXmlIndexReader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/convauto.h>

#include <memory>
#include <set>
#include <string>

#include "config/entities/CXpathDescriptor.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/CaptureXml/CCaptureXmlBatch.h"
#include "engines/CaptureXml/CCaptureXmlIndexEntry.h"
#include "util/CXmlHelper.h"
#include "util/XmlNesting.h"

CCaptureXmlIndexReader::Result CCaptureXmlIndexReader::ReadText(const wxString& path, wxString* text,
                                                                 FileIdentity* read) {
  text->clear();
  // Not through a link, and never a FIFO that would block the worker.
  const int fd = open(PathBytes(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? INDEX_INVALID : INDEX_EMPTY;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return INDEX_EMPTY;
  }
  if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > kMaxBytes) {
    close(fd);
    return INDEX_INVALID;
  }
  if (read != nullptr) *read = FileIdentity::FromStat(st);
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return INDEX_EMPTY;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // Grown since the size was taken: it is still being written.
    if (bytes.size() > kMaxBytes) {
      close(fd);
      return INDEX_INVALID;
    }
  }
  close(fd);
  if (!Tollomar::XmlWithinNesting(bytes, kMaxNesting)) return INDEX_INVALID;
  *text = Decode(bytes.data(), bytes.size());
  return INDEX_VALID;
}

wxString CCaptureXmlIndexReader::Decode(const char* bytes, size_t length) {
  if (length == 0) return wxString();
  // A byte-order mark decides; UTF-8 otherwise (Latin-1 when the bytes are
  // no UTF-8).
  wxConvAuto automatic;
  return wxString(bytes, automatic, length);
}

CCaptureXmlIndexReader::Result CCaptureXmlIndexReader::Read(const wxString& text, CCaptureXmlBatch* batch) {
  CXmlHelper xml(text);
  CXpathDescriptor batchPath(m_settings.xpathBatch);
  CXpathDescriptor documentPath(m_settings.xpathDoc);

  wxString subdir;
  // A match, not FindXPath: that one also answers 0 when only the batch
  // element is missing.
  if (xml.GetXPathCount(batchPath) > 0) {
    const wxString id = xml.GetXPathValue(batchPath, 0, false);
    batch->SetBatchName(id);
    if (m_settings.docsInBatchSubdir) subdir = m_settings.subdirPrefix + id + m_settings.subdirSuffix;
    batch->SetBatchSubdir(subdir);
    // The subfolder is one folder below the input folder: "a/../b" or
    // ".." would lead elsewhere.
    if (!subdir.empty() && !IsPlainFileName(subdir)) return INDEX_INVALID;
  }

  wxArrayString nodes;
  const int count = xml.GetXPathValues(documentPath, true, static_cast<size_t>(kMaxDocuments), &nodes);
  batch->SetBatchSize(count);
  if (count <= 0) return INDEX_EMPTY;
  if (count > kMaxDocuments) return INDEX_INVALID;

  const wxString folder = subdir.empty() ? m_settings.docInDir : m_settings.docInDir + "/" + subdir;
  std::set<wxString> seen;
  for (const wxString& node : nodes) {
    std::unique_ptr<CCaptureXmlIndexEntry> entry(m_parser.ParseEntry(node));
    if (!entry) return INDEX_INVALID;
    // DOCID + ".pdf" names a file in the folder, nothing else.
    const wxString name = entry->GetPath();
    if (!IsPlainFileName(name)) return INDEX_INVALID;
    const wxString path = folder + "/" + name;
    if (!CaptureFiles::LiesBelow(m_settings.docInDir, path)) return INDEX_INVALID;
    if (!seen.insert(path).second) return INDEX_INVALID;
    entry->SetPath(path);
    batch->AddDocument(entry.get());
  }
  return batch->GetDocumentCount() > 0 ? INDEX_VALID : INDEX_EMPTY;
}
