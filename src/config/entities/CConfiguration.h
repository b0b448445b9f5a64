// The in-memory form of the main configuration file: the service-wide
// settings and one owned descriptor per area.
//
// Life cycle: the constructor creates every descriptor with its defaults and
// loads the configuration file through the configuration reader. Every read
// of the file opens it as a file the service trusts (TrustedFile) and hands
// the reader that descriptor: a file that users other than the service user
// and root may change is refused (IsRefused), and then nothing is read,
// written or moved. Only a file that is really missing, in a folder that
// exists and that the service may write, is replaced by the factory
// defaults, stored through the configuration writer. A file that was
// opened but cannot be read is first kept as
// "<file>.broken-<yyyymmddhhmmss>" and the reader's message logged at ERROR
// (when there is no reader, the file is left alone and nothing is stored).
// A file that cannot be opened (not a regular file, a path through a file,
// no access, an I/O error), an unreadable one that cannot be kept aside (a
// read-only folder, /proc), and a missing or kept-aside one whose defaults
// cannot be written, fail the load (GetLoadFailure): nothing is written or
// moved, and no defaults are in force. Factory defaults are
// written only into a folder nobody but the service user and root may add
// files to; in another the load is refused. The constructor never fails.
//
// Ownership: the root owns every descriptor, the positions, the proxy
// settings, the reader and the writer. A getter hands out the owned pointer;
// it is valid until the root is deleted or the object is replaced through
// its setter. Setters of owned objects delete the held object and take the
// given one over without copying (null is stored too); handed the object
// they already hold, they keep it. The application context is borrowed and
// must outlive the root.
//
// Threads: no lock. Build and fill it on one thread; afterwards only read it
// (all getters are const), or copy it with the copy constructor, which
// shares nothing with its source.
#ifndef TOL_CONFIG_ENTITIES_CCONFIGURATION_H
#define TOL_CONFIG_ENTITIES_CCONFIGURATION_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/string.h>

#include <string>
#include <vector>

#include "config/entities/CCSPModuleDescriptor.h"
#include "config/entities/CDocTypeDscr.h"
#include "config/entities/CEmailAccountDescriptor.h"
#include "config/entities/CFilestoreProperties.h"
#include "config/entities/CKodakEngineDescriptor.h"
#include "config/entities/CKofaxEngineDescriptor.h"
#include "config/entities/CKofaxXmlEngineDescriptor.h"
#include "config/entities/CLogDSN.h"
#include "config/entities/CPDFSignatureAttributes.h"
#include "config/entities/CPKCS12ModuleDescriptor.h"
#include "config/entities/CRemoteConnDescriptor.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "config/entities/CSOAPNodeDescriptor.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/CSignaturePosition.h"
#include "config/entities/CSignatureSessionConstraint.h"
#include "config/entities/CTolProNodeDescriptor.h"
#include "config/entities/CertSearchStrategy.h"
#include "config/entities/Language.h"
#include "config/entities/LoggerType.h"
#include "config/entities/NetworkConnectorEngineProperties.h"
#include "config/entities/OperationMode.h"
#include "config/entities/PasswordEncoding.h"
#include "config/entities/RemoteConnUser.h"
#include "ostrelapi/core/CProxySettings.h"

class ApplicationContext;

namespace Tollomar {
namespace Configuration {

class IConfigReader;
class IConfigWriter;

// Enumerations held by the root (plain ints, stored unchecked):
// OperationMode as OperationMode.h numbers it; CSPMode as CspMode.h does.
// DigestAlgo 0 SHA-1, 1 SHA-256, 2 SHA-384, 3 SHA-512, 4 RIPEMD-160.
// LanguageId as Language.h numbers it.
// EventThreshold 0 ALL, 1 INFORMATION, 2 CRITICAL, 3 FAILURE, 4 FATAL: an
//   event passes when its severity (0..4) is at least the threshold.
// LoggerType as LoggerType.h numbers it.
// AutostartCertSearchStrategy as CertSearchStrategy.h numbers it.
class CConfiguration {
 public:
  static constexpr int kOperationModeUnknown = OperationMode::kUnknown;

  // A value of the file that the reader took otherwise than it is written.
  struct ReadingNotice {
    enum Kind {
      // A number with other text around it: `used` is the number taken.
      NUMBER_WITH_TEXT,
      // An operation mode word it does not know: `used` lists the known.
      UNKNOWN_OPERATION_MODE,
      // A switch that reads neither on nor off: `used` is the value taken.
      SWITCH_NOT_READ
    };
    Kind kind;
    // The element's name and its text (the first 64 characters).
    wxString element;
    wxString text;
    wxString used;
  };

