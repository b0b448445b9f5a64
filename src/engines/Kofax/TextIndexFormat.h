// The text-index files of the Kofax text-plus engine (and of the
// Capture-XML spool stage): reading an index file whole within its limits,
// decoding it, cutting it into lines and the lines into records, and the
// one record layout that the spool, rewritten index and backup files are
// written in.
//
// Record layout: 17 fields, each in double quotes, joined by a comma, the
// line ended by LF; UTF-8 without a byte-order mark; values written as
// they are (a value never holds a double quote: the reader could not take
// one back). Positions 2 to 15 alternate the batch class again and the
// fixed labels with the values:
//   1 batch class, 2 batch class, 3 "{Dokument-ID}", 4 document id,
//   5 "{Stapelerstellungszeit}", 6 batch time, 7 "{Stapelerstellungsdatum}",
//   8 batch date, 9 "{Stapelname}", 10 batch name,
//   11 "{Name der Bedienungsperson}", 12 operator,
//   13 "{Dokumentenklassenname}", 14 document class, 15 "{Stapelgroesse}",
//   16 batch size (decimal), 17 document path.
//
// Stateless; any thread. File access goes through CurrentFileSystem().
#ifndef TOL_ENGINES_KOFAX_TEXTINDEXFORMAT_H
#define TOL_ENGINES_KOFAX_TEXTINDEXFORMAT_H

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstddef>
#include <string>
#include <vector>

#include "util/FileIdentity.h"
#include "util/ServiceFiles.h"

namespace TextIndexFormat {

enum class ReadResult {
  Read,
  // Missing, not a regular file (links are not followed), unreadable, or
  // held by a writer (IndexFile).
  NotRead,
  // Larger than Limits::kMaxTextIndexBytes.
  TooLarge
};

// Reads the whole file `name` of the folder `folderFd` (IndexFile::ReadAt);
// `identity` (may be null) is the file as it was read (device, inode,
// size, modification time).
// `own`: the engine's set of the service's files, never read.
ReadResult ReadFileAt(int folderFd, const std::string& name, const Tollomar::ServiceFiles& own,
                      std::string* bytes, FileIdentity* identity);

// The text of the bytes: decoded by a byte-order mark (UTF-8, UTF-16,
// UTF-32; the mark is not part of the text), else as UTF-8, and when that
// fails as ISO-8859-1.
wxString Decode(const std::string& bytes);

// Cuts the text into lines, each ended by LF, CR LF or a lone CR (not part
// of the line); after the last line end no further line starts. False
// when a line is longer than Limits::kMaxTextIndexLineChars (`lines` then incomplete).
bool SplitLines(const wxString& text, std::vector<wxString>* lines);

// Appends the records of one line to `entries`. A capture product may
// write records back to back, the closing quote of one right before the
// opening quote of the next: the line is cut between those two quotes.
// The cut follows the quotes: inside a field a quote closes it (so ""
// is an empty field, not a seam); after a closing quote a comma (or any
// other character) continues the record and a quote starts the next one.
// An empty line adds nothing; every piece keeps its own quotes.
void TokenizeLine(const wxString& line, wxArrayString* entries);

// One record's values.
struct Record {
  wxString batchClass;
  wxString documentId;
  wxString batchTime;
  wxString batchDate;
  wxString batchName;
  wxString operatorName;
  wxString documentClass;
  int batchSize = 0;
  wxString path;
};

// The record's line in the layout above, LF included, in UTF-8.
std::string FormatRecord(const Record& record);

}  // namespace TextIndexFormat

#endif
