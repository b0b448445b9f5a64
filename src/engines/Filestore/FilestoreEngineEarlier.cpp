// The earlier files at a document's places (its result in any form, its
// backup): set aside and recorded before an attempt writes any of them,
// settled when it ends, and, after a kill, at the next start.
#include <algorithm>

#include "config/entities/CFilestoreProperties.h"
#include "engines/Filestore/EarlierRecord.h"
#include "engines/Filestore/FilestoreEngine.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "engines/base/common/TreeFiles.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/EarlierFiles.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/Logging.h"
#include "util/OpenedFile.h"
#include "util/TreeFolder.h"

std::vector<wxString> FilestoreEngine::PlacesOf(CTaskDescriptor* task) const {
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  std::vector<wxString> results{record->getDestfile()};
  // An image may become "<name>.pdf" on the road.
  if (record->getFiletype() == TaskDocumentDescriptor::FILETYPE_IMAGE) results.push_back(record->getDestfile() + ".pdf");
  const wxString extensions[] = {record->getDetachedSigfileExt(), record->getEnvelopedSigfileExt(),
                                 record->getTimestampExt(), record->getDigestSigfileExt()};
  std::vector<wxString> places;
  for (const wxString& result : results) {
    places.push_back(result);
    for (const wxString& extension : extensions)
      if (!extension.empty()) places.push_back(result + "." + extension);
  }
  if (m_properties->IsBackupDocuments()) places.push_back(record->getBackupfile());
  return places;
}

bool FilestoreEngine::SetAsideEarlier(CTaskDescriptor* task, Tollomar::OpenedFile& document) {
  Attempt* attempt = CurrentAttempt();
  if (attempt == nullptr) return true;
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  attempt->places = PlacesOf(task);
  if (m_properties->IsBackupDocuments()) attempt->backupPath = record->getBackupfile();
  std::vector<wxString> planned;
  for (const wxString& place : attempt->places) {
    // Another document's result stays where it is: the placement there is
    // refused (DestinationTaken).
    if (place != attempt->backupPath && m_ledger.TakenByOther(place)) continue;
    planned.push_back(place);
  }
  // A backup of these very bytes that an attempt cut short left (a kill
  // after its copy) is this attempt's: kept, no second copy beside it.
  if (!attempt->backupPath.empty() && BackupHolds(attempt->backupPath, document, &attempt->backupKept))
    planned.erase(std::remove(planned.begin(), planned.end(), attempt->backupPath), planned.end());
  std::unique_ptr<Tollomar::EarlierFiles> earlier(new Tollomar::EarlierFiles());
  const auto ownResult = [&](const wxString& place) {
    return place == attempt->backupPath || !ResultOfAnotherDocument(place);
  };
  std::vector<wxString> others;
  // A folder that cannot be opened now takes no placement later either;
  // but a file that got no dated name would be replaced.
  if (!earlier->Plan(Trees(), planned, ownResult, &others)) {
    for (const wxString& place : planned) {
      bool found = std::find(others.begin(), others.end(), place) != others.end();
      for (const Tollomar::EarlierFiles::Entry& entry : earlier->entries()) found = found || entry.path == place;
      if (!found && m_ledger.At(place).regular && !ResultOfAnotherDocument(place)) return false;
    }
  }
  if (earlier->entries().empty()) return true;

  // Recorded before the first rename: a kill at any later moment leaves a
  // record that the next start settles. (Without a state folder a kill
  // leaves them under their dated names.)
  wxString path;
  if (!m_earlierFolder.empty()) {
    EarlierRecord written;
    written.source = record->getSourcefile();
    written.sourceFile = document.identity();
    // Placed last: the document itself (beside its signature, or signed in
    // itself), or the enveloping signature that stands for it.
    const wxString enveloped = "." + record->getEnvelopedSigfileExt();
    for (const wxString& document : {record->getDestfile(), record->getDestfile() + ".pdf"})
      for (const wxString& place : attempt->places)
        if (place == document || place == document + enveloped) written.finals.push_back(place);
    written.entries = earlier->entries();
    if (!written.Save(m_earlierFolder, &path)) {
      LOG4CXX_ERROR(logger, "The earlier files of a document cannot be recorded in " << Tollomar::ToLog(m_earlierFolder));
      return false;
    }
  }
  if (!earlier->SetAside(Trees())) {
    if (!path.empty()) Tollomar::FolderEntry::Of(path).Unlink();
    return false;
  }
  attempt->earlier = std::move(earlier);
  attempt->earlierRecord = path;
  return true;
}

void FilestoreEngine::AbandonAttemptFiles() {
  m_ledger.RemoveAttemptFiles();
  SettleEarlier();
}

