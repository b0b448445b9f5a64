// The files and folders of the service instance that no outside input may
// reach (ServiceFiles), as the engine knows them from its core and
// configuration.
#include "config/entities/CConfiguration.h"
#include "config/entities/CPKCS12ModuleDescriptor.h"
#include "core/ApplicationContext.h"
#include "core/ServiceHomeLock.h"
#include "core/TollomarCore.h"
#include "engines/base/CBaseEngine.h"
#include "engines/base/common/InputClaim.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "util/InputRootLock.h"

void CBaseEngine::CollectOwnFiles() {
  std::shared_ptr<Tollomar::ServiceFiles> own(new Tollomar::ServiceFiles());
  const ApplicationContext* context = m_core != nullptr ? m_core->GetAppContext() : nullptr;
  if (context != nullptr) {
    own->AddFile(context->GetConfigfile());
    own->AddFile(context->GetReaderConfigLocation());
    const wxString home = context->GetApplicationHome();
    if (!home.empty()) {
      own->AddFile(home + "/" + ServiceHomeLock::kFileName);
      own->AddFolder(home + "/state");
      own->AddFolder(home + "/work");
    }
  }
  if (m_configuration != nullptr) {
    own->AddFile(m_configuration->GetConfigFileName());
    const CPKCS12ModuleDescriptor* signer = m_configuration->GetPKCS12ModuleDescriptor();
    if (signer != nullptr) own->AddFile(signer->GetFilename());
    own->AddFolder(m_configuration->GetLogLocation());
  }
  own->AddFile(ostrelapi::core::CXMLPasswordCoder().GetKeyFilePath());
  own->AddFolder(wxString(SharedClaimsFolder().c_str(), wxConvFile));
  own->AddFolder(wxString(Tollomar::InputRootLock::OwnClaimsBase().c_str(), wxConvFile));
  // Every instance's work folders lie in it.
  own->AddFolder(TempRoot() + "/Tollomar");
  m_ownFiles = own;
  m_trees.SetServiceFiles(own);
}

std::shared_ptr<const Tollomar::ServiceFiles> CBaseEngine::OwnFiles() const { return m_ownFiles; }
