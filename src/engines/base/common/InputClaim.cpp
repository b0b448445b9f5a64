#include "engines/base/common/InputClaim.h"

#include "core/TollomarCore.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "logging/ILogTarget.h"
#include "util/FileIdentity.h"

bool ClaimInputFolder(Tollomar::InputRootLock& lock, const wxString& folder, TollomarCore* core,
                      const ClaimEvent& event) {
  using FilestoreMessages::Text;
  using Tollomar::InputRootLock;
  const InputRootLock::Result claim = lock.Acquire(PathBytes(folder));
  const wxString other(lock.other().c_str(), wxConvFile);
  switch (claim) {
    case InputRootLock::Result::Held:
      return true;
    case InputRootLock::Result::Busy:
      event(EVENT_ERROR, folder, wxString::Format(Text(FilestoreMessages::INPUT_IN_USE), folder));
      break;
    case InputRootLock::Result::Inside:
      event(EVENT_ERROR, folder,
            wxString::Format(Text(FilestoreMessages::INPUT_INSIDE_CLAIMED), folder, other));
      break;
    case InputRootLock::Result::Contains:
      event(EVENT_ERROR, folder,
            wxString::Format(Text(FilestoreMessages::INPUT_HOLDS_CLAIMED), folder, other));
      break;
    case InputRootLock::Result::Unsupported:
    case InputRootLock::Result::Failed: {
      const bool usable = claim == InputRootLock::Result::Unsupported;
      event(usable ? EVENT_WARNING : EVENT_ERROR, folder,
            wxString::Format(Text(FilestoreMessages::INPUT_NOT_CLAIMED), folder,
                             wxString(lock.reason().c_str(), wxConvFile)));
      return usable;
    }
  }
  if (core != nullptr) core->ReportInstanceConflict();
  return false;
}
