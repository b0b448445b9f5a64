// Turns the XML text of one document node of a Capture-XML index file (its
// own start and end tag included) into an index entry: DOCID, the class
// (DOCUMENTCLASSNAME, "unknown" when missing or empty) and the file name
// DOCID + ".pdf". Attributes are read from the node's own element, by
// name, with case.
//
// Holds nothing; reports nothing (no event, no log line). The caller checks
// that the file name is a plain name before using it in a path.
// Threads: the signer thread's own instance.
#ifndef TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXPARSER_H
#define TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXPARSER_H

#include <wx/string.h>

class CCaptureXmlIndexEntry;

class CCaptureXmlIndexParser {
 public:
  CCaptureXmlIndexParser() = default;
  ~CCaptureXmlIndexParser() = default;

  // A new entry (the caller's to delete), or null when the node yields no
  // document: empty text, no blank after the first "<", no or an empty
  // DOCID. Batch values stay empty and 0.
  CCaptureXmlIndexEntry* ParseEntry(wxString node);
};

#endif
