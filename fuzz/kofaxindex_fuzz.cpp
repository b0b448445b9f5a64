// The text-plus index reading: the bytes decoded, cut into lines and
// records, and every record parsed. A parsed record written in the
// engine's layout must read back to the same values.
#include <wx/arrstr.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engines/Kofax/CKofaxIndexEntry.h"
#include "engines/Kofax/CKofaxIndexParser.h"
#include "engines/Kofax/TextIndexFormat.h"

namespace {

// Copies the entry's getters into the struct that FormatRecord takes, so both parses can be
// compared by value. A field left out here would escape the check on both sides.
TextIndexFormat::Record ValuesOf(const CKofaxIndexEntry& entry) {
  TextIndexFormat::Record record;
  record.batchClass = entry.GetBatchClass();
  record.documentId = entry.GetDocId();
  record.batchTime = entry.GetBatchTime();
  record.batchDate = entry.GetBatchDate();
  record.batchName = entry.GetBatchName();
  record.operatorName = entry.GetOperator();
  record.documentClass = entry.GetDocClass();
  record.batchSize = entry.GetBatchSize();
  record.path = entry.GetPath();
  return record;
}

bool SameValues(const TextIndexFormat::Record& a, const TextIndexFormat::Record& b) {
  return a.batchClass == b.batchClass && a.documentId == b.documentId && a.batchTime == b.batchTime &&
         a.batchDate == b.batchDate && a.batchName == b.batchName && a.operatorName == b.operatorName &&
         a.documentClass == b.documentClass && a.batchSize == b.batchSize && a.path == b.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size > 1024 * 1024) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<wxString> lines;
  // Input that SplitLines refuses ends the run quietly; it is not a finding.
  if (!TextIndexFormat::SplitLines(TextIndexFormat::Decode(bytes), &lines)) return 0;
  CKofaxIndexParser parser;
  for (const wxString& line : lines) {
    wxArrayString entries;
    TextIndexFormat::TokenizeLine(line, &entries);
    // The pieces are the line, cut only before a quote.
    wxString joined;
    // The first piece may begin with anything. Only the later ones owe their start to a cut, so
    // only they must open with a quote.
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0 && !entries[i].StartsWith("\"")) abort();
      joined += entries[i];
    }
    if (joined != line) abort();

    for (const wxString& piece : entries) {
      std::unique_ptr<CKofaxIndexEntry> entry(parser.ParseEntry(piece));
      // A null entry is a piece the parser refuses, which arbitrary input may well cause, so the
      // loop just moves on.
      if (!entry) continue;
      const TextIndexFormat::Record values = ValuesOf(*entry);
      const std::string written = TextIndexFormat::FormatRecord(values);
      std::vector<wxString> again;
      // The record must come back as exactly one line; a line break carried inside a value would
      // give two or more and abort here.
      if (!TextIndexFormat::SplitLines(TextIndexFormat::Decode(written), &again) || again.size() != 1) abort();
      wxArrayString records;
      TextIndexFormat::TokenizeLine(again[0], &records);
      if (records.size() != 1) abort();
      std::unique_ptr<CKofaxIndexEntry> back(parser.ParseEntry(records[0]));
      // The second parse is compared with the values of the first, not with the raw piece, so the
      // input may be spelt differently from FormatRecord's layout.
      if (!back || !SameValues(values, ValuesOf(*back))) abort();
    }
  }
  return 0;
}
