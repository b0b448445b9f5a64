// The field encoding of the service's crash records (batch, split and task
// journals, waiting-document records, the own-entries record): any byte
// string as one word of printable ASCII. Every byte outside "!" to "~",
// and "%" itself, is written "%" and two upper-case hex digits, so a field
// never holds a blank, a tab or a line end and a record can split its
// lines on any of them.
//
// Reading takes both hex cases and, as records of earlier versions wrote
// them, unencoded blanks and bytes above 127; a "%" without two hex digits
// after it is damage.
//
// Texts go through the file-name conversion (PathBytes, PathText), so a
// path comes back byte for byte whatever its bytes, and any other text as
// it was. Stateless; any thread.
#ifndef TOL_UTIL_RECORDFIELD_H
#define TOL_UTIL_RECORDFIELD_H

#include <wx/string.h>

#include <string>
#include <vector>

namespace Tollomar {
namespace RecordField {

std::string Encode(const std::string& bytes);
// False for damage; `bytes` is then unchanged.
bool Decode(const std::string& field, std::string* bytes);

// The text's file-name bytes, encoded. A text PathBytes cannot convert
// (a lone surrogate, a NUL) is written as its UTF-8 form.
std::string Encode(const wxString& text);
// False for damage; `text` is then unchanged.
bool Decode(const std::string& field, wxString* text);

// The fields of a record line: the line split at every `separator`, empty
// fields kept (two separators in a row give an empty field), so a damaged
// line shows. With `most` above 0 there are at most that many fields, the
// last one holding the rest of the line. The one splitter of every record.
std::vector<std::string> Fields(const std::string& line, char separator, size_t most = 0);

// The blank-separated words of a record line: Fields(line, ' ').
std::vector<std::string> Words(const std::string& line);

// The lines of a record, each without its LF: only lines that end. Bytes
// after the last LF are a write cut short (a kill, or a power cut that
// kept the record's size but not its tail) and never a line; `torn` (may
// be null) tells whether there were any. A reader whose record must be
// whole refuses a torn one, a journal that grows by appends drops the torn
// tail. (The waiting-document and certificate records and the input claim
// split their lines themselves.)
std::vector<std::string> Lines(const std::string& text, bool* torn = nullptr);

}  // namespace RecordField
}  // namespace Tollomar

#endif
