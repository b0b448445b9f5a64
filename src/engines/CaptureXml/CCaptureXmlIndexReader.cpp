/*
 * Turns the bytes of a Capture-XML index into a batch, first following the XML and then checking
 * what it named. Read hands the bytes to the stream reader, whose events drive IndexHandler; its
 * two IndexPath objects track the open elements and pick out the batch id and the documents. Only
 * when the whole document was read does Read build the subfolder, complete the entry paths and
 * copy the entries into the batch. A refusal in either half leaves its reason in Problem.
 */
#include "engines/CaptureXml/CCaptureXmlIndexReader.h"

#include <memory>
#include <set>
#include <vector>

#include "config/entities/CXpathDescriptor.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Capture/IndexFile.h"
#include "engines/CaptureXml/CCaptureXmlBatch.h"
#include "engines/CaptureXml/CCaptureXmlIndexEntry.h"
#include "util/Limits.h"
#include "util/XmlStreamReader.h"

namespace {

// A slash path as the index handler follows it: element steps, and the
// attribute the last one carries (empty for none).
struct IndexPath {
  std::vector<std::string> steps;
  std::string attribute;
  // Leading open elements that follow the steps.
  int matched = 0;

  // With attributes allowed, Batch/@ID gives the one step Batch and the attribute ID; with
  // attributes not allowed the same path matches nothing.
  IndexPath(const wxString& text, bool attributeAllowed) {
    CXpathDescriptor path(text);
    for (int i = 0; i < path.getDepth(); ++i) {
      const wxString step = path.getPathpartAt(i);
      if (step[0] != '@') {
        steps.push_back(std::string(step.utf8_str()));
      } else if (attributeAllowed && i == path.getDepth() - 1 && step.length() > 1) {
        attribute = std::string(step.Mid(1).utf8_str());
      } else {
        // Elements open at depth 1 or more, which is above a step count of 0, so Open turns down
        // each of them.
        steps.clear();  // matches nothing
        return;
      }
    }
  }

  // The element `name` opens at `depth` (the root at 1): true when it is
  // the path's last element.
  bool Open(int depth, const char* name) {
    // The parent must have matched first. For the path A/B, a B at depth 2 needs matched to be 1;
    // below a root X it is still 0, and the B is passed over.
    if (matched != depth - 1 || depth > static_cast<int>(steps.size()) || steps[depth - 1] != name) return false;
    matched = depth;
    return depth == static_cast<int>(steps.size());
  }
  void Close(int depth) {
    // Steps back to the parent only when the deepest matched element closes. After a B of A/B
    // ends, matched is 1 again and the next B can match.
    if (matched == depth) matched = depth - 1;
  }
};

wxString Trimmed(const std::string& utf8) {
  wxString text = wxString::FromUTF8(utf8.data(), utf8.size());
  text.Trim(true).Trim(false);
  return text;
}

// Follows both paths through the reader's events.
class IndexHandler : public Tollomar::XmlStreamHandler {
 public:
  // Only the batch path may end in an attribute; a document path that does so matches nothing.
  IndexHandler(const CCaptureXmlIndexReader::Settings& settings, CCaptureXmlIndexParser& parser)
      : m_batchPath(settings.xpathBatch, true), m_documentPath(settings.xpathDoc, false), m_parser(parser) {}

  bool StartElement(const char* name, const char** attributes) override {
    ++m_depth;
    if (m_batchPath.Open(m_depth, name)) {
      if (++m_batchMatches > 1) return Refuse("the batch path names more than one batch");
      if (!m_batchPath.attribute.empty()) {
        const char* value = Tollomar::XmlAttribute(attributes, m_batchPath.attribute.c_str());
        // Without the attribute the element names no batch.
        if (value == nullptr) {
          // The count is given back, so a later element that has the attribute can still be the
          // batch.
          --m_batchMatches;
        } else {
          m_batchId = wxString::FromUTF8(value);
          m_hasBatchId = true;
        }
      } else {
        // Without an attribute the id is the element's text, which is complete only at the end
        // tag; EndElement takes it at this depth.
        m_textDepth = m_depth;
      }
    }
    // Not an alternative to the test above: when both paths name the same element, it gives the
    // batch id and a document.
    if (m_documentPath.Open(m_depth, name)) {
      if (++m_documents > Tollomar::Limits::kMaxCaptureXmlDocuments) return Refuse("too many documents");
      std::unique_ptr<CCaptureXmlIndexEntry> entry(m_parser.ParseEntry(attributes));
      if (!entry) return Refuse("a document element without DOCID");
      m_entries.push_back(std::move(entry));
    }
    return true;
  }

