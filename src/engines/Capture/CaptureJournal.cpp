#include "engines/Capture/CaptureJournal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "util/AtomicFile.h"
#include "util/ExactInteger.h"
#include "util/Limits.h"
#include "util/RecordField.h"
#include "util/SmallFile.h"

namespace {

const char kHeader[] = "tollomar-capture-journal 2";
const char kFirstHeader[] = "tollomar-capture-journal 1";

using Tollomar::RecordField::Decode;
using Tollomar::RecordField::Encode;

bool ParseInt(const std::string& field, int* value) {
  long long v = 0;
  if (!Tollomar::ParseExactInt64(field, &v) || v < -1000000000LL || v > 1000000000LL) return false;
  *value = static_cast<int>(v);
  return true;
}

bool ParseFlag(const std::string& field, bool* value) {
  if (field != "0" && field != "1") return false;
  *value = field == "1";
  return true;
}

}  // namespace

std::string CaptureJournal::Format() const {
  std::ostringstream out;
  out << kHeader << '\n';
  out << "batch\t" << Encode(indexFile) << '\t' << Encode(batchName) << '\t' << batchSize << '\t'
      << Encode(batchSubdir) << '\t' << Encode(operatorName) << '\t' << indexRead.ToRecord() << '\n';
  out << "decision\t" << decision << '\n';
  for (const CaptureAttempt& a : attempts) {
    out << "doc\t" << Encode(a.source) << '\t' << (a.refused ? 1 : 0) << '\t' << (a.inPlace ? 1 : 0) << '\t'
        << a.sourceBefore.ToRecord() << '\t' << Encode(a.destination) << '\t' << Encode(a.errorFile) << '\t'
        << Encode(a.backupFile) << '\t' << Encode(a.offset) << '\t' << Encode(a.convertedSource) << '\t'
        << Encode(a.convertedDestination) << '\t' << (a.processed ? 1 : 0) << '\t' << a.result << '\t'
        << a.signatureType << '\t' << (a.converted ? 1 : 0) << '\t' << a.folderBefore.ToRecord() << '\n';
    for (const auto& entry : a.before)
      out << "path\t" << Encode(entry.first) << '\t' << entry.second.ToRecord() << '\n';
    for (const Tollomar::EarlierFiles::Entry& entry : a.earlier)
      out << "aside\t" << Encode(entry.path) << '\t' << Encode(entry.aside) << '\t' << entry.file.ToRecord()
          << '\n';
  }
  out << "end\n";
  return out.str();
}

bool CaptureJournal::Parse(const std::string& text) {
  if (text.size() > Tollomar::Limits::kMaxCaptureJournalBytes) return false;
  CaptureJournal read;
  bool header = false, batch = false, decided = false, ended = false;
  // The first version's lines lack the identities at their ends.
  size_t missing = 0;
  bool torn = false;
  const std::vector<std::string> lines = Tollomar::RecordField::Lines(text, &torn);
  if (torn) return false;  // cut short
  for (const std::string& line : lines) {
    if (ended) return false;
    if (!header) {
      if (line != kHeader && line != kFirstHeader) return false;
      missing = line == kHeader ? 0 : 1;
      header = true;
      continue;
    }
    const std::vector<std::string> f = Tollomar::RecordField::Fields(line, '\t');
    const std::string& kind = f[0];
    if (kind == "batch" && !batch && f.size() == 7 - missing) {
      if (!Decode(f[1], &read.indexFile) || !Decode(f[2], &read.batchName) ||
          !ParseInt(f[3], &read.batchSize) || !Decode(f[4], &read.batchSubdir) ||
          !Decode(f[5], &read.operatorName) ||
          (missing == 0 && !FileIdentity::FromRecord(f[6], &read.indexRead)))
        return false;
      batch = true;
    } else if (kind == "decision" && batch && !decided && f.size() == 2) {
      if (!ParseInt(f[1], &read.decision) || read.decision < DECISION_NONE || read.decision > DECISION_REJECT)
        return false;
      decided = true;
    } else if (kind == "doc" && decided && f.size() == 16 - missing) {
      if (read.attempts.size() >= Tollomar::Limits::kMaxCaptureAttempts) return false;
      CaptureAttempt a;
      if (!Decode(f[1], &a.source) || !ParseFlag(f[2], &a.refused) || !ParseFlag(f[3], &a.inPlace) ||
          !FileIdentity::FromRecord(f[4], &a.sourceBefore) || !Decode(f[5], &a.destination) ||
          !Decode(f[6], &a.errorFile) || !Decode(f[7], &a.backupFile) || !Decode(f[8], &a.offset) ||
          !Decode(f[9], &a.convertedSource) || !Decode(f[10], &a.convertedDestination) ||
          !ParseFlag(f[11], &a.processed) || !ParseInt(f[12], &a.result) ||
          !ParseInt(f[13], &a.signatureType) || !ParseFlag(f[14], &a.converted) ||
          (missing == 0 && !FileIdentity::FromRecord(f[15], &a.folderBefore)))
        return false;
      read.attempts.push_back(a);
    } else if (kind == "path" && !read.attempts.empty() && f.size() == 3) {
      wxString path;
      FileIdentity id;
      if (!Decode(f[1], &path) || path.empty() || !FileIdentity::FromRecord(f[2], &id)) return false;
      read.attempts.back().before[path] = id;
    } else if (kind == "aside" && missing == 0 && !read.attempts.empty() && (f.size() == 3 || f.size() == 4)) {
      // Records of before the plan was recorded name no earlier file.
      Tollomar::EarlierFiles::Entry entry;
      if (!Decode(f[1], &entry.path) || entry.path.empty() || !Decode(f[2], &entry.aside) ||
          entry.aside.empty() || (f.size() == 4 && !FileIdentity::FromRecord(f[3], &entry.file)))
        return false;
      read.attempts.back().earlier.push_back(entry);
    } else if (kind == "end" && decided && f.size() == 1) {
      ended = true;
    } else {
      return false;
    }
  }
  if (!ended) return false;
  *this = read;
  return true;
}

bool CaptureJournal::Read(const wxString& path) {
  // In a folder others write, a file of the record's name made by anyone
  // else is no record of ours; a FIFO there must not hold recovery.
  std::string text;
  return Tollomar::ReadSmallFile(PathBytes(path), Tollomar::Limits::kMaxCaptureJournalBytes,
                                 Tollomar::SmallFileOwner::Service,
                                 &text) == Tollomar::SmallFileResult::Read &&
         Parse(text);
}
