// Turns the attributes of one document element of a Capture-XML index file
// into an index entry: DOCID, the class (DOCUMENTCLASSNAME, "unknown" when
// missing or empty) and the file name DOCID + ".pdf". Attributes are found
// by name, with case.
//
// Holds nothing; reports nothing (no event, no log line). The caller checks
// that the file name is a plain name before using it in a path.
// Threads: the caller's own instance.
#ifndef TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXPARSER_H
#define TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXPARSER_H

#include <wx/string.h>

class CCaptureXmlIndexEntry;

class CCaptureXmlIndexParser {
 public:
  CCaptureXmlIndexParser() = default;
  ~CCaptureXmlIndexParser() = default;

  // A new entry (the caller's to delete) from the element's attributes as
  // XmlStreamReader hands them over (UTF-8 name, value, ..., null), or
  // null when the element yields no document: no or an empty DOCID. Batch
  // values stay empty and 0.
  CCaptureXmlIndexEntry* ParseEntry(const char** attributes);
  // The same from the XML text of one element (its own start and end tag
  // included), read as a document of its own; null as above, and when the
  // text is no well-formed element.
  CCaptureXmlIndexEntry* ParseEntry(const wxString& node);
};

#endif
