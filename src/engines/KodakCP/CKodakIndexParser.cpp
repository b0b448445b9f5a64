/*
 * Turns one index file into a batch in stages: bytes, decoded lines, the five items, the test of
 * the location, then the walk of its folders. Each stage can end the work with a reason, and
 * nothing at the location is opened until its text has passed. From there on the walk stays tied
 * to the caller's folder descriptor. A location that fails the test against the input folder still
 * gives a batch, marked refused and without documents, while one that cannot be opened yet gives
 * null so that it can be tried again.
 */
#include "engines/KodakCP/CKodakIndexParser.h"

#include <errno.h>
#include <fcntl.h>

#include <climits>
#include <memory>
#include <string>

#include "engines/Capture/IndexFile.h"
#include "engines/KodakCP/CKodakBatch.h"
#include "engines/KodakCP/CKodakBatchDocument.h"
#include "engines/KodakCP/KodakBatchLocation.h"
#include "engines/base/common/FileSearch.h"
#include "util/BeneathPath.h"
#include "util/ExactInteger.h"
#include "util/FileIdentity.h"
#include "util/Limits.h"
#include "util/UniqueFd.h"

const char* const CKodakIndexParser::kBatchName = "Batch name";
const char* const CKodakIndexParser::kCreatedDate = "Created date &amp; time";
const char* const CKodakIndexParser::kOutputUser = "Output user ID";
const char* const CKodakIndexParser::kDocumentCount = "Document count in batch";
const char* const CKodakIndexParser::kBatchLocation = "Batch Location";

namespace {

// The whole file, when it is a regular file within the limit that no
// writer holds; otherwise the reason in `why`.
bool ReadBytes(int folderFd, const std::string& name, const Tollomar::ServiceFiles& own, std::string* bytes,
               CKodakIndexParser::Refusal* why, FileIdentity* read) {
  using Refusal = CKodakIndexParser::Refusal;
  // Each outcome of the read has its own reason, so the caller can tell a file still being written
  // from one that is unreadable.
  switch (IndexFile::ReadAt(folderFd, name, own, Tollomar::Limits::kMaxKodakIndexBytes, bytes, read)) {
    case IndexFile::ReadResult::Read:
      *why = Refusal::None;
      return true;
    case IndexFile::ReadResult::Unreadable:
      *why = Refusal::Unreadable;
      break;
    case IndexFile::ReadResult::NotRegular:
      *why = Refusal::NotRegular;
      break;
    case IndexFile::ReadResult::TooLarge:
      *why = Refusal::TooLarge;
      break;
    case IndexFile::ReadResult::BeingWritten:
      *why = Refusal::BeingWritten;
      break;
  }
  return false;
}

}  // namespace

bool CKodakIndexParser::SplitLines(const std::string& bytes, std::vector<wxString>* lines) {
  return IndexFile::SplitLines(IndexFile::Decode(bytes, IndexFile::Decoding::MarkedOrGuessed),
                               Tollomar::Limits::kMaxKodakIndexLineChars, false, lines);
}

bool CKodakIndexParser::ReadItemsAt(int folderFd, const std::string& name, KodakIndexItems* items, Refusal* why,
                                    FileIdentity* read) {
  Refusal refusal = Refusal::None;
  // Callers that want no reason get a local one, so the code below can write through the pointer
  // without testing it.
  if (why == nullptr) why = &refusal;
  std::string bytes;
  std::vector<wxString> lines;
  if (!ReadBytes(folderFd, name, *m_own, &bytes, why, read)) return false;
  if (!SplitLines(bytes, &lines)) {
    *why = Refusal::LineTooLong;
    return false;
  }
  bytes = std::string();
  // The two arrays run in parallel: the name at an index belongs to the value at the same index,
  // so both must keep the same order.
  const wxString names[] = {kBatchName, kCreatedDate, kOutputUser, kDocumentCount, kBatchLocation};
  wxString* values[] = {&items->batchName, &items->createdDate, &items->outputUser, &items->documentCount,
                        &items->batchLocation};
  // There is no early exit, which is what lets a later line win. The cut mark is taken again from
  // each line that sets the location, so it describes the line whose value was kept.
  for (wxString& line : lines)
    for (size_t i = 0; i < 5; ++i)
      if (GetItemFromLine(line, *values[i], names[i]) && values[i] == &items->batchLocation)
        GetLineArg(line, "value", &items->locationCut);
  return true;
}

bool CKodakIndexParser::UsableLocation(const KodakIndexItems& items) {
  const wxString& location = items.batchLocation;
  if (items.locationCut || !location.StartsWith("/")) return false;
  // Refuses control characters in both forms. For "&#10;" the digits are "10", the code is 10 and
  // the location is refused; "&#x7F;" is read as hexadecimal and refused too, while "&#65;" is 65
  // and passes.
  for (size_t i = 0; i < location.length(); ++i) {
    const wxUniChar c = location[i];
    if (c < 0x20 || c == 0x7F) return false;
    // A character reference, as an XML writer puts a line end.
    if (c != '&' || i + 1 >= location.length() || location[i + 1] != '#') continue;
    const size_t end = location.find(';', i);
    // Without a closing ";" this is ordinary text, not a reference.
    if (end == wxString::npos) continue;
    wxString digits = location.Mid(i + 2, end - i - 2);
    const bool hex = digits.StartsWith("x") || digits.StartsWith("X");
    if (hex) digits.Remove(0, 1);
    unsigned long long code = 0;
    // Digits that do not parse, or a code above 0x10FFFF, are no ground for refusal; the text
    // stays as written.
    if (Tollomar::ParseDigits(std::string(digits.utf8_str()), hex ? 16 : 10, 0x10FFFF, &code) &&
        (code < 0x20 || code == 0x7F))
      return false;
  }
  return true;
}

