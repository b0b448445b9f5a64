// Reads a Kodak Capture Pro index file into a batch. The file is text read
// line by line, never as XML: a line carries an item when it holds the
// item's name exactly as written and its `name = "..."` argument equals
// that name ignoring case; the item's value is the line's `value = "..."`
// argument. A later line wins over an earlier one; entity references stay
// as written ("Created date &amp; time"). The documents are the regular
// files of the last folder, in the batch location's tree walked depth-first
// in pre-order, that holds any (FileSearch: no links, no hidden names).
//
// The index file lies in the document input folder, and the batch
// location must lie below it: nothing at the location is opened or listed
// before it is written as that folder and plain names below it
// (KodakBatchLocation::WrittenBelow), and then it is reached and walked
// from the folder's descriptor without following a link. A location
// elsewhere (or with a link on the way) gives a batch without documents,
// marked refused, for the engine's location test.
//
// Text: a byte-order mark selects UTF-8, UTF-16 or UTF-32; without one,
// text whose first character is ASCII followed by a zero byte is UTF-16LE
// (a zero byte first: UTF-16BE), valid UTF-8 is UTF-8, anything else is
// Latin-1. Lines end with LF, CR or CR LF; empty lines are skipped.
//
// Limits: a file larger than Limits::kMaxKodakIndexBytes, or with a line longer than
// Limits::kMaxKodakIndexLineChars characters, is unreadable.
//
// The batch location must be an absolute path written on one line without
// control characters (as characters or as character references such as
// "&#10;"); any other can never name the batch folder.
//
// Reports nothing: every failure is a null batch (or false), with its
// reason when asked. Stateless; one instance per thread.
#ifndef TOL_ENGINES_KODAKCP_CKODAKINDEXPARSER_H
#define TOL_ENGINES_KODAKCP_CKODAKINDEXPARSER_H

#include <wx/string.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/FileIdentity.h"
#include "util/ServiceFiles.h"

class CKodakBatch;

// The five items of an index file (empty when no line carries one).
struct KodakIndexItems {
  wxString batchName;
  wxString createdDate;
  wxString outputUser;
  // Read, never used: the batch size is the number of files found.
  wxString documentCount;
  wxString batchLocation;
  // The location's value runs past the end of its line (no closing quote).
  bool locationCut = false;
};

class CKodakIndexParser {
 public:
  // `own`: the engine's set of the service's files (not null), which no
  // index file read here ever is.
  explicit CKodakIndexParser(std::shared_ptr<const Tollomar::ServiceFiles> own) : m_own(std::move(own)) {}

  // Why an index file gave no batch.
  enum class Refusal {
    None,
    // Cannot be opened or read.
    Unreadable,
    // A link, FIFO or other entry that is no regular file.
    NotRegular,
    TooLarge,
    LineTooLong,
    // Read, but no batch location with files (yet).
    NoBatch,
    // The batch location can never name a folder: relative, cut at a line
    // end, or holding a control character.
    UnusableLocation,
    // A writer still holds the index file (IndexFile): not read.
    BeingWritten
  };

  // The item names, exactly as they must occur in a line.
  static const char* const kBatchName;
  static const char* const kCreatedDate;
  static const char* const kOutputUser;
  static const char* const kDocumentCount;
  static const char* const kBatchLocation;

  // A new batch from the index file `name` of the document input folder
  // `folder`, whose descriptor `folderFd` the caller holds; the batch is
  // the caller's to delete, with the index file's identity as read. Null
  // when the file cannot be read, names no batch location or an unusable
  // one, or no folder of the location's tree holds a file (`why`, when
  // given, tells which).
  CKodakBatch* ParseFileAt(int folderFd, const wxString& folder, const wxString& name,
                           Refusal* why = nullptr);

  // The five items of the index file `name` of the folder `folderFd`;
  // false when the file cannot be read (missing, no regular file, over a
  // limit, held by a writer; `why` tells which). `read` gets the file's
  // identity as read.
  bool ReadItemsAt(int folderFd, const std::string& name, KodakIndexItems* items, Refusal* why = nullptr,
                   FileIdentity* read = nullptr);

  // When `line` carries the item `itemName`, `value` becomes the line's
  // value argument (empty when it has none) and the result is true;
  // otherwise both are left.
  bool GetItemFromLine(wxString& line, wxString& value, wxString itemName);
  // The argument `arg` of the line: after the first `arg + " = "`, the text
  // between the next two double quotes (to the end of the line when the
  // closing one is missing: `cut`, when given, is then true); empty when
  // the key or the opening quote is missing.
  wxString GetLineArg(wxString& line, wxString arg, bool* cut = nullptr);

  // Whether a batch location as read can name a folder (see above).
  static bool UsableLocation(const KodakIndexItems& items);

  // The lines of an index file's bytes (decoded as the header says, empty
  // lines left out); false when a line is longer than Limits::kMaxKodakIndexLineChars.
  static bool SplitLines(const std::string& bytes, std::vector<wxString>* lines);

 private:
  std::shared_ptr<const Tollomar::ServiceFiles> m_own;
};

#endif