  // What keeps a password from serving a user of the command interface.
  enum LogonPasswordFault {
    LOGON_PASSWORD_OK,
    LOGON_PASSWORD_EMPTY,
    // Not UTF-8 text, or holds a NUL: no command line carries it.
    LOGON_PASSWORD_NOT_UTF8,
    // PASSWD takes the text up to the next blank.
    LOGON_PASSWORD_BLANK,
    // A CR or LF: command lines end with CR LF.
    LOGON_PASSWORD_LINE_BREAK,
    // Longer than Limits::kMaxLogonPasswordBytes.
    LOGON_PASSWORD_TOO_LONG,
    // The password once built into the program, refused at every log-on.
    LOGON_PASSWORD_BUILT_IN
  };
  // Whether a log-on can send the password `utf8` and be granted with it.
  static LogonPasswordFault CheckLogonPassword(const std::string& utf8);

  // Builds the root and loads the file named by context->GetConfigfile()
  // (see the life cycle above). The reader and writer come from
  // ConfigReaderFactory / ConfigWriterFactory (type 1).
  explicit CConfiguration(ApplicationContext* context);
  // The same with the given reader and writer (either may be null), taken
  // over. For tests and tools that supply their own.
  CConfiguration(ApplicationContext* context, IConfigReader* reader, IConfigWriter* writer);
  // A deep copy of *source with a reader and a writer of its own; loads and
  // stores nothing. A null source gives the constructor defaults.
  explicit CConfiguration(const CConfiguration* source);
  virtual ~CConfiguration();
  CConfiguration(const CConfiguration&) = delete;
  CConfiguration& operator=(const CConfiguration&) = delete;

  // Makes the reader and the writer (type 1 of the factories), replacing
  // any held; returns the writer (may be null).
  IConfigWriter* InitSerializers();
  // Reads the configuration file into this object; true when it was read.
  bool Restore();
  // Writes this object to the configuration file; true when it was written.
  bool Store();
  // Factory defaults, then written to the configuration file where nothing
  // stands (a file that appeared meanwhile is never replaced); true when
  // it was written.
  bool CreateDefaultCfg();
  // The factory defaults (changes only the fields they name).
  void InitializeDefaultValues();
  // Makes this object a deep copy of *source (engine id, reader and writer
  // excepted). Null or this object itself changes nothing.
  void AssignFrom(const CConfiguration* source);

  // Two-letter code of a language (Language.h): English "EN", Polish "PL",
  // anything else "DE".
  static wxString encodeLanguageCode(int language);
  // True for CSP modes 1 and 2.
  bool isCSPModeWithOpenSSL() const;

  // Positions: the list itself; its items (CSignaturePosition*) stay owned.
  wxList* GetPositions() { return &m_positions; }
  const wxList* GetPositions() const { return &m_positions; }
  // Appends and takes over; null and a position already listed are ignored.
  void AddPosition(CSignaturePosition* position);
  // The last position marked default, or null.
  CSignaturePosition* GetDefaultSignaturePosition() const;
  // Marks the first position default when there are positions and none is.
  void CheckDefaultSignaturePosition();

  ApplicationContext* GetAppContext() const { return m_context; }
  wxString GetAppname() const { return m_appName; }
  wxString GetFullAppname() const { return m_fullAppName; }
  wxString GetConfigFileName() const { return m_configFileName; }

