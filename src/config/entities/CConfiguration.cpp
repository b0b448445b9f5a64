/*
 * Loads the service's settings into memory, writes them back, and decides what is in force when
 * the file is missing, refused or unreadable. The constructors here run Start, then
 * SetConstructorDefaults, then Load. When ReadConfigFile fails, Load picks its next step from
 * m_refusal, m_sharedFolder and m_fileOpen, which that read has just set. Restore and ReadExisting
 * share the same read without this fallback. Load leaves its outcome in fields such as
 * m_loadFailure and m_unreadableFile for the caller to query. Descriptors are raw owning pointers,
 * exchanged through Replace and freed by DeleteOwned.
 */
#include "config/entities/CConfiguration.h"

#include "config/entities/CertSearchStrategy.h"
#include "config/entities/CspMode.h"
#include "config/entities/Language.h"
#include "config/entities/LoggerType.h"
#include "config/reader/ConfigReaderFactory.h"
#include "config/writer/ConfigFileStore.h"
#include "config/writer/ConfigWriterFactory.h"
#include "core/ApplicationContext.h"
#include "util/FileIdentity.h"
#include "util/Logging.h"
#include "util/TrustedFile.h"
#include "util/Version.h"

namespace Tollomar {
namespace Configuration {

namespace {

// Replaces an owned object; the object already held is kept as it is.
template <typename T>
void Replace(T*& slot, T* value) {
  // Without this test the delete below would free the very object that the slot goes on pointing
  // at.
  if (slot == value) return;
  delete slot;
  slot = value;
}

}  // namespace

log4cxx::LoggerPtr CConfiguration::logger = GetClassLogger("CConfiguration");

// The serializers must exist before Load, because ReadConfigFile gives up at once without a
// reader. The defaults come first too, so that the reader is handed an object with its descriptors
// in place.
CConfiguration::CConfiguration(ApplicationContext* context) {
  Start(context);
  InitSerializers();
  SetConstructorDefaults();
  Load();
}

CConfiguration::CConfiguration(ApplicationContext* context, IConfigReader* reader,
                               IConfigWriter* writer) {
  Start(context);
  // A null reader makes ReadConfigFile fail with FileOpen::kNotTried, which Load handles apart
  // from a file that was tried.
  m_reader = reader;
  m_writer = writer;
  SetConstructorDefaults();
  Load();
}

// Sets only the context and the file name. With a null context the name is left as it was, and
// ReadConfigFile treats an empty name as having nothing to open.
void CConfiguration::Start(ApplicationContext* context) {
  LOG4CXX_DEBUG(logger, "entering CConfiguration::CConfiguration");
  LOG4CXX_DEBUG(logger, "CConfiguration source revision " << Version());
  m_context = context;
  if (m_context != nullptr) m_configFileName = m_context->GetConfigfile();
}

// The reader, the writer and the positions are released separately because DeleteOwned does not
// cover them. The borrowed context is left alone.
CConfiguration::~CConfiguration() {
  LOG4CXX_DEBUG(logger, "entering CConfiguration::~CConfiguration");
  delete m_reader;
  m_reader = nullptr;
  delete m_writer;
  m_writer = nullptr;
  DeleteOwned();
  ClearPositions();
}

// The returned writer stays owned by this object, so the caller must not delete it. A pointer from
// an earlier call dangles after the next one.
IConfigWriter* CConfiguration::InitSerializers() {
  delete m_reader;
  delete m_writer;
  m_reader = ConfigReaderFactory::GetConfigReader(1);
  m_writer = ConfigWriterFactory::GetConfigWriter(1);
  return m_writer;
}

// The pointers are nulled after the deletes, so a repeated call is harmless. A new owned
// descriptor needs its delete and its reset here and its creation in SetConstructorDefaults.
void CConfiguration::DeleteOwned() {
  delete m_emailAccount;
  delete m_signatureMode;
  delete m_pdfAttributes;
  delete m_filestore;
  delete m_sessionConstraint;
  delete m_soap;
  delete m_tolPro;
  delete m_kofax;
  delete m_cspModule;
  delete m_logDSN;
  delete m_remoteConn;
  delete m_remoteSign;
  delete m_network;
  delete m_kodak;
  delete m_kofaxXml;
  delete m_proxy;
  delete m_pkcs12;
  m_emailAccount = nullptr;
  m_signatureMode = nullptr;
  m_pdfAttributes = nullptr;
  m_filestore = nullptr;
  m_sessionConstraint = nullptr;
  m_soap = nullptr;
  m_tolPro = nullptr;
  m_kofax = nullptr;
  m_cspModule = nullptr;
  m_logDSN = nullptr;
  m_remoteConn = nullptr;
  m_remoteSign = nullptr;
  m_network = nullptr;
  m_kodak = nullptr;
  m_kofaxXml = nullptr;
  m_proxy = nullptr;
  m_pkcs12 = nullptr;
}

void CConfiguration::ClearPositions() {
  // The items are deleted through their real type first; Clear then drops the nodes, which until
  // that point still hold the freed pointers.
  for (wxList::compatibility_iterator node = m_positions.GetFirst(); node; node = node->GetNext())
    delete static_cast<CSignaturePosition*>(node->GetData());
  m_positions.Clear();
}

// Also used by Load to undo a partial read or unwritten factory defaults. It leaves the file name,
// reader, writer, m_refusal, m_sharedFolder and m_fileOpen alone, so Load can still judge the
// failed read afterwards. Descriptor pointers fetched earlier are invalid after this call.
void CConfiguration::SetConstructorDefaults() {
  DeleteOwned();
  ClearPositions();
  m_loggerTypeId = LoggerType::kRollingFile;
  m_operationMode = OperationMode::kFilestore;
  m_cspMode = CspMode::kWindowsCertStore;
  m_digestAlgo = 1;
  m_language = Language::kGerman;
  m_emailAccount = new CEmailAccountDescriptor();
  m_signatureMode = new CSignatureModeDescriptor();
  m_pdfAttributes = new CPDFSignatureAttributes();
  m_filestore = new CFilestoreProperties();
  m_sessionConstraint = new CSignatureSessionConstraint();
  m_cspModule = new CCSPModuleDescriptor();
  m_tolPro = new CTolProNodeDescriptor();
  m_soap = new CSOAPNodeDescriptor();
  m_kofax = new CKofaxEngineDescriptor();
  m_logDSN = new CLogDSN();
  m_remoteConn = new CRemoteConnDescriptor(false);
  m_remoteSign = new CRemoteSignDescriptor(false);
  m_network = new NetworkConnectorEngineProperties();
  m_kodak = new CKodakEngineDescriptor();
  m_kofaxXml = new CKofaxXmlEngineDescriptor();
  m_minimizeToTray = false;
  SetSignCertInfoFile(wxString());
  m_autostartSearchStrategy = CertSearchStrategy::kSerialNumber;
  m_advancedMode = false;
  m_showSplash = true;
  m_showToolBar = true;
  m_showStatusBar = true;
  m_showLogWindow = false;
  m_displayQualifiedCertsOnly = false;
  m_enableTimestampFunction = false;
  m_autoSelectSingleCert = false;
  m_currentLogFileWithoutTimestamp = false;
  m_logFileCleanUpDeadlineDays = 0;
  m_engineId = 0;
  m_evtViewThreshold = 0;
  // By the threshold rule in the header, 3 passes severities 3 and 4, while the 0 set for the
  // event view passes 0 to 4.
  m_emailThreshold = 3;
  m_autostart = false;
  m_autostartHint = false;
  m_autostartCertificate.clear();
  m_logLocation.clear();
  m_passwordEncoding = PasswordEncoding::kDefault;
  m_proxy = new ostrelapi::core::CProxySettings();
  m_pkcs12 = new CPKCS12ModuleDescriptor();
  m_storeXMLComments = false;
}

// The order of the checks matters: refusal and shared folder end the load before anything is
// written or moved, then come the file that cannot be opened, the missing one, and last the
// unreadable one.
void CConfiguration::Load() {
  wxString message;
  if (ReadConfigFile(message)) return;
  // A read that failed half way may have set some fields: start again from
  // the constructor's values so that the factory defaults apply cleanly.
  SetConstructorDefaults();
  // The failed read may already have added notices, and SetConstructorDefaults does not clear
  // them. They would otherwise describe values that are no longer held.
  m_readingNotices.clear();
  if (IsRefused()) {
    LOG4CXX_ERROR(logger, "configuration file " << ToLog(m_configFileName) << " is not used: " << ToLog(message));
    return;
  }
  // The factory defaults are never written where others may add files.
  if (!m_sharedFolder.empty()) {
    // Filling m_refusal makes IsRefused true even though the read itself did not refuse the file.
    // This is reached only after a failed read; a file that was read successfully is used whatever
    // m_sharedFolder says.
    m_refusal = m_sharedFolder;
    LOG4CXX_ERROR(logger, "configuration file " << ToLog(m_configFileName) << " not read (" << ToLog(message)
                                                << ") and not written: " << ToLog(m_refusal));
    return;
  }
  // Only a file that was opened and could not be read is kept aside; one
  // that cannot even be opened is the operator's to mend, not the factory
  // defaults' to replace.
  if (m_fileOpen == FileOpen::kFailed) {
    m_loadFailure = "it cannot be opened (" + message + ")";
    LOG4CXX_ERROR(
        logger, "configuration file " << ToLog(m_configFileName) << " is not used: " << ToLog(m_loadFailure));
    return;
  }
  if (m_fileOpen == FileOpen::kMissing) {
    wxString why;
    // Asked before the attempt because CanCreate gives a reason for the message, whereas
    // CreateDefaultCfg returns only true or false.
    if (!ConfigFileStore::CanCreate(m_configFileName, &why)) {
      m_loadFailure =
          "it does not exist, and the factory defaults cannot be written in its place (" + why + ")";
      LOG4CXX_ERROR(logger, "configuration file " << ToLog(m_configFileName)
                                                  << " is not used: " << ToLog(m_loadFailure));
      return;
    }
    if (!CreateDefaultCfg()) {
      // CreateDefaultCfg has already applied the factory defaults to this object, even though the
      // write failed. This takes them back, so that a failed load holds the constructor's values.
      SetConstructorDefaults();
      m_loadFailure =
          "it does not exist, and the factory defaults could not be written in its place (the diagnostic log "
          "says why)";
      LOG4CXX_ERROR(logger, "configuration file " << ToLog(m_configFileName)
                                                  << " is not used: " << ToLog(m_loadFailure));
      return;
    }
    m_missingFileWritten = true;
    return;
  }
  // Only kOpened and kNotTried get this far. Exists covers the second: with a null reader, for
  // example, the file was never opened but may well be there.
  if (m_fileOpen == FileOpen::kOpened || ConfigFileStore::Exists(m_configFileName)) {
    // Set ahead of the outcome; the two failing branches below set it back to false.
    m_unreadableFile = true;
    if (m_reader == nullptr) {
      LOG4CXX_ERROR(logger, "no configuration reader: " << ToLog(m_configFileName)
                                                        << " is left as it is; factory defaults in use");
      // Calls InitializeDefaultValues and not CreateDefaultCfg, so the file stays untouched even
      // when there is a writer.
      InitializeDefaultValues();
      return;
    }
    // The file may hold the operator's settings and secrets: keep it. One
    // that cannot be kept aside is the operator's to mend: the service
    // never runs on defaults that are not in the file.
    wxString aside;
    wxString error;
    // Must come before CreateDefaultCfg, which writes only where no file stands.
    if (!ConfigFileStore::KeepAside(m_configFileName, &aside, &error)) {
      m_unreadableFile = false;
      m_loadFailure = "it cannot be read (" + message + ") nor kept aside (" + error + ")";
      LOG4CXX_ERROR(logger, "configuration file " << ToLog(m_configFileName)
                                                  << " is not used: " << ToLog(m_loadFailure));
      return;
    }
    // Stays set even if the write below fails, so the kept file can still be found.
    m_unreadableFileKeptAs = aside;
    LOG4CXX_ERROR(logger, "configuration file " << ToLog(m_configFileName) << " cannot be read ("
                                                << ToLog(message) << "); kept as " << ToLog(aside)
                                                << ", factory defaults written in its place");
    if (!CreateDefaultCfg()) {
      SetConstructorDefaults();
      m_unreadableFile = false;
      m_loadFailure =
          "it cannot be read (" + message + "); it was kept as " + aside +
          ", and the factory defaults could not be written in its place (the diagnostic log says why)";
      LOG4CXX_ERROR(logger, "configuration file " << ToLog(m_configFileName)
                                                  << " is not used: " << ToLog(m_loadFailure));
    }
    return;
  }
  // Reached when nothing was tried and no file exists under the name, as with a null reader and no
  // file yet.
  CreateDefaultCfg();
}

// The caller owns the returned root and must delete it.
CConfiguration* CConfiguration::ReadExisting(ApplicationContext* context, wxString& message) {
  // Constructor defaults and serializers, but no Load: a failed read must
  // not bring the factory defaults.
  CConfiguration* config = new CConfiguration(static_cast<const CConfiguration*>(nullptr));
  config->Start(context);
  if (config->ReadConfigFile(message)) return config;
  delete config;
  return nullptr;
}

// Does not reset the object first: a setting the reader leaves alone keeps its earlier value, and
// a failed read may leave some settings changed. The reason for a failure is dropped, and the
// fields describing the constructor's load are not updated.
bool CConfiguration::Restore() {
  wxString message;
  return ReadConfigFile(message);
}

bool CConfiguration::ReadConfigFile(wxString& message) {
  LOG4CXX_DEBUG(logger, "entering CConfiguration::parseConfigFile");
  // Cleared first so that IsRefused and m_fileOpen speak of this read and not of an earlier one.
  m_refusal.clear();
  m_sharedFolder.clear();
  m_fileOpen = FileOpen::kNotTried;
  if (m_reader == nullptr) {
    message = "no configuration reader";
    return false;
  }
  m_readingNotices.clear();
  m_reader->Initialize(m_configFileName);
  // A root of no file (no context) has nothing to open.
  if (m_configFileName.empty()) return m_reader->Deserialize(this, -1, message);
  // The reader is given the descriptor opened here, so replacing the file under that name
  // afterwards does not change what the descriptor refers to.
  const TrustedFile file = TrustedFile::Open(PathBytes(m_configFileName));
  // Recorded before the outcome is examined, because Load needs it for a missing file as well as
  // for an unreadable one.
  m_sharedFolder = PathText(file.sharedFolder());
  switch (file.status()) {
    case TrustedFile::Status::Opened:
      m_fileOpen = FileOpen::kOpened;
      return m_reader->Deserialize(this, file.fd(), message);
    case TrustedFile::Status::Missing:
      m_fileOpen = FileOpen::kMissing;
      // The reader is still called, with -1 in place of a descriptor, and its result and message
      // are passed on.
      return m_reader->Deserialize(this, -1, message);
    case TrustedFile::Status::Refused:
      // The reason doubles as the flag, since IsRefused tests only whether this text is empty.
      // m_fileOpen stays kNotTried here, which is why Load must check IsRefused first.
      m_refusal = PathText(file.why());
      message = "users other than the service user may change it (" + m_refusal + ")";
      return false;
    case TrustedFile::Status::Failed:
      m_fileOpen = FileOpen::kFailed;
      break;
  }
  message = PathText(file.why());
  return false;
}

// Uses Serialize, unlike CreateDefaultCfg, whose SerializeNew does not replace a file that is
// already there.
bool CConfiguration::Store() {
  if (m_writer == nullptr) {
    LOG4CXX_ERROR(logger, "no configuration writer: " << ToLog(m_configFileName) << " not written");
    return false;
  }
  m_writer->Initialize(m_configFileName);
  return m_writer->Serialize(this);
}

bool CConfiguration::CreateDefaultCfg() {
  LOG4CXX_DEBUG(logger, "entering CConfiguration::createDefaultCfg()");
  // Applied before the writer is checked, so the object holds the factory defaults even when this
  // method returns false.
  InitializeDefaultValues();
  if (m_writer == nullptr) {
    LOG4CXX_ERROR(logger, "no configuration writer: " << ToLog(m_configFileName) << " not written");
    return false;
  }
  m_writer->Initialize(m_configFileName);
  return m_writer->SerializeNew(this);
}

wxString CConfiguration::encodeLanguageCode(int language) {
  switch (language) {
    case Language::kEnglish:
      return "EN";
    case Language::kPolish:
      return "PL";
    default:
      return "DE";
  }
}

bool CConfiguration::isCSPModeWithOpenSSL() const {
  return m_cspMode == CspMode::kSmartcard || m_cspMode == CspMode::kPkcs12;
}

void CConfiguration::AddPosition(CSignaturePosition* position) {
  // Find compares pointers: listing one object twice would make ClearPositions delete it twice,
  // while two separate objects with equal contents are both kept.
  if (position == nullptr || m_positions.Find(position) != nullptr) return;
  m_positions.Append(position);
}

// The loop runs to the end without stopping at a match, so with the second and fourth of five
// positions marked, the fourth is returned.
CSignaturePosition* CConfiguration::GetDefaultSignaturePosition() const {
  CSignaturePosition* found = nullptr;
  for (wxList::compatibility_iterator node = m_positions.GetFirst(); node; node = node->GetNext()) {
    auto* position = static_cast<CSignaturePosition*>(node->GetData());
    if (position != nullptr && position->getDefault()) found = position;
  }
  return found;
}

void CConfiguration::CheckDefaultSignaturePosition() {
  // The test for an empty list also protects the next line, which uses the first node without
  // checking it.
  if (m_positions.IsEmpty() || GetDefaultSignaturePosition() != nullptr) return;
  auto* first = static_cast<CSignaturePosition*>(m_positions.GetFirst()->GetData());
  if (first != nullptr) first->setDefault(true);
}

// Objects given to this and the following setters must come from new and belong to no other root,
// because Replace and DeleteOwned release them with delete.
void CConfiguration::SetEmailAccount(CEmailAccountDescriptor* account) { Replace(m_emailAccount, account); }
void CConfiguration::SetLogDSN(CLogDSN* dsn) { Replace(m_logDSN, dsn); }
void CConfiguration::SetSignatureSessionConstraint(CSignatureSessionConstraint* constraint) {
  Replace(m_sessionConstraint, constraint);
}
void CConfiguration::SetSignatureMode(CSignatureModeDescriptor* mode) { Replace(m_signatureMode, mode); }
void CConfiguration::SetPDFSignatureAttributes(CPDFSignatureAttributes* attributes) {
  Replace(m_pdfAttributes, attributes);
}
void CConfiguration::SetFilestoreProperties(CFilestoreProperties* properties) {
  Replace(m_filestore, properties);
}
void CConfiguration::SetSOAPDescriptor(CSOAPNodeDescriptor* descriptor) { Replace(m_soap, descriptor); }
void CConfiguration::SetTolProDescriptor(CTolProNodeDescriptor* descriptor) { Replace(m_tolPro, descriptor); }
void CConfiguration::SetKofaxEngineDescriptor(CKofaxEngineDescriptor* descriptor) {
  Replace(m_kofax, descriptor);
}
void CConfiguration::SetKofaxXmlEngineDescriptor(CKofaxXmlEngineDescriptor* descriptor) {
  Replace(m_kofaxXml, descriptor);
}
void CConfiguration::SetNetworkConnectorEngineProperties(NetworkConnectorEngineProperties* properties) {
  Replace(m_network, properties);
}
void CConfiguration::SetKodakEngineDescriptor(CKodakEngineDescriptor* descriptor) {
  Replace(m_kodak, descriptor);
}
void CConfiguration::SetCSPModuleDescriptor(CCSPModuleDescriptor* descriptor) {
  Replace(m_cspModule, descriptor);
}
void CConfiguration::SetRemoteConnDescriptor(CRemoteConnDescriptor* descriptor) {
  Replace(m_remoteConn, descriptor);
}
void CConfiguration::SetRemoteSignDescriptor(CRemoteSignDescriptor* descriptor) {
  Replace(m_remoteSign, descriptor);
}
void CConfiguration::SetProxySettings(ostrelapi::core::CProxySettings* proxy) { Replace(m_proxy, proxy); }
// Only the argument tells this from the getter: with one, even null, the held descriptor is
// deleted and replaced, unless it is the same object.
void CConfiguration::GetPKCS12ModuleDescriptor(CPKCS12ModuleDescriptor* descriptor) {
  Replace(m_pkcs12, descriptor);
}

}  // namespace Configuration
}  // namespace Tollomar
