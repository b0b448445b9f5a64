// Folders under transfer, each block reported once when it begins and
// once when it ends.
#include "engines/Filestore/FolderBlocks.h"

#include <wx/arrstr.h>

#include <utility>

#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "engines/Filestore/DirectoryLock.h"
#include "logging/ILogTarget.h"
#include "util/BeneathPath.h"
#include "util/FileUtility.h"

FolderBlocks::FolderBlocks(EventSink event) : m_event(std::move(event)) {}

FolderBlocks::~FolderBlocks() {
  for (wxList::compatibility_iterator node = m_locks.GetFirst(); node; node = node->GetNext())
    delete static_cast<DirectoryLock*>(node->GetData());
  m_locks.Clear();
}

bool FolderBlocks::Check(const wxString& input, const wxString& output, const wxString& folder) {
  // The levels from the roots down to the folder itself (the roots alone
  // for a folder that does not lie below the input root).
  wxArrayString inputSide, outputSide;
  inputSide.Add(input);
  outputSide.Add(output);
  wxString rest;
  // With input "/in" and folder "/in/a/b", rest is "a/b": the loop meets the slash at i = 1 and
  // adds "/in/a", and the line after the loop adds "/in/a/b". The last level has no slash behind
  // it, so the loop alone would miss it.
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
  // Every Add on one side has its partner on the other, so one index serves both lists. The walk
  // ends at the first semaphore found, since one at any level blocks the folder.
  for (size_t level = 0; level < inputSide.GetCount() && !blocked; ++level)
    blocked = FileUtility::existsUploadSemaphore(inputSide[level]) ||
              FileUtility::existsDownloadSemaphore(outputSide[level]);

  // The events mark changes only: a folder blocked over many passes has its record from the first
  // of them, and one that was never blocked has none to drop.
  if (blocked) {
    if (!IsLocked(folder)) Lock(folder);
    return true;
  }
  if (IsLocked(folder)) Unlock(folder);
  return false;
}

bool FolderBlocks::IsLocked(const wxString& folder) const {
  for (wxList::compatibility_iterator node = m_locks.GetFirst(); node; node = node->GetNext())
    if (static_cast<DirectoryLock*>(node->GetData())->GetDirectory().compare(folder) == 0) return true;
  return false;
}

void FolderBlocks::Lock(const wxString& folder) {
  // The record is what later supplies the time told in event 10170, so it is made when the block
  // is first seen.
  DirectoryLock* lock = new DirectoryLock(folder);
  m_event(EVENT_INFO, MODULE_SIGNATURE, folder, CFMsg(10169, folder));
  m_locks.Append(lock);
}

void FolderBlocks::Unlock(const wxString& folder) {
  wxList::compatibility_iterator node = m_locks.GetFirst();
  while (node) {
    // The successor is fetched first because Erase invalidates the node it is given.
    wxList::compatibility_iterator next = node->GetNext();
    DirectoryLock* lock = static_cast<DirectoryLock*>(node->GetData());
    if (lock->GetDirectory().compare(folder) == 0) {
      m_locks.Erase(node);
      // The list does not delete its contents, so the record is still valid after Erase; it is
      // deleted only once its timestamp has gone into the message.
      const wxString since = lock->GetLockTimestamp()->Format("%d.%m.%y %H:%M:%S", wxDateTime::Local);
      m_event(EVENT_INFO, MODULE_SIGNATURE, folder, CFMsg(10170, folder, since));
      delete lock;
    }
    node = next;
  }
}

void FolderBlocks::ReportEngineBlocked() { m_event(EVENT_SUCCESS, MODULE_SIGNATURE, "", CMsg(10171)); }
