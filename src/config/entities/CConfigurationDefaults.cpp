// The factory defaults: a working first installation with a hot folder below
// the application home, a smart card, a rolling log file and one
// administrator of the command interface, which is switched on only with a
// password the operator chose.
#include "config/entities/CConfiguration.h"

#include <wx/utils.h>

#include <cstdlib>
#include <string>

#include "config/entities/CertSearchStrategy.h"
#include "config/entities/CspMode.h"
#include "config/entities/LoggerType.h"
#include "config/entities/OperationMode.h"
#include "config/entities/SignatureMode.h"
#include "core/ApplicationContext.h"
#include "util/Limits.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

namespace {

// The administrator password of earlier factory defaults. It is public, so
// it never grants a log-on; it is kept only to be recognised.
const char kBuiltInAdminPassword[] = "tollomaradminpw";

}  // namespace

CConfiguration::LogonPasswordFault CConfiguration::CheckLogonPassword(const std::string& utf8) {
  if (utf8.empty()) return LOGON_PASSWORD_EMPTY;
  const wxString text = wxString::FromUTF8(utf8.data(), utf8.size());
  if (text.empty() || utf8.find('\0') != std::string::npos) return LOGON_PASSWORD_NOT_UTF8;
  if (utf8.find(' ') != std::string::npos) return LOGON_PASSWORD_BLANK;
  if (utf8.find_first_of("\r\n") != std::string::npos) return LOGON_PASSWORD_LINE_BREAK;
  if (utf8.size() > Tollomar::Limits::kMaxLogonPasswordBytes) return LOGON_PASSWORD_TOO_LONG;
  if (IsBuiltInAdminPassword(text)) return LOGON_PASSWORD_BUILT_IN;
  return LOGON_PASSWORD_OK;
}

wxString CConfiguration::DefaultAdminPassword(LogonPasswordFault* fault) {
  if (fault != nullptr) *fault = LOGON_PASSWORD_OK;
  // The bytes as they are: a log-on sends UTF-8 whatever the locale.
  const char* setting = std::getenv("TOLLOMAR_DEFAULT_ADMIN_PASSWORD");
  if (setting == nullptr || *setting == '\0') return wxString();
  const std::string password(setting);
  const LogonPasswordFault found = CheckLogonPassword(password);
  if (found == LOGON_PASSWORD_OK) return wxString::FromUTF8(password.data(), password.size());
  if (fault != nullptr) *fault = found;
  return wxString();
}


bool CConfiguration::IsBuiltInAdminPassword(const wxString& password) {
  // White space around it may come from a hand-edited file.
  wxString bare = password;
  bare.Trim(true).Trim(false);
  return bare == kBuiltInAdminPassword;
}

void CConfiguration::InitializeDefaultValues() {
  LOG4CXX_DEBUG(logger, "entering CConfiguration::InitializeDefaultValues");
  const wxString home = m_context != nullptr ? m_context->GetApplicationHome() : wxString();
  if (m_context != nullptr) m_appName = m_context->GetApplicationName();

  m_minimizeToTray = true;
  m_operationMode = OperationMode::kFilestore;
  m_cspMode = CspMode::kSmartcard;
  m_advancedMode = false;
  m_evtViewThreshold = 0;
  m_emailThreshold = 3;
  m_loggerTypeId = LoggerType::kRollingFile;
  m_logLocation = home + "/" + "log";
  m_currentLogFileWithoutTimestamp = false;
  m_logFileCleanUpDeadlineDays = 0;
  m_autostart = false;
  m_autostartCertificate.clear();
  m_autostartSearchStrategy = CertSearchStrategy::kSerialNumber;

  // A setter may have left a descriptor out; the defaults need each one.
  if (m_remoteConn == nullptr) m_remoteConn = new CRemoteConnDescriptor(false);
  if (m_signatureMode == nullptr) m_signatureMode = new CSignatureModeDescriptor();
  if (m_filestore == nullptr) m_filestore = new CFilestoreProperties();

  // Without a password from the setting the user stays without one and the
  // interface off; the core says at every start how to switch it on.
  const wxString password = DefaultAdminPassword(&m_defaultPasswordRefusal);
  auto* admin = new RemoteConnUser();
  admin->setName("administrator");
  admin->setPassword(password);
  m_remoteConn->AddUser(admin);
  m_remoteConn->SetPort(7890);
  m_remoteConn->SetActivated(!password.empty());

  auto* constraint = new CSignatureSessionConstraint();
  constraint->SetMode(CSignatureSessionConstraint::kAskAtStartup);
  constraint->SetLimit(0);
  SetSignatureSessionConstraint(constraint);

  m_signatureMode->SetPDFMode(SignatureMode::kPdfSig);
  m_signatureMode->SetImageMode(SignatureMode::kConvertImage);
  m_signatureMode->SetXMLMode(SignatureMode::kSmimeDetached);
  m_signatureMode->SetBinaryMode(SignatureMode::kSmimeDetached);

  m_filestore->SetInputdir(home + "/" + "in");
  m_filestore->SetOutputdir(home + "/" + "out");
  m_filestore->SetErrordir(home + "/" + "error");
  m_filestore->SetBackupdir(home + "/" + "backup");
  m_filestore->SetBackupDocuments(true);
  m_filestore->SetRecursiveSearch(false);

  if (m_positions.IsEmpty()) {
    auto* position = new CSignaturePosition();
    position->setName("Signiert mit Tollomar");
    position->setDefinition("xml/tollogo.xml");
    position->setAnchor(1);
    position->setXPosition(50);
    position->setYPosition(50);
    position->setPage(0);
    position->setPagePosition(0);
    position->setDefault(true);
    m_positions.Append(position);
  }

  if (m_filestore->GetDoctypes()->IsEmpty()) {
    auto* pdf = new CDocTypeDscr();
    pdf->SetName("PDF Documents");
    pdf->SetExtension("pdf");
    pdf->SetOpenMode(CDocTypeDscr::kOpen);
    m_filestore->AddDoctype(pdf);
  }

  m_storeXMLComments = true;
  m_passwordEncoding = PasswordEncoding::kDefault;
}

}  // namespace Configuration
}  // namespace Tollomar