  // Whether the constructor's load left the factory defaults in force
  // because the file existed but could not be read, and where that file
  // was kept ("<file>.broken-<yyyymmddhhmmss>"; empty when there was no
  // reader and it was left as it is). False for a file that was read, a
  // missing file, a failed load and a copy.
  bool IsUnreadableFileReplaced() const { return m_unreadableFile; }
  wxString GetUnreadableFileKeptAs() const { return m_unreadableFileKeptAs; }
  // Whether the constructor's load found no file and wrote the factory
  // defaults in its place. False for a file that was read and for a copy.
  bool IsMissingFileWritten() const { return m_missingFileWritten; }
  // Why the constructor's load could neither read the file nor put the
  // factory defaults in its place, for example "it cannot be opened
  // (/srv/config.xml: Is a directory)"; empty when it could. Such a root
  // holds the constructor's values and is not to be used.
  wxString GetLoadFailure() const { return m_loadFailure; }
  // Why the factory defaults that this object applied refused the setting
  // TOLLOMAR_DEFAULT_ADMIN_PASSWORD; LOGON_PASSWORD_OK when they did not,
  // for a file that was read and for a copy.
  LogonPasswordFault GetDefaultPasswordRefusal() const { return m_defaultPasswordRefusal; }
  // Whether the last read refused the file: users other than the service
  // user and root may change it, or the factory defaults would have to be
  // written where they may add files. Such a root is not to be used.
  bool IsRefused() const { return !m_refusal.empty(); }
  // Why, for example "its folder /srv: every user may write it (mode
  // 0777)"; empty when the file was not refused.
  wxString GetRefusal() const { return m_refusal; }
  // The notices of the last read of the file, in file order; empty for a
  // copy and for the factory defaults.
  const std::vector<ReadingNotice>& GetReadingNotices() const { return m_readingNotices; }
  // For the reader.
  void AddReadingNotice(const ReadingNotice& notice) { m_readingNotices.push_back(notice); }

  bool IsMinimizeToTray() const { return m_minimizeToTray; }
  void SetMinimizeToTray(bool value) { m_minimizeToTray = value; }
  bool IsShowSplash() const { return m_showSplash; }
  void SetShowSplash(bool value) { m_showSplash = value; }
  bool IsShowToolBar() const { return m_showToolBar; }
  void SetShowToolBar(bool value) { m_showToolBar = value; }
  bool IsShowStatusBar() const { return m_showStatusBar; }
  void SetShowStatusBar(bool value) { m_showStatusBar = value; }
  bool IsShowLogWindow() const { return m_showLogWindow; }
  void SetShowLogWindow(bool value) { m_showLogWindow = value; }
  int GetOperationMode() const { return m_operationMode; }
  void SetOperationMode(int mode) { m_operationMode = mode; }
  int GetCSPMode() const { return m_cspMode; }
  void SetCSPMode(int mode) { m_cspMode = mode; }
  int GetDigestAlgo() const { return m_digestAlgo; }
  void SetDigestAlgo(int algo) { m_digestAlgo = algo; }
  int GetLanguage() const { return m_language; }
  void SetLanguage(int language) { m_language = language; }
  int GetEngineId() const { return m_engineId; }
  void SetEngineId(int id) { m_engineId = id; }
  bool GetAdvancedMode() const { return m_advancedMode; }
  void SetAdvancedMode(bool value) { m_advancedMode = value; }
  int GetEvtViewThreshold() const { return m_evtViewThreshold; }
  void SetEvtViewThreshold(int threshold) { m_evtViewThreshold = threshold; }
  int GetEmailThreshold() const { return m_emailThreshold; }
  void SetEmailThreshold(int threshold) { m_emailThreshold = threshold; }
  wxString GetLogLocation() const { return m_logLocation; }
  void SetLogLocation(wxString location) { m_logLocation = location; }
  bool GetCurrentLogFileWithoutTimestamp() const { return m_currentLogFileWithoutTimestamp; }
  void SetCurrentLogFileWithoutTimestamp(bool value) { m_currentLogFileWithoutTimestamp = value; }
  int GetLogFileCleanUpDeadlineDays() const { return m_logFileCleanUpDeadlineDays; }
  void SetLogFileCleanUpDeadlineDays(int days) { m_logFileCleanUpDeadlineDays = days; }
  int GetLoggerTypeId() const { return m_loggerTypeId; }
  void SetLoggerTypeId(int type) { m_loggerTypeId = type; }
  bool IsAutostart() const { return m_autostart; }
  void SetAutostart(bool value) { m_autostart = value; }
  bool IsAutostartHint() const { return m_autostartHint; }
  void SetAutostartHint(bool value) { m_autostartHint = value; }
  wxString GetAutostartCertificate() const { return m_autostartCertificate; }
  void SetAutostartCertificate(wxString serial) { m_autostartCertificate = serial; }
  int GetAutostartCertificateSearchStrategy() const { return m_autostartSearchStrategy; }
  void SetAutostartCertificateSearchStrategy(int strategy) { m_autostartSearchStrategy = strategy; }
  wxString GetSignCertInfoFile() const { return m_signCertInfoFile; }
  // Written while a core runs, in its folder as the layout holds it.
  void SetSignCertInfoFile(wxString file) { m_signCertInfoFile = file; }
  bool UseSignCertInfoFile() const { return !m_signCertInfoFile.empty(); }
  bool IsDisplayQualifiedCertsOnly() const { return m_displayQualifiedCertsOnly; }
  void SetDisplayQualifiedCertsOnly(bool value) { m_displayQualifiedCertsOnly = value; }
  bool IsEnableTimestampFunction() const { return m_enableTimestampFunction; }
  void SetEnableTimestampFunction(bool value) { m_enableTimestampFunction = value; }
  bool IsAutoSelectSingleCert() const { return m_autoSelectSingleCert; }
  void SetAutoSelectSingleCert(bool value) { m_autoSelectSingleCert = value; }
  bool IsStoreXMLComments() const { return m_storeXMLComments; }
  void SetStoreXMLComments(bool value) { m_storeXMLComments = value; }
  // One of the PasswordEncoding numbers (stored unchecked).
  int GetPasswordEncoding() const { return m_passwordEncoding; }
  void SetPasswordEncoding(int encoding) { m_passwordEncoding = encoding; }

