#include "engines/CaptureXml/CCaptureXmlIndexReader.h"

#include <memory>
#include <set>
#include <string>

#include "config/entities/CXpathDescriptor.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Capture/IndexFile.h"
#include "engines/CaptureXml/CCaptureXmlBatch.h"
#include "engines/CaptureXml/CCaptureXmlIndexEntry.h"
#include "util/CXmlHelper.h"
#include "util/XmlNesting.h"

CCaptureXmlIndexReader::Result CCaptureXmlIndexReader::ReadText(const wxString& path, wxString* text,
                                                                 FileIdentity* read) {
  text->clear();
  std::string bytes;
  switch (IndexFile::ReadBytes(path, kMaxBytes, &bytes, read)) {
    case IndexFile::ReadResult::Read:
      break;
    case IndexFile::ReadResult::Unreadable:
      return INDEX_EMPTY;
    case IndexFile::ReadResult::NotRegular:
    case IndexFile::ReadResult::TooLarge:
      return INDEX_INVALID;
  }
  if (!Tollomar::XmlWithinNesting(bytes, kMaxNesting)) return INDEX_INVALID;
  *text = Decode(bytes.data(), bytes.size());
  return INDEX_VALID;
}

wxString CCaptureXmlIndexReader::Decode(const char* bytes, size_t length) {
  return IndexFile::Decode(std::string(bytes, length), IndexFile::Decoding::Marked);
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