CKodakBatch* CKodakIndexParser::ParseFileAt(int folderFd, const wxString& folder, const wxString& name,
                                            Refusal* why) {
  Refusal refusal = Refusal::None;
  if (why == nullptr) why = &refusal;
  KodakIndexItems items;
  FileIdentity read;
  if (!ReadItemsAt(folderFd, PathBytes(name), &items, why, &read)) return nullptr;
  *why = Refusal::NoBatch;
  // From here on a plain null return carries the reason NoBatch, set just above; the other endings
  // overwrite it.
  if (items.batchLocation.empty()) return nullptr;
  if (!UsableLocation(items)) {
    *why = Refusal::UnusableLocation;
    return nullptr;
  }

  // The unique pointer deletes the half-built batch, with the documents it owns, on each early
  // return below.
  std::unique_ptr<CKodakBatch> batch(new CKodakBatch());
  batch->SetIndexRead(read);
  batch->SetBatchName(items.batchName);
  batch->SetBatchDate(items.createdDate);
  batch->SetOperator(items.outputUser);
  batch->SetBatchPath(items.batchLocation);
  batch->SetIdxFile(name);
  // Nothing at a location elsewhere is opened or listed: it must be the
  // input folder and plain names below it, reached from the folder's
  // descriptor without a link.
  wxString below;
  bool inside = KodakBatchLocation::WrittenBelow(folder, items.batchLocation, &below);
  if (inside) {
    // errno tells the two failures apart, so it must be read before any other call can change it.
    // ELOOP, ENOTDIR and EXDEV mean the path itself is wrong (a link, a part that is no folder, a
    // way out) and lead to a refused batch.
    const Tollomar::UniqueFd location(
        Tollomar::OpenBeneath(folderFd, PathBytes(below), Tollomar::ReadOpen::Folder));
    // Not there (yet), or not to be entered: read again later.
    if (!location.ok() && errno != ELOOP && errno != ENOTDIR && errno != EXDEV) return nullptr;
    inside = location.ok();
  }
  if (!inside) {
    *why = Refusal::None;
    batch->SetLocationRefused(true);
    return batch.release();
  }

  // The last folder of the tree that holds files is the batch.
  FileSearch search;
  // Roots the search at the held descriptor, so that the walk starts from the same folder that was
  // tested.
  search.SetRoot(folderFd, folder);
  std::unique_ptr<wxArrayString> folders(search.GetSubdirs(items.batchLocation, true));
  wxString found;
  std::unique_ptr<wxArrayString> names;
  // Runs to the end without a break, since the last folder with files wins: of candidates A, B and
  // C where only A and B hold files, B is kept and the names from A are dropped.
  for (const wxString& candidate : *folders) {
    std::unique_ptr<wxArrayString> files(search.GetFiles(candidate, INT_MAX, nullptr, nullptr));
    if (files->IsEmpty()) continue;
    found = candidate;
    names = std::move(files);
  }
  // The names are set only by a folder that holds files, so a batch that gets past this line has
  // at least one document.
  if (!names) return nullptr;
  *why = Refusal::None;
  batch->SetBatchSize(static_cast<int>(names->GetCount()));
  for (const wxString& file : *names) batch->AddDocument(new CKodakBatchDocument(found + "/" + file, batch.get()));
  return batch.release();
}

bool CKodakIndexParser::GetItemFromLine(wxString& line, wxString& value, wxString itemName) {
  // The exact, case-sensitive search comes first and rules out a line before its arguments are cut
  // out.
  if (line.find(itemName) == wxString::npos) return false;
  if (GetLineArg(line, "name").CmpNoCase(itemName) != 0) return false;
  value = GetLineArg(line, "value");
  return true;
}

wxString CKodakIndexParser::GetLineArg(wxString& line, wxString arg, bool* cut) {
  if (cut != nullptr) *cut = false;
  // The key needs one space on each side of the equals sign; name="x" is not found and gives an
  // empty text.
  const size_t at = line.find(arg + " = ");
  if (at == wxString::npos) return wxString();
  const size_t open = line.find('"', at + 1);
  if (open == wxString::npos) return wxString();
  const size_t close = line.find('"', open + 1);
  if (cut != nullptr) *cut = close == wxString::npos;
  // For the line value = "B7" the quotes stand at 8 and 11, so the text starts at 9 and is 11 - 8
  // - 1 = 2 characters long.
  return line.substr(open + 1, close == wxString::npos ? wxString::npos : close - open - 1);
}
