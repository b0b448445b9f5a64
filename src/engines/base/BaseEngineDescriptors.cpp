// The task's own settings applied to the road's copy of its prepared
// descriptor, and the side files that tasks name (trusted folders).
#include <fcntl.h>

#include "config/entities/CConfiguration.h"
#include "config/entities/CFilestoreProperties.h"
#include "config/entities/CKodakEngineDescriptor.h"
#include "config/entities/CKofaxEngineDescriptor.h"
#include "config/entities/CKofaxXmlEngineDescriptor.h"
#include "config/entities/CSignaturePosition.h"
#include "config/entities/FileSignPositionConfig.h"
#include "config/entities/FileSignSettings.h"
#include "config/entities/NetworkConnectorEngineProperties.h"
#include "config/entities/SideFileValues.h"
#include "config/reader/FileSignSettingsParser.h"
#include "core/ApplicationContext.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/base/CBaseEngine.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/PreparedDescriptors.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "util/BeneathPath.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/Logging.h"
#include "util/ServiceFiles.h"

using ostrelapi::core::CSignatureDescriptor;
using ostrelapi::core::CSignatureStatus;
using Tollomar::Configuration::CConfiguration;
using Tollomar::Configuration::CFileSignPositionConfig;
using Tollomar::Configuration::CFileSignSettings;
using Tollomar::Configuration::CFileSignSettingsParser;
using Tollomar::Configuration::CSignaturePosition;
using Tollomar::Configuration::SideFileValues;

