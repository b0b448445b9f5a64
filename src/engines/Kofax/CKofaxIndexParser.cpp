/*
 * Cuts a record into its quoted fields by position, then copies the ones of interest into a new
 * entry if the required ones are there.
 */
#include "engines/Kofax/CKofaxIndexParser.h"

#include "config/entities/SideFileValues.h"
#include "engines/Kofax/CKofaxIndexEntry.h"

namespace {

// Positions of the record that are read.
enum Position {
  BATCH_CLASS = 1,
  DOCUMENT_ID = 4,
  BATCH_TIME = 6,
  BATCH_DATE = 8,
  BATCH_NAME = 10,
  OPERATOR = 12,
  DOCUMENT_CLASS = 14,
  BATCH_SIZE = 16,
  PATH = 17
};

}  // namespace

CKofaxIndexEntry* CKofaxIndexParser::ParseEntry(wxString record) {
  // Indexed by position from 1; element 0 stays unused.
  wxString fields[PATH + 1];
  size_t position = 0;
  for (int number = 1; number <= PATH; ++number) {
    const size_t open = record.find('"', position);
    if (open == wxString::npos) break;
    const size_t close = record.find('"', open + 1);
    // An unterminated field is not taken.
    if (close == wxString::npos) break;
    fields[number] = record.substr(open + 1, close - open - 1);
    // Skips the closing quote and the separator after it: in "a","b" the first field closes at 2,
    // so the search resumes at 4, the next opening quote.
    position = close + 2;
    if (position >= record.length()) break;
  }
  // The path is the last position, so a record cut short before it always fails here.
  if (fields[PATH].empty() || fields[DOCUMENT_ID].empty() || fields[BATCH_CLASS].empty() ||
      fields[DOCUMENT_CLASS].empty())
    return nullptr;

  CKofaxIndexEntry* entry = new CKofaxIndexEntry();
  entry->SetBatchClass(fields[BATCH_CLASS]);
  entry->SetBatchName(fields[BATCH_NAME]);
  entry->SetBatchDate(fields[BATCH_DATE]);
  entry->SetBatchTime(fields[BATCH_TIME]);
  entry->SetOperator(fields[OPERATOR]);
  entry->SetBatchSize(Tollomar::Configuration::SideFileValues::ParseInt(fields[BATCH_SIZE]));
  entry->SetDocClass(fields[DOCUMENT_CLASS]);
  entry->SetDocId(fields[DOCUMENT_ID]);
  entry->SetPath(fields[PATH]);
  return entry;
}