  CEmailAccountDescriptor* GetEmailAccount() const { return m_emailAccount; }
  void SetEmailAccount(CEmailAccountDescriptor* account);
  CLogDSN* GetLogDSN() const { return m_logDSN; }
  void SetLogDSN(CLogDSN* dsn);
  CSignatureSessionConstraint* GetSignatureSessionConstraint() const { return m_sessionConstraint; }
  void SetSignatureSessionConstraint(CSignatureSessionConstraint* constraint);
  CSignatureModeDescriptor* GetSignatureMode() const { return m_signatureMode; }
  void SetSignatureMode(CSignatureModeDescriptor* mode);
  CPDFSignatureAttributes* GetPDFSignatureAttributes() const { return m_pdfAttributes; }
  void SetPDFSignatureAttributes(CPDFSignatureAttributes* attributes);
  CFilestoreProperties* GetFilestoreProperties() const { return m_filestore; }
  void SetFilestoreProperties(CFilestoreProperties* properties);
  CSOAPNodeDescriptor* GetSOAPDescriptor() const { return m_soap; }
  void SetSOAPDescriptor(CSOAPNodeDescriptor* descriptor);
  CTolProNodeDescriptor* GetTolProDescriptor() const { return m_tolPro; }
  void SetTolProDescriptor(CTolProNodeDescriptor* descriptor);
  CKofaxEngineDescriptor* GetKofaxEngineDescriptor() const { return m_kofax; }
  void SetKofaxEngineDescriptor(CKofaxEngineDescriptor* descriptor);
  CKofaxXmlEngineDescriptor* GetKofaxXmlEngineDescriptor() const { return m_kofaxXml; }
  void SetKofaxXmlEngineDescriptor(CKofaxXmlEngineDescriptor* descriptor);
  NetworkConnectorEngineProperties* GetNetworkConnectorEngineProperties() const { return m_network; }
  void SetNetworkConnectorEngineProperties(NetworkConnectorEngineProperties* properties);
  CKodakEngineDescriptor* GetKodakEngineDescriptor() const { return m_kodak; }
  void SetKodakEngineDescriptor(CKodakEngineDescriptor* descriptor);
  CCSPModuleDescriptor* GetCSPModuleDescriptor() const { return m_cspModule; }
  void SetCSPModuleDescriptor(CCSPModuleDescriptor* descriptor);
  CRemoteConnDescriptor* GetRemoteConnDescriptor() const { return m_remoteConn; }
  void SetRemoteConnDescriptor(CRemoteConnDescriptor* descriptor);
  CRemoteSignDescriptor* GetRemoteSignDescriptor() const { return m_remoteSign; }
  void SetRemoteSignDescriptor(CRemoteSignDescriptor* descriptor);
  ostrelapi::core::CProxySettings* GetProxySetting() const { return m_proxy; }
  void SetProxySettings(ostrelapi::core::CProxySettings* proxy);
  CPKCS12ModuleDescriptor* GetPKCS12ModuleDescriptor() const { return m_pkcs12; }
  // The setter of the PKCS#12 descriptor (named like the getter).
  void GetPKCS12ModuleDescriptor(CPKCS12ModuleDescriptor* descriptor);

