// Reading the index files of the capture engines: the bytes of a file
// within the engine's size limit, their text, and the text's lines within
// its line limit. Index files come from outside, in folders others write:
// a file is opened relative to its folder's descriptor, read-only, without
// following a link and without waiting (a FIFO is never waited for), and
// only a regular file is read; a file that grows past the limit while read
// is too large. A file that a writer still holds is not read at all (the
// test opens nothing for writing): one another process has open for
// writing (a read lease is refused; where the system grants this process
// none, as for another user's file without CAP_LEASE, the probe says
// nothing) or holds a write lock on (POSIX or open-file-description
// record locks, asked without taking one).
//
// Stateless; any thread. Reads go through CurrentFileSystem().
#ifndef TOL_ENGINES_CAPTURE_INDEXFILE_H
#define TOL_ENGINES_CAPTURE_INDEXFILE_H

#include <wx/string.h>

#include <cstddef>
#include <string>
#include <vector>

#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/ServiceFiles.h"

namespace IndexFile {

enum class ReadResult {
  Read,
  // Missing, or it cannot be opened or read.
  Unreadable,
  // A link, FIFO or other entry that is no regular file.
  NotRegular,
  // Larger than the limit.
  TooLarge,
  // A writer holds it: not read, to be looked at again later.
  BeingWritten
};

// Reads the whole file `name` (a plain name) of the folder `folderFd`, of
// at most `maxBytes`; `identity` (may be null) is the file as it was read.
// Opened through the one opener with the engine's set `own`: one of the
// service's own files is never read (NotRegular).
// There is no form that opens a folder by its path: an index file is read
// only below the folder descriptor its engine holds.
ReadResult ReadAt(int folderFd, const std::string& name, const Tollomar::ServiceFiles& own, size_t maxBytes,
                  std::string* bytes, FileIdentity* identity);

enum class Decoding {
  // A byte-order mark selects UTF-8, UTF-16 or UTF-32 (the mark is not
  // part of the text); without one UTF-8, and when that fails ISO-8859-1.
  // Text that does not decode after a mark gives what wxConvAuto gives.
  Marked,
  // As Marked, and without a mark text whose first character is ASCII
  // followed by a zero byte is UTF-16LE (a zero byte first: UTF-16BE).
  // Bad sequences after a mark become replacement characters.
  MarkedOrGuessed
};

wxString Decode(const std::string& bytes, Decoding decoding);

// Cuts the text into lines, each ended by LF, CR LF or a lone CR (not part
// of the line); after the last line end no further line starts. Empty
// lines are left out unless `keepEmpty`. False when a line is longer than
// `maxLineChars` characters (`lines` then incomplete).
bool SplitLines(const wxString& text, size_t maxLineChars, bool keepEmpty, std::vector<wxString>* lines);

}  // namespace IndexFile

#endif
