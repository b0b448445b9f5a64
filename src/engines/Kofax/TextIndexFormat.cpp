/*
 * Reads index files through IndexFile under the text-index limits and converts between lines of
 * text and records. On the way in, the bytes from ReadFileAt go through Decode, SplitLines and
 * TokenizeLine in that order; on the way out, FormatRecord builds one finished line. The functions
 * share no state.
 */
#include "engines/Kofax/TextIndexFormat.h"

#include "engines/Capture/IndexFile.h"
#include "util/Limits.h"

namespace TextIndexFormat {

namespace {

void Quote(wxString* line, const wxString& value) {
  *line += '"';
  *line += value;
  *line += '"';
}

// NotRead stands after the switch, so the three refusals share one result and an unlisted value
// would give it too.
ReadResult ResultOf(IndexFile::ReadResult read) {
  switch (read) {
    case IndexFile::ReadResult::Read:
      return ReadResult::Read;
    case IndexFile::ReadResult::TooLarge:
      return ReadResult::TooLarge;
    case IndexFile::ReadResult::Unreadable:
    case IndexFile::ReadResult::NotRegular:
    case IndexFile::ReadResult::BeingWritten:
      break;
  }
  return ReadResult::NotRead;
}

}  // namespace

ReadResult ReadFileAt(int folderFd, const std::string& name, const Tollomar::ServiceFiles& own,
                      std::string* bytes, FileIdentity* identity) {
  return ResultOf(IndexFile::ReadAt(folderFd, name, own, Tollomar::Limits::kMaxTextIndexBytes, bytes, identity));
}

wxString Decode(const std::string& bytes) { return IndexFile::Decode(bytes, IndexFile::Decoding::Marked); }

bool SplitLines(const wxString& text, std::vector<wxString>* lines) {
  return IndexFile::SplitLines(text, Tollomar::Limits::kMaxTextIndexLineChars, true, lines);
}

// For "A","B""C" the quote at index 6 closes a field and index 7 is a quote, so the first seven
// characters become one record and start moves to 7. The rest, "C", is added after the loop.
void TokenizeLine(const wxString& line, wxArrayString* entries) {
  if (line.empty()) return;
  const std::wstring text = line.ToStdWstring();
  size_t start = 0;
  bool inField = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'"') continue;
    if (!inField) {
      inField = true;
      continue;
    }
    inField = false;
    // A closing quote right before an opening one: the seam of two records.
    if (i + 1 < text.size() && text[i + 1] == L'"') {
      entries->Add(wxString(text.substr(start, i + 1 - start)));
      start = i + 1;
    }
  }
  // Never empty: start moves only when a quote follows. A field left open at the line's end is
  // kept in this last piece.
  entries->Add(wxString(text.substr(start)));
}

std::string FormatRecord(const Record& record) {
  wxString line;
  const wxString fields[] = {record.batchClass,
                             record.batchClass,
                             "{Dokument-ID}",
                             record.documentId,
                             "{Stapelerstellungszeit}",
                             record.batchTime,
                             "{Stapelerstellungsdatum}",
                             record.batchDate,
                             "{Stapelname}",
                             record.batchName,
                             "{Name der Bedienungsperson}",
                             record.operatorName,
                             "{Dokumentenklassenname}",
                             record.documentClass,
                             "{Stapelgroesse}",
                             wxString::Format("%d", record.batchSize),
                             record.path};
  // The comma goes before every field but the first, so 17 fields get 16 commas.
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    if (i > 0) line += ',';
    Quote(&line, fields[i]);
  }
  line += '\n';
  // The length is passed along with the data, so the string does not depend on a terminating NUL.
  const wxScopedCharBuffer utf8 = line.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

}  // namespace TextIndexFormat