  bool EndElement() override {
    // Compared before the depth falls, so the end of a child, one level deeper, does not end the
    // collecting. An element of blanks gives an empty id that still counts as given.
    if (m_textDepth == m_depth) {
      m_textDepth = 0;
      m_batchId = Trimmed(m_text);
      m_hasBatchId = true;
      m_text.clear();
    }
    m_batchPath.Close(m_depth);
    m_documentPath.Close(m_depth);
    --m_depth;
    return true;
  }

  bool Text(const char* text, size_t length) override {
    // Only the batch element's own text, not that of its children.
    if (m_textDepth != 0 && m_textDepth == m_depth) m_text.append(text, length);
    return true;
  }

  const std::string& Problem() const { return m_problem; }
  int Documents() const { return m_documents; }
  bool HasBatchId() const { return m_hasBatchId; }
  const wxString& BatchId() const { return m_batchId; }
  std::vector<std::unique_ptr<CCaptureXmlIndexEntry>>& Entries() { return m_entries; }

 private:
  // The false goes back to the reader and ends the read; Read then fetches the reason kept here.
  bool Refuse(const char* why) {
    m_problem = why;
    return false;
  }

  IndexPath m_batchPath;
  IndexPath m_documentPath;
  // Borrowed from the index reader, which outlives the handler that Read makes for one call.
  CCaptureXmlIndexParser& m_parser;
  int m_depth = 0;
  int m_batchMatches = 0;
  bool m_hasBatchId = false;
  wxString m_batchId;
  // The batch element whose text is collected (0: none).
  int m_textDepth = 0;
  std::string m_text;
  int m_documents = 0;
  std::vector<std::unique_ptr<CCaptureXmlIndexEntry>> m_entries;
  std::string m_problem;
};

bool StartsWith(const std::string& bytes, const char* prefix, size_t length) {
  // The length is passed because the marks hold zero bytes: as a C string, FF FE 00 00 would end
  // after two bytes and also match UTF-16 files.
  return bytes.size() >= length && bytes.compare(0, length, prefix, length) == 0;
}

}  // namespace

namespace {

CCaptureXmlIndexReader::Result ResultOf(IndexFile::ReadResult read, std::string* bytes) {
  switch (read) {
    case IndexFile::ReadResult::Read:
      return CCaptureXmlIndexReader::INDEX_VALID;
    case IndexFile::ReadResult::Unreadable:
      return CCaptureXmlIndexReader::INDEX_EMPTY;
    case IndexFile::ReadResult::BeingWritten:
      return CCaptureXmlIndexReader::INDEX_BEING_WRITTEN;
    case IndexFile::ReadResult::NotRegular:
    case IndexFile::ReadResult::TooLarge:
      break;
  }
  // Reached only by the two refusals, so that no bytes of a refused file are handed on.
  bytes->clear();
  return CCaptureXmlIndexReader::INDEX_INVALID;
}

}  // namespace

CCaptureXmlIndexReader::Result CCaptureXmlIndexReader::ReadBytesAt(int folderFd, const std::string& name,
                                                                   const Tollomar::ServiceFiles& own,
                                                                   std::string* bytes, FileIdentity* read) {
  return ResultOf(
      IndexFile::ReadAt(folderFd, name, own, Tollomar::Limits::kMaxCaptureXmlIndexBytes, bytes, read), bytes);
}

