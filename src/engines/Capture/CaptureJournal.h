// The record of one batch in progress, kept as a file so that a batch cut
// short by a crash or a kill can be finished at the next start: written
// (atomically) before the first backup with every document and what stood
// at each place its attempt may write, and again with the decision (store
// or reject) and each document's outcome before the first source is moved.
// It is removed once the batch has ended.
//
// The file is a versioned text of tab-separated lines; fields are written
// as RecordField words (paths byte for byte). Reading checks everything and
// refuses a file that is damaged, too large or cut short; a record of the
// first version (no identity of the index file or of the documents'
// folders) is read too.
//
// Plain values; used by the worker thread of one engine only.
#ifndef TOL_ENGINES_CAPTURE_CAPTUREJOURNAL_H
#define TOL_ENGINES_CAPTURE_CAPTUREJOURNAL_H

#include <wx/string.h>

#include <map>
#include <vector>

#include "util/FileIdentity.h"

// One document's attempt: where its files are and what stood at every
// place its signing may write before anything of the batch was written.
struct CaptureAttempt {
  wxString source;
  // Outside the document input folder, or a name no output folder can
  // hold: never touched.
  bool refused = false;
  // The output folder is the input folder: the output file is the source.
  bool inPlace = false;
  FileIdentity sourceBefore;
  // The document's folder as the batch found it (CaptureSource).
  FileIdentity folderBefore;
  wxString destination;
  wxString errorFile;
  wxString backupFile;
  // The document's folder levels below the input folder ("/" or "/a/b/").
  wxString offset;
  // For an image: the PDF that a conversion puts beside it, and that PDF's
  // output file; empty otherwise.
  wxString convertedSource;
  wxString convertedDestination;
  // Every path the attempt may write (output, its signature files, the
  // converted PDF and its outputs, the backup) as it stood.
  std::map<wxString, FileIdentity> before;
  // An earlier batch's file that stood at such a path, by that path: the
  // dated name it was set aside to. A failed or undone attempt puts it
  // back where nothing else stands then.
  std::map<wxString, wxString> asides;

  // The outcome, once signed.
  bool processed = false;
  int result = 4;
  // The signature type the signing road applied (CTaskDescriptor).
  int signatureType = 1;
  bool converted = false;
  // Stored by an earlier pass of the same index file (not recorded in the
  // file): not signed, backed up or moved again.
  bool alreadyStored = false;
};

struct CaptureJournal {
  enum Decision { DECISION_NONE = -1, DECISION_STORE = 0, DECISION_REJECT = 1 };

  wxString indexFile;
  wxString batchName;
  wxString batchSubdir;
  wxString operatorName;
  int batchSize = 0;
  // The index file as it was read; none when not known.
  FileIdentity indexRead;
  int decision = DECISION_NONE;
  std::vector<CaptureAttempt> attempts;

  // Writes the record at `path` (replacing); false when it could not be
  // written (an earlier record there is then unchanged).
  bool Write(const wxString& path) const;
  // Reads the record at `path`; false when the file cannot be read, is
  // damaged, or is not the service user's own (IsOwnFile) (the record is
  // then unchanged).
  bool Read(const wxString& path);
  // The text form; Parse(Format()) gives the record back.
  std::string Format() const;
  bool Parse(const std::string& text);

  // The largest record read.
  static const size_t kMaxBytes = 64u * 1024 * 1024;
};

#endif