  // The factory-default password of the command interface's administrator:
  // the setting TOLLOMAR_DEFAULT_ADMIN_PASSWORD when set, not empty and
  // usable (CheckLogonPassword); else empty, and the factory defaults leave
  // the interface off. `fault` (may be null) gets why a setting that is not
  // empty was refused. Read each time the defaults are made.
  static wxString DefaultAdminPassword(LogonPasswordFault* fault = nullptr);
  // True when `password` (in clear; white space around it ignored) is the
  // administrator password that earlier factory defaults carried. It never
  // grants a log-on; it is known only to be recognised.
  static bool IsBuiltInAdminPassword(const wxString& password);

  // A new root read from the file named by context->GetConfigfile(), or
  // null when the file is missing, refused or cannot be read (`message`
  // says why).
  // Unlike the constructor it never applies the factory defaults and
  // writes or moves nothing.
  static CConfiguration* ReadExisting(ApplicationContext* context, wxString& message);

 private:
  static log4cxx::LoggerPtr logger;

  void Start(ApplicationContext* context);
  void Load();
  // The one read of the file: opened through TrustedFile, read by the
  // reader from that descriptor. Sets the refusal and `m_sharedFolder`.
  bool ReadConfigFile(wxString& message);
  // Steps of the constructor that give every setting and descriptor its
  // constructor default (held objects and positions are deleted first).
  void SetConstructorDefaults();
  void ClearPositions();
  void DeleteOwned();

  ApplicationContext* m_context = nullptr;
  wxString m_appName;
  wxString m_fullAppName;
  wxString m_configFileName;
  bool m_unreadableFile = false;
  wxString m_unreadableFileKeptAs;
  bool m_missingFileWritten = false;
  wxString m_loadFailure;
  // How the last read ended at the file: not tried (no reader, no file
  // name), opened, missing, or not opened.
  enum class FileOpen { kNotTried, kOpened, kMissing, kFailed };
  FileOpen m_fileOpen = FileOpen::kNotTried;
  LogonPasswordFault m_defaultPasswordRefusal = LOGON_PASSWORD_OK;
  wxString m_refusal;
  // Why others may add files where the file last read lies or would be
  // made (TrustedFile::sharedFolder).
  wxString m_sharedFolder;
  std::vector<ReadingNotice> m_readingNotices;
  bool m_minimizeToTray = false;
  bool m_showSplash = true;
  bool m_showToolBar = true;
  bool m_showStatusBar = true;
  bool m_showLogWindow = false;
  int m_operationMode = 0;
  int m_cspMode = 0;
  int m_digestAlgo = 1;
  int m_language = Language::kGerman;
  int m_engineId = 0;
  bool m_advancedMode = false;
  int m_evtViewThreshold = 0;
  int m_emailThreshold = 3;
  CEmailAccountDescriptor* m_emailAccount = nullptr;
  wxString m_logLocation;
  bool m_currentLogFileWithoutTimestamp = false;
  int m_logFileCleanUpDeadlineDays = 0;
  int m_loggerTypeId = LoggerType::kRollingFile;
  CLogDSN* m_logDSN = nullptr;
  bool m_autostart = false;
  bool m_autostartHint = false;
  wxString m_autostartCertificate;
  int m_autostartSearchStrategy = CertSearchStrategy::kSerialNumber;
  CSignatureSessionConstraint* m_sessionConstraint = nullptr;
  CSignatureModeDescriptor* m_signatureMode = nullptr;
  CPDFSignatureAttributes* m_pdfAttributes = nullptr;
  wxList m_positions;
  CFilestoreProperties* m_filestore = nullptr;
  CSOAPNodeDescriptor* m_soap = nullptr;
  CTolProNodeDescriptor* m_tolPro = nullptr;
  CKofaxEngineDescriptor* m_kofax = nullptr;
  CKofaxXmlEngineDescriptor* m_kofaxXml = nullptr;
  NetworkConnectorEngineProperties* m_network = nullptr;
  CKodakEngineDescriptor* m_kodak = nullptr;
  CCSPModuleDescriptor* m_cspModule = nullptr;
  CRemoteConnDescriptor* m_remoteConn = nullptr;
  CRemoteSignDescriptor* m_remoteSign = nullptr;
  IConfigWriter* m_writer = nullptr;
  IConfigReader* m_reader = nullptr;
  wxString m_signCertInfoFile;
  bool m_displayQualifiedCertsOnly = false;
  bool m_enableTimestampFunction = false;
  bool m_autoSelectSingleCert = false;
  bool m_storeXMLComments = false;
  int m_passwordEncoding = PasswordEncoding::kDefault;
  ostrelapi::core::CProxySettings* m_proxy = nullptr;
  CPKCS12ModuleDescriptor* m_pkcs12 = nullptr;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
