// Deep copies of a whole configuration.
#include "config/entities/CConfiguration.h"

#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

namespace {

// Deletes the held object and puts a copy of `source`'s in its place.
template <typename T>
void CopyOwned(T*& slot, const T* source) {
  // The old object goes first, so source must not be the object in the slot, and a pointer to it
  // kept elsewhere is invalid from here on.
  delete slot;
  // Picks the constructor taking a pointer, not the copy constructor, which CFilestoreProperties
  // for one deletes. A null source still yields an object with default values there, so a
  // descriptor absent in the source is present in the copy.
  slot = new T(source);
}

}  // namespace

CConfiguration::CConfiguration(const CConfiguration* source) {
  LOG4CXX_DEBUG(logger, "entering CConfiguration::CConfiguration(CConfiguration*)");
  InitSerializers();
  if (source == nullptr) {
    SetConstructorDefaults();
    return;
  }
  // The copy does not take over the source's engine id. AssignFrom leaves this field alone, so a
  // plain assignment keeps the id the target already had.
  m_engineId = 0;
  // CopyOwned deletes what each slot holds, so every owned pointer must be null or valid by this
  // point.
  AssignFrom(source);
}

void CConfiguration::AssignFrom(const CConfiguration* source) {
  // Assigning an object to itself would make CopyOwned delete each descriptor and then read it. A
  // null source leaves the target as it was.
  if (source == nullptr || source == this) return;
  // Only the pointer is taken over: both configurations refer to the same context, unlike the
  // descriptors below, which are duplicated.
  m_context = source->GetAppContext();
  m_appName = source->GetAppname();
  m_fullAppName = source->GetFullAppname();
  m_configFileName = source->GetConfigFileName();
  m_advancedMode = source->GetAdvancedMode();
  m_operationMode = source->GetOperationMode();
  m_cspMode = source->GetCSPMode();
  m_digestAlgo = source->GetDigestAlgo();
  m_language = source->GetLanguage();
  CopyOwned(m_sessionConstraint, source->GetSignatureSessionConstraint());
  m_minimizeToTray = source->IsMinimizeToTray();
  SetSignCertInfoFile(source->GetSignCertInfoFile());
  m_displayQualifiedCertsOnly = source->IsDisplayQualifiedCertsOnly();
  m_enableTimestampFunction = source->IsEnableTimestampFunction();
  m_autoSelectSingleCert = source->IsAutoSelectSingleCert();
  m_showSplash = source->IsShowSplash();
  m_showToolBar = source->IsShowToolBar();
  m_showStatusBar = source->IsShowStatusBar();
  m_showLogWindow = source->IsShowLogWindow();
  m_evtViewThreshold = source->GetEvtViewThreshold();
  m_emailThreshold = source->GetEmailThreshold();
  CopyOwned(m_logDSN, source->GetLogDSN());
  CopyOwned(m_emailAccount, source->GetEmailAccount());
  m_loggerTypeId = source->GetLoggerTypeId();
  m_logLocation = source->GetLogLocation();
  m_currentLogFileWithoutTimestamp = source->GetCurrentLogFileWithoutTimestamp();
  m_logFileCleanUpDeadlineDays = source->GetLogFileCleanUpDeadlineDays();
  m_autostart = source->IsAutostart();
  m_autostartHint = source->IsAutostartHint();
  m_autostartCertificate = source->GetAutostartCertificate();
  m_autostartSearchStrategy = source->GetAutostartCertificateSearchStrategy();
  CopyOwned(m_signatureMode, source->GetSignatureMode());
  CopyOwned(m_pdfAttributes, source->GetPDFSignatureAttributes());
  // Without this the copies would be appended behind the positions already held: two old ones and
  // three copied ones would give five.
  ClearPositions();
  for (wxList::compatibility_iterator node = source->GetPositions()->GetFirst(); node;
       node = node->GetNext()) {
    auto* position = static_cast<const CSignaturePosition*>(node->GetData());
    // Null entries are skipped, so the new list can be shorter than the source's, but the order
    // stays the same.
    if (position != nullptr) m_positions.Append(new CSignaturePosition(position));
  }
  CopyOwned(m_filestore, source->GetFilestoreProperties());
  CopyOwned(m_tolPro, source->GetTolProDescriptor());
  CopyOwned(m_soap, source->GetSOAPDescriptor());
  CopyOwned(m_kofax, source->GetKofaxEngineDescriptor());
  CopyOwned(m_kofaxXml, source->GetKofaxXmlEngineDescriptor());
  CopyOwned(m_network, source->GetNetworkConnectorEngineProperties());
  CopyOwned(m_kodak, source->GetKodakEngineDescriptor());
  CopyOwned(m_cspModule, source->GetCSPModuleDescriptor());
  CopyOwned(m_remoteConn, source->GetRemoteConnDescriptor());
  CopyOwned(m_remoteSign, source->GetRemoteSignDescriptor());
  m_storeXMLComments = source->IsStoreXMLComments();
  CopyOwned(m_proxy, source->GetProxySetting());
  CopyOwned(m_pkcs12, source->GetPKCS12ModuleDescriptor());
  m_passwordEncoding = source->GetPasswordEncoding();
}

}  // namespace Configuration
}  // namespace Tollomar
