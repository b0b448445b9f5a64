// The files and folders of the service instance that no outside input may
// reach (ServiceFiles), as the engine knows them from its core and
// configuration. What the process opens beyond them (databases, the
// diagnostic log, published files) is registered where it is opened.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "config/entities/CConfiguration.h"
#include "config/entities/CPKCS12ModuleDescriptor.h"
#include "core/ApplicationContext.h"
#include "core/ServiceHomeLock.h"
#include "core/TollomarCore.h"
#include "engines/base/CBaseEngine.h"
#include "engines/base/WorkFolder.h"
#include "engines/base/common/InputClaim.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "util/InputRootLock.h"

void CBaseEngine::CollectOwnFiles() {
  std::shared_ptr<Tollomar::ServiceFiles> own(new Tollomar::ServiceFiles());
  const ApplicationContext* context = m_core != nullptr ? m_core->GetAppContext() : nullptr;
  if (context != nullptr) {
    own->AddFile(context->GetConfigfile());
    own->AddFile(context->GetReaderConfigLocation());
    own->AddFile(context->GetLoggingConfigfile());
    own->AddFolder(context->GetRessourcePath());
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
  // The task and log databases are the process's own from their connect
  // on (Odbc::Session::Open), as the driver names them.
  // The ODBC set-up: data sources and drivers, credentials included.
  if (const char* ini = getenv("ODBCINI")) own->AddFile(wxString(ini, wxConvFile));
  if (const char* folder = getenv("ODBCSYSINI")) own->AddFolder(wxString(folder, wxConvFile));
  if (const char* home = getenv("HOME")) own->AddFile(wxString(home, wxConvFile) + "/.odbc.ini");
  own->AddFile(ostrelapi::core::CXMLPasswordCoder().GetKeyFilePath());
  own->AddFolder(wxString(SharedClaimsFolder().c_str(), wxConvFile));
  own->AddFolder(wxString(Tollomar::InputRootLock::OwnClaimsBase().c_str(), wxConvFile));
  // Every instance's work folders lie in it.
  own->AddFolder(WorkFolder::TempRoot() + "/Tollomar");
  m_ownFiles = own;
  m_trees.SetServiceFiles(own);
  // Every open of a file that outside input names checks it.
  Tollomar::ServiceFiles::Publish(own);
}

std::shared_ptr<const Tollomar::ServiceFiles> CBaseEngine::OwnFiles() const { return m_ownFiles; }
