// The record of a hot-folder attempt that sets the earlier files at its
// document's places aside (EarlierFiles): written before the first of
// them is renamed and removed once the attempt has settled them (dropped
// behind its new result, or put back). A record found at Start names an
// attempt that a kill interrupted (FilestoreEngine::PutBackEarlierFiles).
//
// One file per attempt, "<16 hex digits>.earlier" in a folder of the
// service home's state folder, written 0600 through AtomicFile. Lines:
// "tollomar-earlier 2"; "source <path> <file>"; one "final <place>" per
// final place; one "entry <place> <dated name> <file>" per earlier file.
// Paths are RecordField words, so any file name comes back byte for byte;
// a file is its identity in the one form (FileIdentity::ToRecord).
// Records of earlier versions, with device and inode as two words for a
// file, still load. Plain value; one thread.
#ifndef TOL_ENGINES_FILESTORE_EARLIERRECORD_H
#define TOL_ENGINES_FILESTORE_EARLIERRECORD_H

#include <wx/string.h>

#include <vector>

#include "util/EarlierFiles.h"
#include "util/FileIdentity.h"

struct EarlierRecord {
  // The document of the attempt, and its file when it was taken (compared
  // by device and inode alone: SameFile).
  wxString source;
  FileIdentity sourceFile;
  // The places the attempt's result is placed at last (the document
  // beside its signature, or the signed document): a new file at one of
  // them means the attempt got that far.
  std::vector<wxString> finals;
  std::vector<Tollomar::EarlierFiles::Entry> entries;

  // Writes the record as a new file in `folder` (which exists); its path
  // in `path`. False when nothing could be written (nothing is left then).
  bool Save(const wxString& folder, wxString* path) const;
  // False for a missing, unreadable, oversized or damaged record.
  bool Load(const wxString& path);
  // The records in `folder`, after the unfinished writes there are gone.
  static std::vector<wxString> InFolder(const wxString& folder);
};

#endif
