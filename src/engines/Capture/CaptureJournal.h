// The record of one batch in progress, kept as a file so that a batch cut
// short by a crash or a kill can be finished at the next start: written
// (Format(), atomically into the engine's journal folder) before the first
// backup with every document, what stood
// at each place its attempt may write and the dated names its earlier
// files are about to be set aside to, and again with the decision (store
// or reject) and each document's outcome before the first source is moved.
// It is removed once the batch has ended.
//
// The file is a versioned text of tab-separated lines; fields are written
// as RecordField words (paths byte for byte). Reading checks everything and
// refuses a file that is damaged, too large or cut short; records of the
// earlier versions are read too: the first (no identity of the index file
// or of the documents' folders) and the second (no document folders, which
// are then told by the documents' paths, InferRoots).
//
// Paths are absolute as the batch saw them; the record also holds the four
// document folders they lie below (CaptureRoots), so that a record written
// before the folders moved to another place (the service's tree moved) is
// carried over to the folders as configured now (MoveRoots).
//
// Identities hold device numbers, which a reboot may change for the same
// file system at the same path: the record names the file system of each
// number by an anchor (FileSystemAnchor, one of the document folders), and
// a record read finds the numbers they have now (FindDevices).
//
// Plain values; used by the worker thread of one engine only.
#ifndef TOL_ENGINES_CAPTURE_CAPTUREJOURNAL_H
#define TOL_ENGINES_CAPTURE_CAPTUREJOURNAL_H

#include <wx/string.h>

#include <map>
#include <vector>

#include "engines/base/EngineResult.h"
#include "util/EarlierFiles.h"
#include "util/FileIdentity.h"
#include "util/FileSystemAnchor.h"
#include "util/HeldFolder.h"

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
  // The earlier batch's files that stood at such paths outside the input
  // folder, each with the dated name it is set aside to: recorded before
  // any is renamed. A failed or undone attempt puts them back (PutBack);
  // a stored one keeps them under the dated names.
  std::vector<Tollomar::EarlierFiles::Entry> earlier;

  // The outcome, once signed.
  bool processed = false;
  int result = Tollomar::EngineResult::kNotTried;
  // The signature type the signing road applied (CTaskDescriptor).
  int signatureType = 1;
  bool converted = false;
  // Stored by an earlier pass of the same index file (not recorded in the
  // file): not signed, backed up or moved again.
  bool alreadyStored = false;
  // What its road placed, each in the folder it went into (not recorded:
  // a recovery removes what is new at the attempt's paths).
  Tollomar::PlacedFiles placed;
};

// The document folders of a batch (input, output, error, backup) as
// configured when its record was written, each with its identity (none
// in records of earlier versions, and for a folder that was not there).
struct CaptureRoots {
  enum Role { INPUT, OUTPUT, ERROR, BACKUP, COUNT };
  wxString path[COUNT];
  FileIdentity folder[COUNT];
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
  CaptureRoots roots;
  std::vector<CaptureAttempt> attempts;
  // The file system of each device number the identities hold, by one of
  // the document folders on it (none in records of earlier versions).
  std::map<dev_t, Tollomar::FileSystemAnchor> anchors;

  // Reads the record at `path` (opened without following a link at its
  // end and without waiting: a FIFO there is no record); false when the
  // file cannot be read, is damaged, or is not the service user's own
  // (IsOwnFile) (the record is then unchanged).
  bool Read(const wxString& path);
  // The text form; Parse(Format()) gives the record back.
  std::string Format() const;
  bool Parse(const std::string& text);

  // Anchors the file systems of the roots (opened below `trees`), each
  // device number once.
  void AnchorRoots(const Tollomar::PlacementTrees& trees);
  // Gives every identity whose file system an anchor finds under another
  // device number now (the same folder at its path: a reboot renumbered
  // it) that number; one known by its inode alone only for a number no
  // file system has now. An anchor not found (not mounted, mounted elsewhere)
  // changes nothing; with `trees`, it is looked for at the roots' paths
  // (opened below `trees`): the very folder (by its birth time or mark,
  // never by the inode alone) mounted at another path. A number no anchor
  // names goes by a root's inode at its path, only while no file system
  // has that number.
  void FindDevices(const Tollomar::PlacementTrees* trees = nullptr);

  // Moves every path of the record below the folder of `to` that takes
  // its place: a path goes with the deepest recorded root that holds it,
  // to that role's path in `to` when it is not empty there (else it
  // stays); the roots moved become `to`'s (identities as recorded).
  void MoveRoots(const wxString (&to)[CaptureRoots::COUNT]);
  // The roots of a record that did not keep them, as its documents' paths
  // show them (a path is its root, the document's offset and its name);
  // a root no document tells stays empty.
  void InferRoots();

  // The index file that the text of a record names, even a damaged one:
  // read from its batch line when that line is whole enough to name a
  // plain file name; false when it names none.
  static bool IndexFileOf(const std::string& text, wxString* indexFile);
};

#endif
