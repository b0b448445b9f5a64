// Reads one text-plus record: a string of fields, each the text between a
// double quote and the next one (no escape; the character right after a
// closing quote never opens a field). Of the 17 positions it takes 1
// batch class, 4 document id, 6 batch time, 8 batch date, 10 batch name,
// 12 operator, 14 document class, 16 batch size (read as strtol reads it,
// clamped to int) and 17 path; the labels between are not looked at.
//
// Holds nothing and reports nothing. Threads: each thread its own parser
// (any would do).
#ifndef TOL_ENGINES_KOFAX_CKOFAXINDEXPARSER_H
#define TOL_ENGINES_KOFAX_CKOFAXINDEXPARSER_H

#include <wx/string.h>

class CKofaxIndexEntry;

class CKofaxIndexParser {
 public:
  CKofaxIndexParser() = default;
  ~CKofaxIndexParser() = default;

  // A new entry (the caller's to delete), or null when the record has no
  // path, document id, batch class or document class.
  CKofaxIndexEntry* ParseEntry(wxString record);
};

#endif