void FilestoreEngine::SettleEarlier() {
  Attempt* attempt = CurrentAttempt();
  if (attempt == nullptr || !attempt->earlier) return;
  bool newResult = false;
  for (const wxString& place : attempt->places)
    newResult = newResult || (place != attempt->backupPath && m_ledger.PlacedByAttempt(place));
  // Without a new result the attempt's backup makes room for the earlier one.
  const auto madeBackup = [&] {
    return attempt->backupMade.exists && m_ledger.At(attempt->backupPath).SameFile(attempt->backupMade);
  };
  if (!newResult && madeBackup()) {
    for (const Tollomar::EarlierFiles::Entry& entry : attempt->earlier->entries()) {
      Tollomar::TreeFolder folder;
      std::string name;
      if (entry.path == attempt->backupPath &&
          Trees().OpenFolderOf(entry.path, &folder, &name) == Tollomar::TreeFolder::Status::Opened)
        folder.RemoveIfSame(name, attempt->backupMade);
    }
  }
  // A new result replaces the earlier one whole: a file of the earlier
  // result that the new one does not have (its signature file beside a
  // new time stamp, say) goes with it.
  std::vector<Tollomar::EarlierFiles::Entry> staying;
  const bool settled = attempt->earlier->Settle(
      Trees(), [&](const wxString& place) { return place == attempt->backupPath ? newResult && madeBackup() : newResult; },
      &staying);
  attempt->earlier.reset();
  for (const Tollomar::EarlierFiles::Entry& entry : staying)
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, entry.path,
          wxString::Format(FilestoreMessages::Text(FilestoreMessages::EARLIER_STAYS_ASIDE), entry.aside));
  // Unsettled, the record stays for the next start.
  if (!settled)
    LOG4CXX_ERROR(logger, "Earlier files stay set aside until the next start: " << Tollomar::ToLog(attempt->earlierRecord));
  else if (!attempt->earlierRecord.empty())
    Tollomar::FolderEntry::Of(attempt->earlierRecord).Unlink();
  attempt->earlierRecord.clear();
}

void FilestoreEngine::PutBackEarlierFiles() {
  if (m_earlierFolder.empty()) return;
  for (const wxString& path : EarlierRecord::InFolder(m_earlierFolder)) {
    EarlierRecord record;
    if (!record.Load(path)) {
      LOG4CXX_ERROR(logger, "A damaged record of earlier files is left as it is: " << Tollomar::ToLog(path));
      continue;
    }
    // The interrupted attempt had not finished while its document still
    // lies where it was taken, nor (whatever the depositor did with the
    // document meanwhile) before a new file stood at one of its final
    // places: whatever it had placed is no whole result then.
    Tollomar::OpenedFile source;
    bool unfinished = OpenInput(record.source, &source) && source.identity().SameFile(record.sourceFile);
    if (!unfinished && !record.finals.empty()) {
      bool reached = false;
      for (const wxString& place : record.finals) {
        Tollomar::TreeFolder folder;
        std::string name;
        if (Trees().OpenFolderOf(place, &folder, &name) != Tollomar::TreeFolder::Status::Opened) continue;
        const FileIdentity now = folder.Entry(name);
        bool earlierFile = false;
        for (const Tollomar::EarlierFiles::Entry& entry : record.entries)
          earlierFile = earlierFile || (entry.path == place && now.SameFile(entry.file));
        reached = reached || (now.regular && !earlierFile);
      }
      unfinished = !reached;
    }
    bool settled = true;
    for (const Tollomar::EarlierFiles::Entry& entry : record.entries) {
      Tollomar::TreeFolder folder;
      std::string name, aside;
      wxString asideFolder;
      if (!Tollomar::SplitFolderPath(entry.aside, &asideFolder, &aside) ||
          Trees().OpenFolderOf(entry.path, &folder, &name) != Tollomar::TreeFolder::Status::Opened ||
          folder.path() != asideFolder) {
        LOG4CXX_ERROR(logger, "An earlier file set aside cannot be reached below the configured folders, its record "
                              "stays: " << Tollomar::ToLog(entry.aside));
        settled = false;
        continue;
      }
      // Back already, or dropped behind a whole result.
      if (!folder.Entry(aside).SameFile(entry.file)) continue;
      if (folder.Entry(name).exists) {
        if (!unfinished) {
          Event(EVENT_WARNING, MODULE_POSTPROCESSING, entry.path,
                wxString::Format(FilestoreMessages::Text(FilestoreMessages::EARLIER_KEPT_ASIDE), entry.aside));
          continue;
        }
        // Never removed: what the interrupted attempt left goes aside in turn.
        if (!Tollomar::SetAside(Trees(), entry.path)) {
          settled = false;
          continue;
        }
      }
      if (Tollomar::EarlierFiles::PutBack(Trees(), {entry}))
        Event(EVENT_INFO, MODULE_POSTPROCESSING, entry.path,
              FilestoreMessages::Text(FilestoreMessages::EARLIER_PUT_BACK));
      else
        settled = false;
    }
    if (settled) Tollomar::FolderEntry::Of(path).Unlink();
  }
}
