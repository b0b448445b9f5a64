// Folders under transfer: ".upload" in a folder of the input tree (or
// above it), ".download" / ".downlad" in the corresponding folder of the
// output tree (or above it), each block reported once when it begins and
// once when it ends.
#include "config/entities/CFilestoreProperties.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "engines/Filestore/DirectoryLock.h"
#include "engines/Filestore/FilestoreEngine.h"
#include "logging/ILogTarget.h"
#include "util/BeneathPath.h"
#include "util/FileUtility.h"
#include "util/Logging.h"

bool FilestoreEngine::CheckBlockStatus(wxString folder) {
  LOG4CXX_DEBUG(logger, "checking block status for " << Tollomar::ToLog(folder));
  if (m_properties == nullptr) return false;
  const wxString input = m_properties->GetInputdir();
  const wxString output = m_properties->GetOutputdir();

  // The levels from the roots down to the folder itself (the roots alone
  // for a folder that does not lie below the input root).
  wxArrayString inputSide, outputSide;
  inputSide.Add(input);
  outputSide.Add(output);
  wxString rest;
  if (Tollomar::RelativeBelow(input, folder, &rest) && !rest.empty()) {
    for (size_t i = 0; i < rest.length(); ++i) {
      if (rest[i] != '/') continue;
      inputSide.Add(input + "/" + rest.Left(i));
      outputSide.Add(output + "/" + rest.Left(i));
    }
    inputSide.Add(input + "/" + rest);
    outputSide.Add(output + "/" + rest);
  }
  bool blocked = false;
  for (size_t level = 0; level < inputSide.GetCount() && !blocked; ++level)
    blocked = FileUtility::existsUploadSemaphore(inputSide[level]) ||
              FileUtility::existsDownloadSemaphore(outputSide[level]);

  if (blocked) {
    if (!IsAlreadyLocked(folder)) SetDirLock(folder);
    return true;
  }
  if (IsAlreadyLocked(folder)) RemoveDirLock(folder);
  return false;
}

bool FilestoreEngine::IsAlreadyLocked(wxString folder) {
  for (wxList::compatibility_iterator node = m_lockList->GetFirst(); node; node = node->GetNext())
    if (static_cast<DirectoryLock*>(node->GetData())->GetDirectory().compare(folder) == 0) return true;
  return false;
}

void FilestoreEngine::SetDirLock(wxString folder) {
  DirectoryLock* lock = new DirectoryLock(folder);
  Event(EVENT_INFO, MODULE_SIGNATURE, folder, CFMsg(10169, folder));
  m_lockList->Append(lock);
}

void FilestoreEngine::RemoveDirLock(wxString folder) {
  wxList::compatibility_iterator node = m_lockList->GetFirst();
  while (node) {
    wxList::compatibility_iterator next = node->GetNext();
    DirectoryLock* lock = static_cast<DirectoryLock*>(node->GetData());
    if (lock->GetDirectory().compare(folder) == 0) {
      m_lockList->Erase(node);
      const wxString since = lock->GetLockTimestamp()->Format("%d.%m.%y %H:%M:%S", wxDateTime::Local);
      Event(EVENT_INFO, MODULE_SIGNATURE, folder, CFMsg(10170, folder, since));
      delete lock;
    }
    node = next;
  }
}

void FilestoreEngine::ReportEngineBlocked() { Event(EVENT_SUCCESS, MODULE_SIGNATURE, "", CMsg(10171)); }
