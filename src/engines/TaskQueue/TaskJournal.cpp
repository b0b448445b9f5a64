/*
 * Keeps a map of open task records in step with an append-only file of one-line entries. Open
 * replays the file through Apply, rewrites it with what is still open and then holds a descriptor
 * for appending; the later operations pair the same Apply with Append. Claims and the marks for
 * signing and documents reach the disk before memory, while placed files and outcomes change
 * memory first. Ack removes a record and empties the file once none is left. The public operations
 * on the records share one mutex, which Append and Apply expect to be held already.
 */
#include "engines/TaskQueue/TaskJournal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "util/AtomicFile.h"
#include "util/ExactInteger.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/NameHash.h"
#include "util/RecordField.h"
#include "util/SmallFile.h"

namespace TaskQueue {

namespace {

log4cxx::LoggerPtr logger = Tollomar::GetClassLogger("TaskJournal");

// "=" and the field: an empty field is still a word.
std::string Escape(const wxString& field) { return "=" + Tollomar::RecordField::Encode(field); }

// A word without the leading "=" is refused, which makes Open drop the entire entry rather than
// read a shortened field list.
bool Unescape(const std::string& text, wxString* field) {
  return !text.empty() && text[0] == '=' && Tollomar::RecordField::Decode(text.substr(1), field);
}

}  // namespace

TaskJournal::~TaskJournal() { CloseFile(); }

wxString TaskJournal::PathFor(const wxString& home, const wxString& kind, const wxString& identity) {
  return StatePath(home, kind, identity, ".journal");
}

// Replaced characters and the length cap can make two identities look alike: "a.b" and "a b" both
// become "a_b". The hash is taken from the full, unreduced identity to tell them apart.
wxString TaskJournal::StatePath(const wxString& home, const wxString& kind, const wxString& identity,
                                const char* extension) {
  wxString safe;
  for (wxString::const_iterator it = identity.begin();
       it != identity.end() && safe.length() < Tollomar::Limits::kMaxJournalIdentityChars; ++it) {
    const wxUniChar c = *it;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    safe += plain ? wxString(c) : wxString("_");
  }
  return home + "/state/" + kind + "-" + safe + "-" + wxString::Format("%016llx", Tollomar::NameHash(identity)) +
         extension;
}

void TaskJournal::CloseFile() {
  if (m_fd >= 0) Tollomar::CurrentFileSystem()->Close(m_fd);
  m_fd = -1;
}

// May be called again: the old descriptor and records go first, so two journals never mix. Each
// failure leaves the descriptor at -1, and Append then refuses every entry.
bool TaskJournal::Open(const wxString& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CloseFile();
  m_open.clear();
  m_order.clear();
  m_path = path;
  const std::string file = PathBytes(path);
  const std::string folder = file.substr(0, file.rfind('/'));
  if (Tollomar::FolderEntry::Of(folder).MakeFolder(0700) != 0) {
    LOG4CXX_ERROR(logger, "The journal folder cannot be made: " << folder);
    return false;
  }

  // Read what an earlier run left (a journal is emptied whenever no record
  // is open: one near the cap holds more open tasks than any run leaves).
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  std::string text;
  switch (Tollomar::ReadSmallFile(file, Tollomar::Limits::kMaxTaskJournalBytes,
                                  Tollomar::SmallFileOwner::Anyone, &text)) {
    // A missing file counts as an empty journal, so a first start goes on to create it.
    case Tollomar::SmallFileResult::Read:
    case Tollomar::SmallFileResult::Missing:
      break;
    // Returning here comes before the rewrite, so the records in the oversized file stay on disk
    // as they are.
    case Tollomar::SmallFileResult::TooLarge:
      LOG4CXX_ERROR(logger, "The journal is larger than " << Tollomar::Limits::kMaxTaskJournalBytes
                                                          << " bytes and is not read: " << file);
      return false;
    default:
      LOG4CXX_ERROR(logger, "The journal cannot be read: " << file);
      return false;
  }
  // A torn last line (a crash while writing) is no entry.
  for (const std::string& line : Tollomar::RecordField::Lines(text)) {
    const std::vector<std::string> words = Tollomar::RecordField::Words(line);
    // Two words are enough, since an acknowledgement such as "A 7" has no fields. Entries that do
    // not parse are skipped and the replay goes on.
    if (words.size() < 2 || words[0].size() != 1) continue;
    long long id = 0;
    if (!Tollomar::ParseExactInt64(words[1], &id)) continue;
    std::vector<wxString> fields;
    bool ok = true;
    // One unreadable field stops the loop and discards the entry, so Apply never sees a partial
    // list.
    for (size_t i = 2; i < words.size() && ok; ++i) {
      wxString field;
      ok = Unescape(words[i], &field);
      fields.push_back(field);
    }
    if (ok) Apply(words[0][0], id, fields);
  }

  // Written anew with the open records only: acknowledged entries and a
  // torn last line go.
  std::string compact;
  // The order within a record matters at the next replay: the claim or intent line opens the
  // record and resets it, and the document, placed and outcome lines only take effect on a record
  // already open.
  for (long long id : m_order) {
    const Record& r = m_open[id];
    // A claim whose signing began reads as an intent of the older form.
    compact += (r.signing ? "I " : "C ") + std::to_string(id);
    for (const wxString& f : r.intent) compact += " " + Escape(f);
    compact += "\n";
    if (!r.document.empty())
      compact += "D " + std::to_string(id) + " " + Escape(r.document) + " " +
                 Escape(wxString(r.claimed.ToRecord().c_str(), wxConvUTF8)) + "\n";
    for (const FileIdentity& placed : r.placed)
      compact +=
          "P " + std::to_string(id) + " " + Escape(wxString(placed.ToRecord().c_str(), wxConvUTF8)) + "\n";
    if (r.hasOutcome) {
      compact += "O " + std::to_string(id);
      for (const wxString& f : r.outcome) compact += " " + Escape(f);
      compact += "\n";
    }
  }
  Tollomar::AtomicFileOptions options;
  options.mode = 0600;
  options.exactMode = true;
  const Tollomar::FolderEntry journal = Tollomar::FolderEntry::Of(file);
  if (!journal.ok() ||
      !Tollomar::AtomicFile::WriteAt(journal.folder(), journal.name(), compact.data(), compact.size(), options)) {
    LOG4CXX_ERROR(logger, "The journal cannot be written: " << file);
    return false;
  }
  // Opened after the rewrite so that appends go to the compacted file. O_APPEND also matters to
  // Ack: after it truncates the file, the next entry starts at offset 0 instead of leaving a gap
  // of zero bytes. O_NOFOLLOW refuses a symbolic link at the journal's name.
  m_fd = fs->OpenAt(journal.folder(), journal.name(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (m_fd < 0) {
    LOG4CXX_ERROR(logger, "The journal cannot be opened for writing: " << file);
    return false;
  }
  if (!m_open.empty())
    LOG4CXX_WARN(logger, m_open.size() << " task(s) of an earlier run are still open in " << file);
  return true;
}

// Changes memory only, for replayed and new entries alike, so a restart rebuilds the state by the
// same rules. For task 7, "C" opens the record, "S" sets signing, "O" stores the outcome and "A"
// removes it. Entries other than "I" and "C" have no effect on an id that is not open.
void TaskJournal::Apply(char kind, long long id, const std::vector<wxString>& fields) {
  if (kind == 'I' || kind == 'C') {
    // A repeated claim of an open id keeps its place in the order and is not listed twice.
    if (m_open.count(id) == 0) m_order.push_back(id);
    Record& r = m_open[id];
    r.id = id;
    r.intent = fields;
    r.signing = kind == 'I';
    // A new claim starts afresh: an outcome or file identity left from an earlier attempt must not
    // count for this one.
    r.hasOutcome = false;
    r.outcome.clear();
    r.document.clear();
    r.claimed = FileIdentity();
    r.placed.clear();
  } else if (kind == 'S') {
    auto it = m_open.find(id);
    if (it != m_open.end()) it->second.signing = true;
  } else if (kind == 'D' || kind == 'P') {
    // An identity that does not read binds nothing: an entry without one
    // is no entry.
    auto it = m_open.find(id);
    FileIdentity file;
    // The count is checked before fields.back(), which must not be called on an empty list. The
    // identity is the last field of both kinds: second after the path for "D", alone for "P".
    if (it == m_open.end() || fields.size() != (kind == 'D' ? 2u : 1u) ||
        !FileIdentity::FromRecord(std::string(fields.back().utf8_str()), &file) || !file.exists)
      return;
    // Placed files accumulate, whereas a later document entry replaces the earlier one. An empty
    // path is ignored because it stands for no document in the record.
    if (kind == 'P') {
      it->second.placed.push_back(file);
    } else if (!fields[0].empty()) {
      it->second.document = fields[0];
      it->second.claimed = file;
    }
  } else if (kind == 'O') {
    auto it = m_open.find(id);
    if (it == m_open.end()) return;
    it->second.hasOutcome = true;
    it->second.outcome = fields;
  } else if (kind == 'A') {
    m_open.erase(id);
    // Both containers must lose the id together. One left in the order would make Open's rewrite
    // create an empty record and OpenRecords throw from at().
    m_order.erase(std::remove(m_order.begin(), m_order.end(), id), m_order.end());
  }
}

// Requires m_mutex held and leaves the records untouched. An acknowledgement of task 7 becomes "A
// 7" and a newline; further fields follow as escaped words.
bool TaskJournal::Append(char kind, long long id, const std::vector<wxString>& fields, bool sync) {
  if (m_fd < 0) return false;
  std::string line(1, kind);
  line += " " + std::to_string(id);
  for (const wxString& f : fields) line += " " + Escape(f);
  line += "\n";
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  if (!Tollomar::WriteAll(fs, m_fd, line.data(), line.size())) {
    LOG4CXX_ERROR(logger, "Writing the journal failed: " << Tollomar::ToLog(m_path));
    return false;
  }
  // Only a caller that asks for sync learns here whether the entry reached the disk; without it,
  // true means no more than that the write was accepted.
  if (sync && fs->Fsync(m_fd) != 0) {
    LOG4CXX_ERROR(logger, "Syncing the journal failed: " << Tollomar::ToLog(m_path));
    return false;
  }
  return true;
}

bool TaskJournal::WriteClaim(long long id, const std::vector<wxString>& fields) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // On failure the task is not opened in memory, so the marks that need an open record refuse it
  // too. The line may still be in the file if only the sync failed, and a later Open would then
  // read it.
  if (!Append('C', id, fields, true)) return false;
  Apply('C', id, fields);
  return true;
}

bool TaskJournal::MarkSigning(long long id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The open check comes first, so no signing line is written for an unknown or acknowledged task.
  if (m_open.count(id) == 0 || !Append('S', id, {}, true)) return false;
  Apply('S', id, {});
  return true;
}

bool TaskJournal::MarkDocument(long long id, const wxString& path, const FileIdentity& claimed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::vector<wxString> fields{path, wxString(claimed.ToRecord().c_str(), wxConvUTF8)};
  if (m_open.count(id) == 0 || !Append('D', id, fields, true)) return false;
  Apply('D', id, fields);
  return true;
}

bool TaskJournal::MarkPlaced(long long id, const FileIdentity& placed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // False can thus mean that the task is not open, in which case nothing is kept, or that the
  // entry was not synced, in which case memory has it.
  if (m_open.count(id) == 0) return false;
  const std::vector<wxString> fields{wxString(placed.ToRecord().c_str(), wxConvUTF8)};
  // Kept in memory even when the disk refused it: this run still knows
  // what it placed.
  Apply('P', id, fields);
  return Append('P', id, fields, true);
}

bool TaskJournal::WriteOutcome(long long id, const std::vector<wxString>& fields) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Kept in memory even when the disk refused it: the engine still tries
  // the database with it.
  Apply('O', id, fields);
  return Append('O', id, fields, true);
}

void TaskJournal::Ack(long long id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Acknowledging twice is harmless: the second call finds no record and writes nothing.
  if (m_open.count(id) == 0) return;
  // Applied before the test below, which asks whether this was the last open record. With tasks 7
  // and 8 open, acknowledging 7 appends a line and acknowledging 8 then truncates the file.
  Apply('A', id, {});
  if (m_open.empty() && m_fd >= 0) {
    // Nothing open: the file is emptied, secrets of finished tasks with it.
    if (ftruncate(m_fd, 0) != 0) Append('A', id, {}, false);
  } else {
    Append('A', id, {}, false);
  }
}

bool TaskJournal::IsOpen(long long id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_open.count(id) != 0;
}

std::optional<TaskJournal::Record> TaskJournal::Find(long long id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_open.find(id);
  if (it == m_open.end()) return std::nullopt;
  // Returns a copy made under the lock, so the caller can keep it while other operations change or
  // remove the record.
  return it->second;
}

std::vector<TaskJournal::Record> TaskJournal::OpenRecords() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Record> records;
  // Walks the order list because the map sorts by id, which need not be the order in which tasks
  // were claimed.
  for (long long id : m_order) records.push_back(m_open.at(id));
  return records;
}

}  // namespace TaskQueue
