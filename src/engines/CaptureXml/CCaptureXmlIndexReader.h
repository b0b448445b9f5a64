// Reads one Capture-XML index file into a batch: the batch id at the
// batch path (the batch name, and with batch subfolders the subfolder
// prefix + id + suffix), one document per element at the document path,
// each made an entry by CCaptureXmlIndexParser and completed to its full
// path below the document input folder.
//
// Paths: slash paths of element names, compared with case and with their
// prefix as written ("kfx:DOCUMENT"); each step names a child of the
// element the step before named, from the root. The batch path may end in
// an attribute ("@ID"); without one the batch id is the element's own
// text, blanks around it trimmed. Any other "@" step matches nothing.
//
// Index files come from outside and are checked: the file is read only
// when it is a regular file (no link) of at most Limits::kMaxCaptureXmlIndexBytes, and its bytes
// go through the shared XmlStreamReader in one pass (linear time, memory
// a small multiple of the file, nesting at most Limits::kMaxCaptureXmlNesting, no
// declarations); a byte-order mark or the zero bytes of UTF-16 tell the
// encoding before the declaration does (capture products write UTF-16
// declared as UTF-8), and UTF-32 with its mark is read as well. The
// document must be one well-formed document: a second root or trailing
// content makes it invalid, never half-read. The batch path names at most
// one batch; the batch subfolder and every document file name must be
// plain names, and every document path must lie below the document input
// folder without a link; at most Limits::kMaxCaptureXmlDocuments documents, none named
// twice, each with a DOCID. A file that breaks any of these is invalid as
// a whole.
//
// Threads: one reader per signer thread; Read keeps nothing from one call
// to the next but Problem.
#ifndef TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXREADER_H
#define TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXREADER_H

#include <wx/string.h>

#include <cstddef>
#include <functional>
#include <string>

#include "engines/CaptureXml/CCaptureXmlIndexParser.h"
#include "util/FileIdentity.h"
#include "util/ServiceFiles.h"

class CCaptureXmlBatch;

class CCaptureXmlIndexReader {
 public:
  enum Result {
    // The batch holds at least one document.
    INDEX_VALID,
    // Nothing to process yet (unreadable, no element at the document path,
    // or the bytes end before the document does): the file is left for a
    // later pass.
    INDEX_EMPTY,
    // The file is refused as a whole.
    INDEX_INVALID,
    // The stop check ended the read; nothing was decided.
    INDEX_STOPPED,
    // A writer still holds the file (IndexFile): not read, left for a
    // later pass.
    INDEX_BEING_WRITTEN
  };

  struct Settings {
    wxString xpathBatch;
    wxString xpathDoc;
    wxString docInDir;
    bool docsInBatchSubdir = false;
    wxString subdirPrefix;
    wxString subdirSuffix;
  };

  explicit CCaptureXmlIndexReader(const Settings& settings) : m_settings(settings) {}

  // The bytes of the index file `name` of the folder `folderFd` and (when
  // `read` is given) what the file was when read (IndexFile::ReadAt).
  // INDEX_EMPTY when it cannot be read, INDEX_INVALID when it is no
  // regular file or too large, INDEX_BEING_WRITTEN while a writer holds
  // it.
  // `own`: the engine's set of the service's files, never read.
  static Result ReadBytesAt(int folderFd, const std::string& name, const Tollomar::ServiceFiles& own,
                            std::string* bytes, FileIdentity* read = nullptr);

  // Fills the (new, empty) batch from the index file's bytes: name,
  // subfolder, size (every element at the document path, counted up to
  // Limits::kMaxCaptureXmlDocuments + 1), documents. `stopped`, when given, is asked as the
  // bytes are read. On anything but INDEX_VALID the batch may hold some
  // documents and is to be dropped.
  Result Read(const std::string& bytes, CCaptureXmlBatch* batch, const std::function<bool()>& stopped = nullptr);

  // Why the last Read gave INDEX_INVALID or INDEX_EMPTY, for the log; no
  // content of the file.
  const std::string& Problem() const { return m_problem; }

 private:
  Settings m_settings;
  CCaptureXmlIndexParser m_parser;
  std::string m_problem;
};

#endif
