// The files and folders of the service instance that no outside input may
// reach (ServiceFiles), as the engine knows them from its core and
// configuration.
// The narrow form of the ODBC set-up calls, whatever UNICODE says.
#define SQL_NOUNICODEMAP
#include <odbcinst.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "config/entities/CConfiguration.h"
#include "config/entities/CPKCS12ModuleDescriptor.h"
#include "core/ApplicationContext.h"
#include "core/ServiceHomeLock.h"
#include "core/TollomarCore.h"
#include "engines/base/CBaseEngine.h"
#include "engines/base/common/InputClaim.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "util/InputRootLock.h"

namespace {

// The database file a data source names (SQLite's "Database"), with the
// files SQLite keeps beside it; nothing for a data source that names no
// file. A relative name is the driver's: it opens it from the process's
// working folder.
void AddDatabaseFiles(const wxString& dsn, Tollomar::ServiceFiles* own) {
  if (dsn.empty()) return;
  char database[4096] = "";
  const std::string section(dsn.utf8_str());
  if (SQLGetPrivateProfileString(section.c_str(), "Database", "", database, sizeof database, "odbc.ini") <= 0)
    return;
  std::string file(database);
  if (file.empty()) return;
  if (file[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return;
    file = std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + file;
    free(cwd);
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    own->AddFile(wxString((file + suffix).c_str(), wxConvFile));
}

}  // namespace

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
    // The task and log databases, where they are files.
    if (m_configuration->GetSOAPDescriptor() != nullptr)
      AddDatabaseFiles(m_configuration->GetSOAPDescriptor()->GetDSN(), own.get());
    if (m_configuration->GetTolProDescriptor() != nullptr)
      AddDatabaseFiles(m_configuration->GetTolProDescriptor()->GetDSN(), own.get());
    if (m_configuration->GetLogDSN() != nullptr) AddDatabaseFiles(m_configuration->GetLogDSN()->GetDSN(), own.get());
  }
  // The ODBC set-up: data sources and drivers, credentials included.
  if (const char* ini = getenv("ODBCINI")) own->AddFile(wxString(ini, wxConvFile));
  if (const char* folder = getenv("ODBCSYSINI")) own->AddFolder(wxString(folder, wxConvFile));
  if (const char* home = getenv("HOME")) own->AddFile(wxString(home, wxConvFile) + "/.odbc.ini");
  own->AddFile(ostrelapi::core::CXMLPasswordCoder().GetKeyFilePath());
  own->AddFolder(wxString(SharedClaimsFolder().c_str(), wxConvFile));
  own->AddFolder(wxString(Tollomar::InputRootLock::OwnClaimsBase().c_str(), wxConvFile));
  // Every instance's work folders lie in it.
  own->AddFolder(TempRoot() + "/Tollomar");
  m_ownFiles = own;
  m_trees.SetServiceFiles(own);
  // Every open of a file that outside input names checks it.
  Tollomar::ServiceFiles::Publish(own);
}

std::shared_ptr<const Tollomar::ServiceFiles> CBaseEngine::OwnFiles() const { return m_ownFiles; }
