// Reads one Capture-XML index file into a batch: the batch id at the
// batch path (the batch name, and with batch subfolders the subfolder
// prefix + id + suffix), one document per node at the document path, each
// parsed by CCaptureXmlIndexParser and completed to its full path below
// the document input folder.
//
// Index files come from outside and are checked: the file is read only
// when it is a regular file (no link) of at most kMaxBytes whose elements
// nest no deeper than kMaxNesting (checked on the bytes before anything
// is built of them, so a deep file costs one pass); the batch
// subfolder and every document file name must be plain names, and every
// document path must lie below the document input folder without a link;
// at most kMaxDocuments documents, none named twice. A file that breaks
// any of these is invalid as a whole, as is one with a node the parser
// refuses.
//
// Threads: one reader per signer thread; Read keeps no state between
// calls.
#ifndef TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXREADER_H
#define TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXREADER_H

#include <wx/string.h>

#include <cstddef>

#include "engines/CaptureXml/CCaptureXmlIndexParser.h"
#include "util/FileIdentity.h"

class CCaptureXmlBatch;

class CCaptureXmlIndexReader {
 public:
  enum Result {
    // The batch holds at least one document.
    INDEX_VALID,
    // Nothing to process (unreadable, or no node at the document path):
    // the file is left for a later pass.
    INDEX_EMPTY,
    // The file is refused as a whole.
    INDEX_INVALID
  };

  static const size_t kMaxBytes = 64u * 1024 * 1024;
  static const int kMaxDocuments = 10000;
  // As for the gateways' replies; an index file needs seven.
  static const int kMaxNesting = 32;

  struct Settings {
    wxString xpathBatch;
    wxString xpathDoc;
    wxString docInDir;
    bool docsInBatchSubdir = false;
    wxString subdirPrefix;
    wxString subdirSuffix;
  };

  explicit CCaptureXmlIndexReader(const Settings& settings) : m_settings(settings) {}

  // The text of the index file: the bytes decoded by their byte-order mark
  // (UTF-8 without one), and (when `read` is given) what the file was when
  // read. INDEX_EMPTY when it cannot be read, INDEX_INVALID when it is no
  // regular file, too large or nested too deep.
  static Result ReadText(const wxString& path, wxString* text, FileIdentity* read = nullptr);
  // Decodes file bytes as ReadText does.
  static wxString Decode(const char* bytes, size_t length);

  // Fills the (new, empty) batch from the index text: name, subfolder,
  // size, documents. On INDEX_INVALID the batch may hold some documents.
  Result Read(const wxString& text, CCaptureXmlBatch* batch);

 private:
  Settings m_settings;
  CCaptureXmlIndexParser m_parser;
};

#endif