CCaptureXmlIndexReader::Result CCaptureXmlIndexReader::Read(const std::string& bytes, CCaptureXmlBatch* batch,
                                                            const std::function<bool()>& stopped) {
  // A reason left by the file before must not be reported for this one.
  m_problem.clear();
  // expat has no UTF-32: such a file is read as UTF-8, marked so.
  std::string converted;
  if (StartsWith(bytes, "\xFF\xFE\x00\x00", 4) || StartsWith(bytes, "\x00\x00\xFE\xFF", 4)) {
    const wxString text = IndexFile::Decode(bytes, IndexFile::Decoding::Marked);
    converted = "\xEF\xBB\xBF" + std::string(text.utf8_str());
  }
  Tollomar::XmlStreamReader::Limits limits;
  limits.maxDepth = Tollomar::Limits::kMaxCaptureXmlNesting;
  limits.bytesTellEncoding = true;
  Tollomar::XmlStreamReader reader(limits);
  IndexHandler handler(m_settings, m_parser);
  // A converted text holds at least its three mark bytes, so an empty one means that the bytes are
  // read as they came.
  const Tollomar::XmlStreamReader::Outcome outcome =
      reader.Read(converted.empty() ? bytes : converted, &handler, stopped);
  // Set before the outcome is judged, so the batch carries the count even when the read failed.
  batch->SetBatchSize(handler.Documents());
  switch (outcome) {
    case Tollomar::XmlStreamReader::READ:
      break;
    case Tollomar::XmlStreamReader::CANCELLED:
      return INDEX_STOPPED;
    case Tollomar::XmlStreamReader::INCOMPLETE:
      // Perhaps still being written: looked at again once it changes.
      m_problem = reader.Problem();
      return INDEX_EMPTY;
    case Tollomar::XmlStreamReader::REFUSED:
      // The handler ended this read, so it knows the reason; for the other failures the stream
      // reader does.
      m_problem = handler.Problem();
      return INDEX_INVALID;
    default:
      m_problem = reader.Problem();
      return INDEX_INVALID;
  }

  wxString subdir;
  if (handler.HasBatchId()) {
    const wxString& id = handler.BatchId();
    batch->SetBatchName(id);
    // Prefix B_, id 12 and suffix _in give B_12_in. Without a batch id the subfolder stays empty
    // and the documents are expected in the input folder itself.
    if (m_settings.docsInBatchSubdir) subdir = m_settings.subdirPrefix + id + m_settings.subdirSuffix;
    batch->SetBatchSubdir(subdir);
    // The subfolder is one folder below the input folder: "a/../b" or
    // ".." would lead elsewhere.
    if (!subdir.empty() && !IsPlainFileName(subdir)) {
      m_problem = "the batch subfolder is no plain name";
      return INDEX_INVALID;
    }
  }
  // Comes after the subfolder check, so an index with a bad subfolder name is invalid even when it
  // names no document.
  if (handler.Documents() == 0) {
    m_problem = "no element at the document path";
    return INDEX_EMPTY;
  }

  // With input folder /in, subfolder B7 and DOCID 12 the document is /in/B7/12.pdf.
  const wxString folder = subdir.empty() ? m_settings.docInDir : m_settings.docInDir + "/" + subdir;
  std::set<wxString> seen;
  for (const auto& entry : handler.Entries()) {
    // DOCID + ".pdf" names a file in the folder, nothing else.
    const wxString name = entry->GetPath();
    const wxString path = folder + "/" + name;
    if (!IsPlainFileName(name) || !CaptureFiles::LiesBelow(m_settings.docInDir, path)) {
      m_problem = "a document that does not lie in the document input folder";
      return INDEX_INVALID;
    }
    // The insert reports false for a path already in the set: DOCID 12 given twice refuses the
    // whole file, while 12a and 12A are two documents.
    if (!seen.insert(path).second) {
      m_problem = "a document named twice";
      return INDEX_INVALID;
    }
    // Completed before AddDocument, which copies the entry; a path set later would not reach the
    // batch.
    entry->SetPath(path);
    batch->AddDocument(entry.get());
  }
  return INDEX_VALID;
}