namespace {

// True as soon as one character is below 0x20 or equal to 0x7f: "a\nb" stops at the newline, 0x0a.
// An empty text passes, as the loop does not run.
bool HasControlCharacter(const wxString& text) {
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const wxUniChar c = *it;
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

// --- The task's own settings -------------------------------------------------------

bool CBaseEngine::ApplyTaskSettings(CTaskDescriptor* task, CSignatureDescriptor* copy, const wxString& source,
                                    const TaskSettingsOptions& options, bool* hashFromSettings,
                                    CSignatureStatus* refusal) {
  *hashFromSettings = false;
  // Gates the events and nothing else: the settings are applied whether or not they are announced.
  // SignRemote calls this at each step but announces at the first, so a signature of several steps
  // logs its settings once.
  auto announce = [&](int severity, int module, const wxString& file, const wxString& text) {
    if (options.announce) Event(severity, module, file, text);
  };
  // Refusals are reported as a document failure with the API's wording.
  auto refuse = [&](const wxString& name) {
    // The false returned here is handed straight out of ApplyTaskSettings, so the refusal is
    // filled exactly when the method returns false.
    LOG4CXX_WARN(logger,
                 "Refusing the task's side file outside the trusted folders: " << Tollomar::ToLog(name));
    *refusal =
        CSignatureStatus(ostrelapi::core::ErrorCode::INVALID_ARGUMENT,
                         ostrelapi::core::DefaultErrorText(ostrelapi::core::ErrorCode::INVALID_ARGUMENT), 3);
    return false;
  };

  // An empty reason or location leaves the prepared value standing. Both are set before the
  // settings file is read, so that values from the file replace them further down.
  if (!task->getReason().empty()) {
    announce(EVENT_INFO, MODULE_SIGNATURE, source, CFMsg(10375, task->getReason()));
    copy->setReason(task->getReason());
  }
  if (!task->getLocation().empty()) {
    announce(EVENT_INFO, MODULE_SIGNATURE, source, CFMsg(10374, task->getLocation()));
    copy->setLocation(task->getLocation());
  }
  // The hook sees the task's reason and location, but runs before the position and the side files:
  // whatever it changes in the copy can still be overridden below.
  OnPrepareSignature(copy);

  // The loop does not stop at the first default position, so with two of them marked the later one
  // in the list is set last. It must run before the task's position file, which is the more
  // specific source.
  if (copy->isEmbeddedSignature() && m_configuration != nullptr) {
    const wxList* positions = m_configuration->GetPositions();
    for (wxList::compatibility_iterator node = positions->GetFirst(); node; node = node->GetNext()) {
      const CSignaturePosition* position = static_cast<const CSignaturePosition*>(node->GetData());
      if (position != nullptr && position->getDefault())
        copy->setFormfieldPage(position->getPagePosition(), position->getPage());
    }
  }

  // For a signature that is not embedded the position file is not even looked at, so a name that
  // would be refused has no effect there.
  if (!task->getSignPosFilename().empty() && copy->isEmbeddedSignature()) {
    wxString path;
    Tollomar::UniqueFd opened;
    const TaskFile state = CheckTaskFile(task->getSignPosFilename(), &path, &opened);
    if (state == TaskFile::Refused) return refuse(task->getSignPosFilename());
    CFileSignPositionConfig position;
    // An image named by the position file is accepted relative to two folders: that of the default
    // position's definition and the application home. Without a configuration or a core the
    // matching argument is an empty string.
    const CSignaturePosition* defaultPosition =
        m_configuration != nullptr ? m_configuration->GetDefaultSignaturePosition() : nullptr;
    const ApplicationContext* context = m_core != nullptr ? m_core->GetAppContext() : nullptr;
    position.setTrustedImageFolders(
        defaultPosition != nullptr ? Tollomar::FolderOf(defaultPosition->getDefinition()) : wxString(),
        context != nullptr ? context->GetApplicationHome() : wxString());
    // The content is read from the descriptor that CheckTaskFile opened, with the path passed
    // along beside it. Opening the path again would lose the tie to the file that was checked. The
    // descriptor has to stay open until loadConfig returns.
    if (state == TaskFile::Usable && position.loadConfig(path, opened.get())) {
      announce(EVENT_INFO, MODULE_SIGNATURE, source, CFMsg(11038, position.getName()));
      position.assignSignaturPosition(copy);
      // The image the position file names is outside input too: opened
      // through the one opener, read from that descriptor. One that cannot
      // be used makes the signature invisible (the remote road, whose
      // steps must agree on the appearance, drops only the background);
      // one that is not there leaves the appearance without it.
      using ImageOpen = CFileSignPositionConfig::ImageOpen;
      ImageOpen image = ImageOpen::None;
      wxString why;
      const Tollomar::UniqueFd imageFd = position.openImageFile(*m_ownFiles, &image, &why);
      if (image == ImageOpen::Missing) PreparedDescriptors::DropBackground(copy);
      // The order of the tests matters: TakeBackgroundImage runs only for an opened image, so it
      // gets a valid descriptor. With ImageOpen::None nothing is dropped and the appearance stays
      // as the position file set it.
      const bool unusable = image == ImageOpen::Refused ||
                            (image == ImageOpen::Opened &&
                             !PreparedDescriptors::TakeBackgroundImage(copy, imageFd.get(), &why));
      if (unusable) {
        announce(EVENT_ERROR, MODULE_SIGNATURE, source,
                 wxString::Format(EngineMessages::Text(EngineMessages::IMAGE_NOT_USED),
                                  position.getImageFile(), why));
        if (options.remote)
          PreparedDescriptors::DropBackground(copy);
        else
          PreparedDescriptors::WithoutAppearance(copy);
      }
    } else {
      // A position file that is missing or does not load is reported but does not end the signing.
      // The local road goes on without an appearance, the remote road keeps the one already in the
      // copy.
      announce(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10209));
      if (!options.remote) PreparedDescriptors::WithoutAppearance(copy);
    }
  }

  if (!task->getSettingsFilename().empty()) {
    wxString path;
    Tollomar::UniqueFd opened;
    const TaskFile state = CheckTaskFile(task->getSettingsFilename(), &path, &opened);
    if (state == TaskFile::Refused) return refuse(task->getSettingsFilename());
    // Unlike the position file, a missing or unparsable settings file raises no event here. The
    // method still succeeds, and what the task and the position file have set remains in the copy.
    if (state == TaskFile::Missing) return true;
    CFileSignSettings settings;
    CFileSignSettingsParser parser(opened.get(), &settings);
    if (!parser.wasSuccesful()) return true;
    announce(EVENT_INFO, MODULE_SIGNATURE, task->getSettingsFilename(), CMsg(11046));
    *hashFromSettings = true;
    // The flag stays true only if the file names an algorithm that the copy recognises. With a
    // prepared algorithm of 1 and an unknown name, the id is negative, the flag goes back to false
    // and the copy keeps 1.
    const wxString hashName = settings.getSignHashAlgo();
    if (hashName.empty()) {
      *hashFromSettings = false;
    } else {
      const int id = copy->checkSignatureHashAlgo(hashName);
      if (id < 0) {
        *hashFromSettings = false;
      } else {
        announce(EVENT_INFO, MODULE_SIGNATURE, source, CFMsg(11045, hashName));
        copy->setSignatureHashAlgo(id);
      }
    }
    // Runs after the task's own values, so the settings file wins when both give a reason or a
    // location. Event 10375 or 10374 then appears twice, the second time with the value that
    // counts.
    if (!settings.getReason().empty()) {
      announce(EVENT_INFO, MODULE_SIGNATURE, source, CFMsg(10375, settings.getReason()));
      copy->setReason(settings.getReason());
    }
    if (!settings.getLocation().empty()) {
      announce(EVENT_INFO, MODULE_SIGNATURE, source, CFMsg(10374, settings.getLocation()));
      copy->setLocation(settings.getLocation());
    }
    // Zero means that the file says nothing about locking, and the prepared value stays. Any other
    // value than LOCKAFTERSIGN_LOCK switches the lock off. Message 11042 takes the text of 11044
    // or 11043 as its argument.
    if (settings.getLockAfterSign() != 0) {
      const bool lock = settings.getLockAfterSign() == Tollomar::Configuration::LOCKAFTERSIGN_LOCK;
      announce(EVENT_INFO, MODULE_SIGNATURE, source, CFMsg(11042, wxString(CMsg(lock ? 11044 : 11043))));
      copy->setLockAfterSign(lock);
    }
    // The same scheme as for the lock, zero meaning not given, but the remote road skips it, so
    // there the copy keeps its prepared transparency setting.
    if (!options.remote && settings.getIgnorePNGTransparency() != 0) {
      const bool ignore = settings.getIgnorePNGTransparency() == Tollomar::Configuration::IGNOREPNG_YES;
      announce(EVENT_INFO, MODULE_SIGNATURE, source, CFMsg(11055, wxString(CMsg(ignore ? 11053 : 11054))));
      copy->setIgnorePNGTransparency(ignore);
    }
  }
  return true;
}

// --- Side files named by tasks ----------------------------------------------------------

CBaseEngine::TaskFile CBaseEngine::CheckTaskFile(const wxString& name, wxString* canonical,
                                                 Tollomar::UniqueFd* opened) {
  // Tested on the raw name, before the file system is asked about it, so such a name is refused
  // whether or not the file exists.
  if (HasControlCharacter(name)) return TaskFile::Refused;
  // A file that does not exist is read by nobody: the caller treats it as
  // not loaded, as before.
  const wxString real = SideFileValues::CanonicalPath(name);
  // Comes before the folder test: a name that does not resolve is Missing even if it would lie
  // outside the trusted folders. The callers go on signing after Missing but fail the document
  // after Refused.
  if (real.empty()) return TaskFile::Missing;
  // Never the service's own files, whatever folder holds them.
  if (m_ownFiles->HoldsPath(real)) return TaskFile::Refused;
  // Guards the list against AddTrustedFolder. It is held until the file is open; the path is
  // resolved before, outside the lock.
  std::lock_guard<std::mutex> lock(m_trustedMutex);
  for (const wxString& folder : m_trustedFolders) {
    wxString below;
    // The first folder that holds the path decides, and no later one is tried. With /a listed
    // before /a/b, the file /a/b/x.xml is opened from /a as b/x.xml. An empty remainder is the
    // folder itself, which does not count as a file below it.
    if (Tollomar::RelativeBelow(folder, real, &below) && !below.empty()) {
      // Read only from the file identified as none of the service's, below
      // its trusted folder without a link: a name swapped meanwhile never
      // opens one of them.
      Tollomar::NamedOpen result = Tollomar::NamedOpen::Failed;
      const Tollomar::UniqueFd root(Tollomar::CurrentFileSystem()->OpenForReading(
          PathBytes(folder).c_str(), Tollomar::ReadOpen::Folder));
      // If the folder cannot be opened, the result keeps its initial Failed and the file ends as
      // Missing, not as Refused.
      if (root.ok())
        *opened = Tollomar::OpenBelowForReading(root.get(), PathBytes(below), *m_ownFiles, &result);
      if (result == Tollomar::NamedOpen::Own || result == Tollomar::NamedOpen::NotRegular) return TaskFile::Refused;
      if (result != Tollomar::NamedOpen::Opened) return TaskFile::Missing;
      *canonical = real;
      // The canonical path is written only on this way out; callers must not use it with another
      // state.
      return TaskFile::Usable;
    }
  }
  return TaskFile::Refused;
}

void CBaseEngine::AddTrustedFolder(const wxString& folder) {
  // The list holds canonical paths because CheckTaskFile compares them with a canonical file path.
  // A folder stored as given, through a link for example, might not match.
  const wxString real = SideFileValues::CanonicalPath(folder);
  if (real.empty()) {
    LOG4CXX_WARN(logger, "A trusted folder that does not exist is ignored: " << Tollomar::ToLog(folder));
    return;
  }
  std::lock_guard<std::mutex> lock(m_trustedMutex);
  if (m_trustedFolders.Index(real) == wxNOT_FOUND) m_trustedFolders.Add(real);
}

// Gathers candidates from the core and the configuration, either of which may be absent. Folders
// are added to the list and not removed, and each one opens its whole subtree to names given by
// tasks, so adding a source here widens what a task can read.
void CBaseEngine::CollectTrustedFolders() {
  wxArrayString folders;
  const ApplicationContext* context = m_core != nullptr ? m_core->GetAppContext() : nullptr;
  if (context != nullptr) {
    folders.Add(context->GetApplicationHome());
    folders.Add(context->GetSettingsHome());
    folders.Add(Tollomar::FolderOf(context->GetConfigfile()));
  }
  if (m_configuration != nullptr) {
    const CConfiguration* c = m_configuration;
    folders.Add(Tollomar::FolderOf(c->GetConfigFileName()));
    const wxList* positions = c->GetPositions();
    for (wxList::compatibility_iterator node = positions->GetFirst(); node; node = node->GetNext()) {
      const CSignaturePosition* position = static_cast<const CSignaturePosition*>(node->GetData());
      // The folder of every position counts, not just that of the default one.
      if (position != nullptr) folders.Add(Tollomar::FolderOf(position->getDefinition()));
    }
    if (c->GetFilestoreProperties() != nullptr) folders.Add(c->GetFilestoreProperties()->GetInputdir());
    if (c->GetKofaxEngineDescriptor() != nullptr) {
      folders.Add(c->GetKofaxEngineDescriptor()->GetDocSrcDir());
      folders.Add(c->GetKofaxEngineDescriptor()->GetIdxSpoolDir());
    }
    if (c->GetKofaxXmlEngineDescriptor() != nullptr) {
      folders.Add(c->GetKofaxXmlEngineDescriptor()->GetDocSrcDir());
      folders.Add(c->GetKofaxXmlEngineDescriptor()->GetIdxSpoolDir());
    }
    if (c->GetKodakEngineDescriptor() != nullptr) folders.Add(c->GetKodakEngineDescriptor()->GetDocInDir());
    if (c->GetNetworkConnectorEngineProperties() != nullptr)
      folders.Add(c->GetNetworkConnectorEngineProperties()->GetInputdir());
  }
  // Unset and non-existing folders are left out before AddTrustedFolder, so that an optional
  // folder of the configuration does not cause its warning.
  for (const wxString& folder : folders)
    if (!folder.empty() && !SideFileValues::CanonicalPath(folder).empty()) AddTrustedFolder(folder);
}
