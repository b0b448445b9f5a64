// Damaged batch records kept under dated names, and the batches they hold
// until the operator removes them.
#include "engines/Capture/KeptRecordHolds.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "engines/Capture/CaptureJournal.h"
#include "engines/Capture/CaptureMessages.h"
#include "logging/ILogTarget.h"
#include "util/AtomicFile.h"
#include "util/BrokenName.h"
#include "util/Limits.h"
#include "util/SmallFile.h"
#include "util/TreeFolder.h"

KeptRecordHolds::KeptRecordHolds(EventSink event, int module) : m_event(std::move(event)), m_module(module) {}

void KeptRecordHolds::KeepDamaged(Tollomar::TreeFolder& folder, const std::string& name, const std::string& text,
                                  bool own) {
  // Kept beside, never replacing another kept record.
  const std::string aside = Tollomar::BrokenName(name);
  std::string kept = name;
  for (int n = 0; n < Tollomar::Limits::kMaxBrokenNameAttempts && kept == name; ++n) {
    const std::string candidate = n == 0 ? aside : aside + "-" + std::to_string(n);
    if (folder.Rename(name, candidate, false)) kept = candidate;
    else if (folder.error() != EEXIST) break;
  }
  if (!own) {
    // Someone else's file at the record's name tells nothing of a batch.
    m_event(EVENT_ERROR, m_module, folder.PathOf(kept),
            wxString::Format(CaptureMessages::Text(CaptureMessages::JOURNAL_BROKEN), folder.PathOf(kept)));
    return;
  }
  wxString indexFile;
  // Left at its name, the record would be written over by the next
  // batch's, which would end its hold: every batch waits.
  if (kept == name || !CaptureJournal::IndexFileOf(text, &indexFile)) indexFile.clear();
  Hold(folder, kept, folder.Entry(kept), indexFile);
}

void KeptRecordHolds::HoldKept(Tollomar::TreeFolder& folder, const std::string& name) {
  const std::string prefix = name + ".broken-";
  std::vector<std::string> names;
  const int listing = dup(folder.fd());
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  while (struct dirent* entry = readdir(dir))
    if (std::string(entry->d_name).rfind(prefix, 0) == 0) names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& kept : names) {
    // Only the service's own: a file of such a name that anyone else made
    // holds nothing.
    struct stat st;
    if (fstatat(folder.fd(), kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        !Tollomar::IsOwnFile(st))
      continue;
    std::string text;
    wxString indexFile;
    if (Tollomar::ReadSmallFileAt(folder.fd(), kept, Tollomar::Limits::kMaxCaptureJournalBytes,
                                  Tollomar::SmallFileOwner::Service, &text) != Tollomar::SmallFileResult::Read ||
        !CaptureJournal::IndexFileOf(text, &indexFile))
      indexFile.clear();
    Hold(folder, kept, FileIdentity::FromStat(st), indexFile);
  }
}

void KeptRecordHolds::Hold(const Tollomar::TreeFolder& folder, const std::string& kept, const FileIdentity& file,
                           const wxString& indexFile) {
  m_holds.push_back(KeptRecord{kept, file, indexFile});
  const wxString where = folder.PathOf(kept);
  if (indexFile.empty())
    m_event(EVENT_ERROR, m_module, where,
            wxString::Format(CaptureMessages::Text(CaptureMessages::JOURNAL_BROKEN_ALL_HELD), where));
  else
    m_event(EVENT_ERROR, m_module, indexFile,
            wxString::Format(CaptureMessages::Text(CaptureMessages::JOURNAL_BROKEN_BATCH_HELD), indexFile, where));
}

bool KeptRecordHolds::Holds(const Tollomar::TreeFolder* folder, const wxString& indexFile) {
  // A hold ends with its record, which the operator removes once the
  // batch is settled; a folder that cannot be looked at ends none.
  if (folder != nullptr)
    m_holds.erase(std::remove_if(m_holds.begin(), m_holds.end(),
                                 [&](const KeptRecord& hold) { return !folder->Entry(hold.kept).SameFile(hold.file); }),
                  m_holds.end());
  for (const KeptRecord& hold : m_holds)
    if (hold.indexFile.empty() || hold.indexFile == indexFile) return true;
  return false;
}
