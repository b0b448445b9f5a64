/*
 * Claims an input folder through InputRootLock and turns the outcome into an event and a yes or no
 * for the caller. True means the engine may work on the folder, even where an error event was
 * raised. Just the outcomes that involve another claim leave the switch by break and reach the
 * conflict report at the end.
 */
#include "engines/base/common/InputClaim.h"

#include <cstdlib>

#include "core/TextPair.h"
#include "core/TollomarCore.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "logging/ILogTarget.h"
#include "util/FileIdentity.h"

namespace {

// "%s": the shared claims folder, the input folder, the shared claims
// folder again.
const TextPair kSharedFolderMissing = {
    "The shared claims folder %s does not exist, so only instances of this service user are kept "
    "off the input directory %s: an instance of another user could work on it at the same time. "
    "Make the folder once for every service user (their group, mode 2770: install -d -m 2770 -g "
    "<group> %s; TOLLOMAR_CLAIMS_DIR names another) and start the service again.",
    "Der gemeinsame Belegungsordner %s existiert nicht, daher werden nur Instanzen dieses "
    "Dienstbenutzers vom Eingangsverzeichnis %s ferngehalten: eine Instanz eines anderen "
    "Benutzers könnte gleichzeitig damit arbeiten. Legen Sie den Ordner einmal für alle "
    "Dienstbenutzer an (ihre Gruppe, Modus 2770: install -d -m 2770 -g <Gruppe> %s; "
    "TOLLOMAR_CLAIMS_DIR nennt einen anderen) und starten Sie den Dienst erneut."};

}  // namespace

// A variable that is set but empty counts as not set. The environment is read anew at each call.
std::string SharedClaimsFolder() {
  const char* setting = std::getenv("TOLLOMAR_CLAIMS_DIR");
  return setting != nullptr && setting[0] != '\0'
             ? std::string(setting)
             : std::string(Tollomar::InputRootLock::kDefaultSharedFolder);
}

bool ClaimInputFolder(Tollomar::InputRootLock& lock, const wxString& folder, TollomarCore* core,
                      const ClaimEvent& event) {
  using FilestoreMessages::Text;
  using Tollomar::InputRootLock;
  const std::string shared = SharedClaimsFolder();
  const InputRootLock::Result claim = lock.Acquire(PathBytes(folder), shared);
  // Used in the texts for Inside and Contains, which name the other tree as well as this folder.
  const wxString other(lock.other().c_str(), wxConvFile);
  switch (claim) {
    case InputRootLock::Result::Held:
      return true;
    // The claim holds among this user's instances alone, so the engine starts but the operator is
    // told. The shared folder is passed twice because the text names it again in its install
    // command.
    case InputRootLock::Result::HeldForUser: {
      const wxString sharedText(shared.c_str(), wxConvFile);
      event(EVENT_ERROR, folder,
            wxString::Format(InCatalogueLanguage(kSharedFolderMissing), sharedText, folder, sharedText));
      return true;
    }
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
      // Both outcomes raise the same text with the lock's reason, but Unsupported lets the engine
      // run unclaimed while Failed stops it. Returning here keeps either from being reported as an
      // instance conflict.
      const bool usable = claim == InputRootLock::Result::Unsupported;
      event(EVENT_ERROR, folder,
            wxString::Format(Text(FilestoreMessages::INPUT_NOT_CLAIMED), folder,
                             wxString(lock.reason().c_str(), wxConvFile)));
      return usable;
    }
  }
  if (core != nullptr) core->ReportInstanceConflict();
  return false;
}
