// The start chain of the configuration parser: every test an element's
// start runs through, in test order. The order matters only where a hit
// "goes on" (a later hit then replaces the leaf) and where one name is
// tested against several state variables.
#include "config/reader/ConfigurationParserChain.h"

#include <iterator>

#include "config/entities/CConfiguration.h"
#include "ostrelapi/core/CProxySettings.h"

namespace Tollomar {
namespace Configuration {

namespace {

using P = CConfigurationParser;
using Rule = CConfigurationParser::StartRule;

// A leaf setter: decodes the text with `Decode` and hands it to `Setter` of
// the open object `Object`; nothing when that object is not open.
template <auto Object, auto Setter, auto Decode>
void SetLeaf(P& parser, const wxString& text) {
  auto* object = parser.*Object;
  if (object != nullptr) (object->*Setter)((parser.*Decode)(text));
}

// "replyto" is both the reply-to and the sender address.
template <auto Object>
void SetReplyTo(P& parser, const wxString& text) {
  auto* account = parser.*Object;
  if (account == nullptr) return;
  account->SetReplyto(text);
  account->SetSenderMail(text);
}

template <auto Object, typename T>
void Open(P& parser) {
  delete (parser.*Object);
  parser.*Object = new T();
}

// The command interface and the remote signing are made with false.
template <auto Object, typename T>
void OpenWithFalse(P& parser) {
  delete (parser.*Object);
  parser.*Object = new T(false);
}

constexpr Rule Root() {
  return {"configuration", Rule::kNameOnly, 0, Rule::kRoot, 0, false, nullptr, nullptr, false};
}
constexpr Rule Section(const char* name, int section, Rule::OpenFn open) {
  return {name, Rule::kNameOnly, 0, Rule::kToSection, section, false, open, nullptr, false};
}
constexpr Rule Subsection(const char* name, int section, int subsection, Rule::OpenFn open = nullptr,
                          bool clearsGroup = false) {
  return {name, Rule::kSection, section, Rule::kToSubsection, subsection, clearsGroup, open, nullptr, false};
}
constexpr Rule Group(const char* name, int subsection, int group, Rule::OpenFn open = nullptr) {
  return {name, Rule::kSubsection, subsection, Rule::kToGroup, group, false, open, nullptr, false};
}
constexpr Rule Leaf(const char* name, Rule::Test test, int state, Rule::LeafFn leaf, bool goesOn = false,
                    Rule::OpenFn open = nullptr) {
  return {name, test, state, Rule::kToLeaf, 0, false, open, leaf, goesOn};
}

constexpr Rule::Test kSec = Rule::kSection;
constexpr Rule::Test kSub = Rule::kSubsection;
constexpr Rule::Test kGrp = Rule::kGroup;
constexpr bool kGoesOn = true;

}  // namespace

// The macros name private members, so they are used only in here.
#define TOL_TEXT(object, setter) &SetLeaf<&P::object, &setter, &P::DecodeText>
#define TOL_INT(object, setter) &SetLeaf<&P::object, &setter, &P::ReadIntegerLeaf>
#define TOL_BOOL(object, setter) &SetLeaf<&P::object, &setter, &P::DecodeBool>
#define TOL_PASSWORD(object, setter) &SetLeaf<&P::object, &setter, &P::DecodeLeafPassword>
#define TOL_WORD(object, setter, decoder) &SetLeaf<&P::object, &setter, &P::decoder>
#define TOL_OPEN(object, type) &Open<&P::object, type>

const CConfigurationParser::StartRule* CConfigurationParser::StartChain(std::size_t* count) {
  using Cfg = CConfiguration;
  using Fs = CFilestoreProperties;
  using Kofax = CKofaxEngineDescriptor;
  using Kx = CKofaxXmlEngineDescriptor;
  using Kodak = CKodakEngineDescriptor;
  using Doc = CDocTypeDscr;
  using Proxy = ostrelapi::core::CProxySettings;

  static const Rule kChain[] = {
      Root(),

      // Sections (name only).
      Section("core", kCore, nullptr),
      Section("filestoreengine", kFilestore, TOL_OPEN(m_filestore, Fs)),
      Section("soapengine", kSoap, TOL_OPEN(m_soap, CSOAPNodeDescriptor)),
      Section("tollomarpro", kTolPro, TOL_OPEN(m_tolPro, CTolProNodeDescriptor)),
      Section("kofax", kKofax, TOL_OPEN(m_kofax, Kofax)),
      Section("kofax_xml", kKofaxXml, TOL_OPEN(m_kofaxXml, Kx)),
      Section("kodak", kKodak, TOL_OPEN(m_kodak, Kodak)),
      Section("networkengine", kNetwork, TOL_OPEN(m_network, NetworkConnectorEngineProperties)),
      Section("smartcardsupport", kSmartcard, TOL_OPEN(m_cspModule, CCSPModuleDescriptor)),
      Section("proxy", kProxy, TOL_OPEN(m_proxy, Proxy)),
      Section("pkcs12settings", kPkcs12, TOL_OPEN(m_pkcs12, CPKCS12ModuleDescriptor)),

      // Subsections.
      Subsection("remoteconnector", kCore, kCoreRemoteConn,
                 &OpenWithFalse<&P::m_remoteConn, CRemoteConnDescriptor>),
      Subsection("certificateselection", kCore, kCoreCertSelection),
      Subsection("logging", kCore, kCoreLogging),
      Subsection("session", kCore, kCoreSession),
      Subsection("signature", kCore, kCoreSignature, TOL_OPEN(m_signatureModes, CSignatureModeDescriptor)),
      Subsection("folders", kFilestore, kFsFolders),
      Subsection("extensions", kFilestore, kFsExtensions),
      Subsection("behaviour", kFilestore, kFsBehaviour),
      Subsection("review", kFilestore, kFsReview),
      Subsection("metafiles", kFilestore, kFsMetafiles, nullptr, true),
      Subsection("queuedatabase", kSoap, kSoapQueueDb),
      Subsection("queuedatabase", kTolPro, kTolProQueueDb),
      Subsection("reader", kSmartcard, kScReader),
      Subsection("index", kKofax, kKofaxIndex),
      Subsection("documents", kKofax, kKofaxDocuments),
      Subsection("behaviour", kKofax, kKofaxBehaviour),
      Subsection("review", kKofax, kKofaxReview),
      Subsection("index", kKofaxXml, kKxIndex),
      Subsection("documents", kKofaxXml, kKxDocuments),
      Subsection("behaviour", kKofaxXml, kKxBehaviour),
      Subsection("review", kKofaxXml, kKxReview),
      Subsection("index", kKodak, kKodakIndex),
      Subsection("documents", kKodak, kKodakDocuments),
      Subsection("behaviour", kKodak, kKodakBehaviour),
      Subsection("review", kKodak, kKodakReview),

      // Leaves of networkengine, proxy and pkcs12settings.
      Leaf("basedir", kSec, kNetwork, TOL_TEXT(m_network, NetworkConnectorEngineProperties::SetInputdir)),
      Leaf("backupdir", kSec, kNetwork, TOL_TEXT(m_network, NetworkConnectorEngineProperties::SetBackupdir)),
      Leaf("backupdoc", kSec, kNetwork,
           TOL_BOOL(m_network, NetworkConnectorEngineProperties::SetBackupDocuments)),
      Leaf("activated", kSec, kProxy, TOL_BOOL(m_proxy, Proxy::setActivated)),
      Leaf("type", kSec, kProxy, TOL_TEXT(m_proxy, Proxy::setProxyTypeDecoded)),
      Leaf("host", kSec, kProxy, TOL_TEXT(m_proxy, Proxy::setHost)),
      Leaf("port", kSec, kProxy, TOL_INT(m_proxy, Proxy::setPort)),
      Leaf("username", kSec, kProxy, TOL_TEXT(m_proxy, Proxy::setUsername)),
      Leaf("password", kSec, kProxy, TOL_PASSWORD(m_proxy, Proxy::setPassword)),
      Leaf("useragent", kSec, kProxy, TOL_TEXT(m_proxy, Proxy::setUseragent)),
      Leaf("filename", kSec, kPkcs12, TOL_TEXT(m_pkcs12, CPKCS12ModuleDescriptor::SetFilename)),
      Leaf("password", kSec, kPkcs12, &P::SetPkcs12Password),

      // Core groups, command interface and its users, certificate selection.
      Group("threshold", kCoreLogging, kThreshold),
      Group("user-account", kCoreRemoteConn, kUserAccount, TOL_OPEN(m_user, RemoteConnUser)),
      Leaf("activated", kSub, kCoreRemoteConn, TOL_BOOL(m_remoteConn, CRemoteConnDescriptor::SetActivated),
           kGoesOn),
      Leaf("port", kSub, kCoreRemoteConn, TOL_INT(m_remoteConn, CRemoteConnDescriptor::SetPort), kGoesOn),
      Leaf("interfacetype", kSub, kCoreRemoteConn,
           TOL_INT(m_remoteConn, CRemoteConnDescriptor::SetInterfaceType), kGoesOn),
      Leaf("name", kGrp, kUserAccount, TOL_TEXT(m_user, RemoteConnUser::setName), kGoesOn),
      Leaf("password", kGrp, kUserAccount, TOL_PASSWORD(m_user, RemoteConnUser::setPassword), kGoesOn),
      Group("emailsettings", kCoreLogging, kEmailSettings, TOL_OPEN(m_emailAccount, CEmailAccountDescriptor)),
      Group("logger", kCoreLogging, kLogger, TOL_OPEN(m_logDSN, CLogDSN)),
      Group("autostart", kCoreSession, kAutostart),
      Group("constraint", kCoreSession, kConstraint, TOL_OPEN(m_constraint, CSignatureSessionConstraint)),
      Group("mapping", kCoreSignature, kMapping),
      Group("pdfsignature", kCoreSignature, kPdfSignature,
            TOL_OPEN(m_pdfAttributes, CPDFSignatureAttributes)),
      Group("remotesignature", kCoreSignature, kRemoteSignature,
            &OpenWithFalse<&P::m_remoteSign, CRemoteSignDescriptor>),
      Leaf("displayqualifiedcertsonly", kSub, kCoreCertSelection,
           TOL_BOOL(m_target, Cfg::SetDisplayQualifiedCertsOnly)),
      // The misspelled name is what older files hold.
      Leaf("enbaletimestampfunction", kSub, kCoreCertSelection,
           TOL_BOOL(m_target, Cfg::SetEnableTimestampFunction)),
      Leaf("enabletimestampfunction", kSub, kCoreCertSelection,
           TOL_BOOL(m_target, Cfg::SetEnableTimestampFunction)),
      Leaf("autoselectsinglecert", kSub, kCoreCertSelection,
           TOL_BOOL(m_target, Cfg::SetAutoSelectSingleCert)),

      // Document-type lists.
      Group("doctypes", kFsReview, kFsDoctypes),
      Group("doctypes", kKofaxReview, kKofaxDoctypes),
      Group("doctypes", kKxReview, kKxDoctypes),
      Group("doctypes", kKodakReview, kKodakDoctypes),

      // Core settings.
      Leaf("operationmode", kSec, kCore, TOL_WORD(m_target, Cfg::SetOperationMode, ReadOperationModeLeaf)),
      Leaf("cspmode", kSec, kCore, TOL_WORD(m_target, Cfg::SetCSPMode, DecodeCSPMode)),
      Leaf("digestalgo", kSec, kCore, TOL_WORD(m_target, Cfg::SetDigestAlgo, DecodeDigestAlgo)),
      Leaf("language", kSec, kCore, TOL_WORD(m_target, Cfg::SetLanguage, DecodeLanguage)),
      Leaf("minimizetotray", kSec, kCore, TOL_BOOL(m_target, Cfg::SetMinimizeToTray)),
      Leaf("signcertinfofile", kSec, kCore, TOL_TEXT(m_target, Cfg::SetSignCertInfoFile)),
      Leaf("showsplash", kSec, kCore, TOL_BOOL(m_target, Cfg::SetShowSplash)),
      Leaf("showtoolbar", kSec, kCore, TOL_BOOL(m_target, Cfg::SetShowToolBar)),
      Leaf("showstatusbar", kSec, kCore, TOL_BOOL(m_target, Cfg::SetShowStatusBar)),
      Leaf("showlogwindow", kSec, kCore, TOL_BOOL(m_target, Cfg::SetShowLogWindow)),

      // Leaves of the core groups and of the signature subsection.
      Leaf("eventview", kGrp, kThreshold, TOL_WORD(m_target, Cfg::SetEvtViewThreshold, DecodeThreshold)),
      Leaf("email", kGrp, kThreshold, TOL_WORD(m_target, Cfg::SetEmailThreshold, DecodeThreshold)),
      Leaf("recipient", kGrp, kEmailSettings,
           TOL_TEXT(m_emailAccount, CEmailAccountDescriptor::SetRecipient)),
      Leaf("replyto", kGrp, kEmailSettings, &SetReplyTo<&P::m_emailAccount>),
      Leaf("server", kGrp, kEmailSettings, TOL_TEXT(m_emailAccount, CEmailAccountDescriptor::SetServer)),
      Leaf("port", kGrp, kEmailSettings, TOL_INT(m_emailAccount, CEmailAccountDescriptor::SetServerPort)),
      Leaf("user", kGrp, kEmailSettings, TOL_TEXT(m_emailAccount, CEmailAccountDescriptor::SetUser)),
      Leaf("passwd", kGrp, kEmailSettings, TOL_PASSWORD(m_emailAccount, CEmailAccountDescriptor::SetPasswd)),
      Leaf("type", kGrp, kLogger, TOL_WORD(m_target, Cfg::SetLoggerTypeId, DecodeLogtype)),
      Leaf("location", kGrp, kLogger, TOL_TEXT(m_target, Cfg::SetLogLocation)),
      Leaf("withoutts", kGrp, kLogger, TOL_BOOL(m_target, Cfg::SetCurrentLogFileWithoutTimestamp)),
      Leaf("cleanupdeadlinedays", kGrp, kLogger, TOL_INT(m_target, Cfg::SetLogFileCleanUpDeadlineDays)),
      Leaf("dsn", kGrp, kLogger, TOL_TEXT(m_logDSN, CLogDSN::SetDSN)),
      Leaf("user", kGrp, kLogger, TOL_TEXT(m_logDSN, CLogDSN::SetUser)),
      Leaf("passwd", kGrp, kLogger, TOL_PASSWORD(m_logDSN, CLogDSN::SetPassword)),
      Leaf("active", kGrp, kAutostart, TOL_BOOL(m_target, Cfg::SetAutostart)),
      Leaf("hint", kGrp, kAutostart, TOL_BOOL(m_target, Cfg::SetAutostartHint)),
      Leaf("certificate", kGrp, kAutostart, TOL_TEXT(m_target, Cfg::SetAutostartCertificate)),
      Leaf("searchstrategy", kGrp, kAutostart,
           TOL_WORD(m_target, Cfg::SetAutostartCertificateSearchStrategy, DecodeAutostartCertSearchStrategy)),
      Leaf("mode", kGrp, kConstraint,
           TOL_WORD(m_constraint, CSignatureSessionConstraint::SetMode, DecodeConstraint)),
      Leaf("limit", kGrp, kConstraint, TOL_INT(m_constraint, CSignatureSessionConstraint::SetLimit)),
      Leaf("checksignatures", kSub, kCoreSignature,
           TOL_BOOL(m_signatureModes, CSignatureModeDescriptor::SetCheckSignature)),
      Leaf("checkonlylastsignature", kSub, kCoreSignature,
           TOL_BOOL(m_signatureModes, CSignatureModeDescriptor::SetCheckOnlyLastSignature)),
      Leaf("addcertchaintosignature", kSub, kCoreSignature,
           TOL_BOOL(m_signatureModes, CSignatureModeDescriptor::SetAddCertChainToSignature)),
      Leaf("sslcapath", kSub, kCoreSignature,
           TOL_TEXT(m_signatureModes, CSignatureModeDescriptor::SetSSLCAPath)),
      Leaf("pdf", kGrp, kMapping,
           TOL_WORD(m_signatureModes, CSignatureModeDescriptor::SetPDFMode, DecodeSignatureMode)),
      Leaf("image", kGrp, kMapping,
           TOL_WORD(m_signatureModes, CSignatureModeDescriptor::SetImageMode, DecodeSignatureMode)),
      Leaf("xml", kGrp, kMapping,
           TOL_WORD(m_signatureModes, CSignatureModeDescriptor::SetXMLMode, DecodeSignatureMode)),
      Leaf("binary", kGrp, kMapping,
           TOL_WORD(m_signatureModes, CSignatureModeDescriptor::SetBinaryMode, DecodeSignatureMode)),
      Leaf("digest", kGrp, kMapping,
           TOL_WORD(m_signatureModes, CSignatureModeDescriptor::SetDigestMode, DecodeSignatureMode)),
      Leaf("reason", kGrp, kPdfSignature, TOL_TEXT(m_pdfAttributes, CPDFSignatureAttributes::SetReason)),
      Leaf("location", kGrp, kPdfSignature, TOL_TEXT(m_pdfAttributes, CPDFSignatureAttributes::SetLocation)),
      Leaf("contact", kGrp, kPdfSignature, TOL_TEXT(m_pdfAttributes, CPDFSignatureAttributes::SetContact)),
      Leaf("tsa", kGrp, kPdfSignature, TOL_TEXT(m_pdfAttributes, CPDFSignatureAttributes::SetTimestampURL)),
      Leaf("adddssinfos", kGrp, kPdfSignature,
           TOL_BOOL(m_pdfAttributes, CPDFSignatureAttributes::SetAddDSSInfos)),
      Leaf(
          "addcacertdssinfos", kGrp, kPdfSignature,
          TOL_WORD(m_pdfAttributes, CPDFSignatureAttributes::SetAddCACertDSSInfos, DecodeCACertDSSInfosType)),
      Leaf("lockaftersigning", kGrp, kPdfSignature,
           TOL_BOOL(m_pdfAttributes, CPDFSignatureAttributes::SetLockAfterSign)),
      Leaf("ignorepngtransparency", kGrp, kPdfSignature,
           TOL_BOOL(m_pdfAttributes, CPDFSignatureAttributes::SetIgnorePNGTransparency)),
      Leaf("signaturefield", kGrp, kPdfSignature, nullptr, false, TOL_OPEN(m_position, CSignaturePosition)),
      Leaf("name", kGrp, kPdfSignature, TOL_TEXT(m_position, CSignaturePosition::setName)),
      Leaf("definition", kGrp, kPdfSignature, TOL_TEXT(m_position, CSignaturePosition::setDefinition)),
      Leaf("anchor", kGrp, kPdfSignature, TOL_WORD(m_position, CSignaturePosition::setAnchor, DecodeAnchor)),
      Leaf("page", kGrp, kPdfSignature, TOL_INT(m_position, CSignaturePosition::setPage)),
      Leaf("pageposition", kGrp, kPdfSignature,
           TOL_WORD(m_position, CSignaturePosition::setPagePosition, DecodePagePos)),
      Leaf("x-origin", kGrp, kPdfSignature, TOL_INT(m_position, CSignaturePosition::setXPosition)),
      Leaf("y-origin", kGrp, kPdfSignature, TOL_INT(m_position, CSignaturePosition::setYPosition)),
      Leaf("default", kGrp, kPdfSignature, TOL_BOOL(m_position, CSignaturePosition::setDefault)),
      Leaf("activated", kGrp, kRemoteSignature, TOL_BOOL(m_remoteSign, CRemoteSignDescriptor::SetActivated)),
      Leaf("connector", kGrp, kRemoteSignature,
           TOL_WORD(m_remoteSign, CRemoteSignDescriptor::SetConnectorType, DecodeRemoteSignConnType)),
      Leaf("signtype", kGrp, kRemoteSignature,
           TOL_WORD(m_remoteSign, CRemoteSignDescriptor::SetSignatureType, DecodeRemoteSignSignType)),
      Leaf("nocertselection", kGrp, kRemoteSignature,
           TOL_BOOL(m_remoteSign, CRemoteSignDescriptor::SetNoCertSelection)),
      Leaf("host", kGrp, kRemoteSignature, TOL_TEXT(m_remoteSign, CRemoteSignDescriptor::SetHost)),
      Leaf("port", kGrp, kRemoteSignature, TOL_INT(m_remoteSign, CRemoteSignDescriptor::SetPort)),
      Leaf("username", kGrp, kRemoteSignature, TOL_TEXT(m_remoteSign, CRemoteSignDescriptor::SetUser)),
      Leaf("useremail", kGrp, kRemoteSignature, TOL_TEXT(m_remoteSign, CRemoteSignDescriptor::SetEmail)),
      Leaf("password", kGrp, kRemoteSignature,
           TOL_PASSWORD(m_remoteSign, CRemoteSignDescriptor::SetPassword)),
      Leaf("showlogindialog", kGrp, kRemoteSignature,
           TOL_BOOL(m_remoteSign, CRemoteSignDescriptor::SetShowLoginDlg)),

      // filestoreengine.
      Leaf("in", kSub, kFsFolders, TOL_TEXT(m_filestore, Fs::SetInputdir)),
      Leaf("out", kSub, kFsFolders, TOL_TEXT(m_filestore, Fs::SetOutputdir)),
      Leaf("error", kSub, kFsFolders, TOL_TEXT(m_filestore, Fs::SetErrordir)),
      Leaf("backup", kSub, kFsFolders, TOL_TEXT(m_filestore, Fs::SetBackupdir)),
      Leaf("createbackup", kSub, kFsBehaviour, TOL_BOOL(m_filestore, Fs::SetBackupDocuments)),
      Leaf("scansubfolders", kSub, kFsBehaviour, TOL_BOOL(m_filestore, Fs::SetRecursiveSearch)),
      Leaf("smime-detached", kSub, kFsExtensions, TOL_TEXT(m_filestore, Fs::SetPKCS7DetachedExt)),
      Leaf("smime-embedded", kSub, kFsExtensions, TOL_TEXT(m_filestore, Fs::SetPKCS7EmbeddedExt)),
      Leaf("smime-timestamp", kSub, kFsExtensions, TOL_TEXT(m_filestore, Fs::SetPKCS7TimestampExt)),
      Leaf("digest-signature", kSub, kFsExtensions, TOL_TEXT(m_filestore, Fs::SetDigestSignatureExt)),
      Leaf("reviewdocuments", kSub, kFsReview, TOL_BOOL(m_filestore, Fs::SetReviewEnabled)),
      Leaf("opendocuments", kSub, kFsReview, TOL_BOOL(m_filestore, Fs::SetOpenDocuments)),
      Leaf("filetype", kGrp, kFsDoctypes, nullptr, false, TOL_OPEN(m_docType, Doc)),
      Leaf("name", kGrp, kFsDoctypes, TOL_TEXT(m_docType, Doc::SetName), kGoesOn),
      Leaf("extension", kGrp, kFsDoctypes, TOL_TEXT(m_docType, Doc::SetExtension), kGoesOn),
      Leaf("mode", kGrp, kFsDoctypes, TOL_WORD(m_docType, Doc::SetOpenMode, DecodeOpenMode), kGoesOn),
      Leaf("probability", kSub, kFsReview, TOL_INT(m_filestore, Fs::SetProbability)),
      Leaf("priority", kSec, kFilestore, TOL_INT(m_filestore, Fs::SetPriority)),
      Leaf("batchsize", kSec, kFilestore, TOL_INT(m_filestore, Fs::SetBatchsize)),
      Leaf("extension", kSub, kFsMetafiles, TOL_TEXT(m_filestore, Fs::SetMetaFileExt)),
      Leaf("enabled", kSub, kFsMetafiles, TOL_BOOL(m_filestore, Fs::SetUseMetafile)),
      Leaf("format", kSub, kFsMetafiles, TOL_WORD(m_filestore, Fs::SetMetaFileFormat, DecodeMetaFileFormat)),
      Leaf("outdir", kSub, kFsMetafiles, TOL_TEXT(m_filestore, Fs::SetMetaFileOutdir)),
      Leaf("mailer", kSub, kFsMetafiles, TOL_BOOL(m_filestore, Fs::SetUseMailer)),

      // soapengine and tollomarpro.
      Leaf("engine-id", kSec, kSoap, TOL_INT(m_soap, CSOAPNodeDescriptor::SetEngineId)),
      Leaf("priority", kSec, kSoap, TOL_INT(m_soap, CSOAPNodeDescriptor::SetPriority)),
      Leaf("dsn", kSub, kSoapQueueDb, TOL_TEXT(m_soap, CSOAPNodeDescriptor::SetDSN)),
      Leaf("user", kSub, kSoapQueueDb, TOL_TEXT(m_soap, CSOAPNodeDescriptor::SetUser)),
      Leaf("password", kSub, kSoapQueueDb, TOL_PASSWORD(m_soap, CSOAPNodeDescriptor::SetPassword)),
      Leaf("site-id", kSec, kTolPro, TOL_INT(m_tolPro, CTolProNodeDescriptor::SetSiteId)),
      Leaf("node-id", kSec, kTolPro, TOL_INT(m_tolPro, CTolProNodeDescriptor::SetNodeId)),
      Leaf("dsn", kSub, kTolProQueueDb, TOL_TEXT(m_tolPro, CTolProNodeDescriptor::SetDSN)),
      Leaf("user", kSub, kTolProQueueDb, TOL_TEXT(m_tolPro, CTolProNodeDescriptor::SetUser)),
      Leaf("password", kSub, kTolProQueueDb, TOL_PASSWORD(m_tolPro, CTolProNodeDescriptor::SetPassword)),

      // kofax.
      Leaf("in", kSub, kKofaxIndex, TOL_TEXT(m_kofax, Kofax::SetIdxSrcDir)),
      Leaf("out", kSub, kKofaxIndex, TOL_TEXT(m_kofax, Kofax::SetIdxOutDir)),
      Leaf("error", kSub, kKofaxIndex, TOL_TEXT(m_kofax, Kofax::SetIdxErrDir)),
      Leaf("spool", kSub, kKofaxIndex, TOL_TEXT(m_kofax, Kofax::SetIdxSpoolDir)),
      Leaf("backup", kSub, kKofaxIndex, TOL_TEXT(m_kofax, Kofax::SetIdxBkupDir)),
      Leaf("in", kSub, kKofaxDocuments, TOL_TEXT(m_kofax, Kofax::SetDocSrcDir)),
      Leaf("out", kSub, kKofaxDocuments, TOL_TEXT(m_kofax, Kofax::SetDocOutDir)),
      Leaf("error", kSub, kKofaxDocuments, TOL_TEXT(m_kofax, Kofax::SetDocErrDir)),
      Leaf("backup", kSub, kKofaxDocuments, TOL_TEXT(m_kofax, Kofax::SetDocBkupDir)),
      Leaf("backupdoc", kSub, kKofaxBehaviour, TOL_BOOL(m_kofax, Kofax::SetEnableBackup)),
      Leaf("backupidx", kSub, kKofaxBehaviour, TOL_BOOL(m_kofax, Kofax::SetBackupIndex)),
      Leaf("errorstrategy", kSub, kKofaxBehaviour,
           TOL_WORD(m_kofax, Kofax::SetErrorStrategy, DecodeKofaxXmlErrorMode)),
      Leaf("idxpriority", kSub, kKofaxBehaviour, TOL_INT(m_kofax, Kofax::SetIdxPriority)),
      Leaf("docpriority", kSub, kKofaxBehaviour, TOL_INT(m_kofax, Kofax::SetDocPriority)),
      Leaf("reviewdocuments", kSub, kKofaxReview, TOL_BOOL(m_kofax, Kofax::SetReviewEnabled)),
      Leaf("opendocuments", kSub, kKofaxReview, TOL_BOOL(m_kofax, Kofax::SetOpenDocuments)),
      Leaf("probability", kSub, kKofaxReview, TOL_INT(m_kofax, Kofax::SetProbability)),
      Leaf("checkeverybatch", kSub, kKofaxReview, TOL_BOOL(m_kofax, Kofax::SetCheckEveryBatch)),
      Leaf("filetype", kGrp, kKofaxDoctypes, nullptr, false, TOL_OPEN(m_docType, Doc)),
      Leaf("name", kGrp, kKofaxDoctypes, TOL_TEXT(m_docType, Doc::SetName), kGoesOn),
      Leaf("extension", kGrp, kKofaxDoctypes, TOL_TEXT(m_docType, Doc::SetExtension), kGoesOn),
      Leaf("mode", kGrp, kKofaxDoctypes, TOL_WORD(m_docType, Doc::SetOpenMode, DecodeOpenMode), kGoesOn),

      // kofax_xml.
      Leaf("in", kSub, kKxIndex, TOL_TEXT(m_kofaxXml, Kx::SetIdxSrcDir)),
      Leaf("out", kSub, kKxIndex, TOL_TEXT(m_kofaxXml, Kx::SetIdxOutDir)),
      Leaf("error", kSub, kKxIndex, TOL_TEXT(m_kofaxXml, Kx::SetIdxErrDir)),
      Leaf("spool", kSub, kKxIndex, TOL_TEXT(m_kofaxXml, Kx::SetIdxSpoolDir)),
      Leaf("backup", kSub, kKxIndex, TOL_TEXT(m_kofaxXml, Kx::SetIdxBkupDir)),
      Leaf("xpath_batchid", kSub, kKxIndex, TOL_TEXT(m_kofaxXml, Kx::SetXpathBatch)),
      Leaf("xpath_docid", kSub, kKxIndex, TOL_TEXT(m_kofaxXml, Kx::SetXpathDoc)),
      Leaf("in", kSub, kKxDocuments, TOL_TEXT(m_kofaxXml, Kx::SetDocSrcDir)),
      Leaf("out", kSub, kKxDocuments, TOL_TEXT(m_kofaxXml, Kx::SetDocOutDir)),
      Leaf("error", kSub, kKxDocuments, TOL_TEXT(m_kofaxXml, Kx::SetDocErrDir)),
      Leaf("backup", kSub, kKxDocuments, TOL_TEXT(m_kofaxXml, Kx::SetDocBkupDir)),
      Leaf("backupdoc", kSub, kKxBehaviour, TOL_BOOL(m_kofaxXml, Kx::SetEnableBackup)),
      Leaf("backupidx", kSub, kKxBehaviour, TOL_BOOL(m_kofaxXml, Kx::SetBackupIndex)),
      Leaf("errorstrategy", kSub, kKxBehaviour,
           TOL_WORD(m_kofaxXml, Kx::SetErrorStrategy, DecodeKofaxXmlErrorMode)),
      Leaf("idxpriority", kSub, kKxBehaviour, TOL_INT(m_kofaxXml, Kx::SetIdxPriority)),
      Leaf("docpriority", kSub, kKxBehaviour, TOL_INT(m_kofaxXml, Kx::SetDocPriority)),
      Leaf("stopafterindex", kSub, kKxBehaviour, TOL_BOOL(m_kofaxXml, Kx::SetStopAfterIndex)),
      Leaf("docsinsubdir", kSub, kKxBehaviour, TOL_BOOL(m_kofaxXml, Kx::SetDocsInBatchSubdir)),
      Leaf("subdirprefix", kSub, kKxBehaviour, TOL_TEXT(m_kofaxXml, Kx::SetBatchSubdirPrefix)),
      Leaf("subdirsuffix", kSub, kKxBehaviour, TOL_TEXT(m_kofaxXml, Kx::SetBatchSubdirSuffix)),
      Leaf("delemptysubdir", kSub, kKxBehaviour, TOL_BOOL(m_kofaxXml, Kx::SetRemoveEmptyBachtSubdir)),
      Leaf("delidxfilesbysuccess", kSub, kKxBehaviour, TOL_BOOL(m_kofaxXml, Kx::SetRemoveIdxFilesBySuccess)),
      Leaf("reviewdocuments", kSub, kKxReview, TOL_BOOL(m_kofaxXml, Kx::SetReviewEnabled)),
      Leaf("opendocuments", kSub, kKxReview, TOL_BOOL(m_kofaxXml, Kx::SetOpenDocuments)),
      Leaf("probability", kSub, kKxReview, TOL_INT(m_kofaxXml, Kx::SetProbability)),
      Leaf("checkeverybatch", kSub, kKxReview, TOL_BOOL(m_kofaxXml, Kx::SetCheckEveryBatch)),
      Leaf("reviewfirst", kSub, kKxReview, TOL_BOOL(m_kofaxXml, Kx::SetReviewFirstEnabled)),
      Leaf("reviewlast", kSub, kKxReview, TOL_BOOL(m_kofaxXml, Kx::SetReviewLastEnabled)),
      Leaf("useinternalpdfviewer", kSub, kKxReview, TOL_BOOL(m_kofaxXml, Kx::SetUseInternalPDFViewer)),
      Leaf("reviewbeforesign", kSub, kKxReview, TOL_BOOL(m_kofaxXml, Kx::SetReviewBeforeSign)),
      Leaf("filetype", kGrp, kKxDoctypes, nullptr, false, TOL_OPEN(m_docType, Doc)),
      Leaf("name", kGrp, kKxDoctypes, TOL_TEXT(m_docType, Doc::SetName), kGoesOn),
      Leaf("extension", kGrp, kKxDoctypes, TOL_TEXT(m_docType, Doc::SetExtension), kGoesOn),
      Leaf("mode", kGrp, kKxDoctypes, TOL_WORD(m_docType, Doc::SetOpenMode, DecodeOpenMode), kGoesOn),

      // kodak ("index" is accepted as a subsection, but nothing in it is read).
      Leaf("in", kSub, kKodakDocuments, TOL_TEXT(m_kodak, Kodak::SetDocInDir)),
      Leaf("out", kSub, kKodakDocuments, TOL_TEXT(m_kodak, Kodak::SetDocOutDir)),
      Leaf("error", kSub, kKodakDocuments, TOL_TEXT(m_kodak, Kodak::SetDocErrorDir)),
      Leaf("backup", kSub, kKodakDocuments, TOL_TEXT(m_kodak, Kodak::SetDocBackupDir)),
      Leaf("backupdoc", kSub, kKodakBehaviour, TOL_BOOL(m_kodak, Kodak::SetEnableBackup)),
      Leaf("backupidx", kSub, kKodakBehaviour, nullptr),  // the engine has no index backup
      Leaf("errorstrategy", kSub, kKodakBehaviour,
           TOL_WORD(m_kodak, Kodak::SetErrorStrategy, DecodeKofaxXmlErrorMode)),
      Leaf("priority", kSub, kKodakBehaviour, TOL_INT(m_kodak, Kodak::SetPriority)),
      Leaf("reviewdocuments", kSub, kKodakReview, TOL_BOOL(m_kodak, Kodak::SetReviewEnabled)),
      Leaf("opendocuments", kSub, kKodakReview, TOL_BOOL(m_kodak, Kodak::SetOpenDocuments)),
      Leaf("probability", kSub, kKodakReview, TOL_INT(m_kodak, Kodak::SetProbability)),
      Leaf("checkeverybatch", kSub, kKodakReview, TOL_BOOL(m_kodak, Kodak::SetCheckEveryBatch)),
      Leaf("filetype", kGrp, kKodakDoctypes, nullptr, false, TOL_OPEN(m_docType, Doc)),
      Leaf("name", kGrp, kKodakDoctypes, TOL_TEXT(m_docType, Doc::SetName), kGoesOn),
      Leaf("extension", kGrp, kKodakDoctypes, TOL_TEXT(m_docType, Doc::SetExtension), kGoesOn),
      Leaf("mode", kGrp, kKodakDoctypes, TOL_WORD(m_docType, Doc::SetOpenMode, DecodeOpenMode), kGoesOn),

      // The smart-card reader.
      Leaf("id", kSub, kScReader, TOL_INT(m_cspModule, CCSPModuleDescriptor::SetReaderId)),
      Leaf("name", kSub, kScReader, TOL_TEXT(m_cspModule, CCSPModuleDescriptor::SetName)),
      Leaf("slot", kSub, kScReader, TOL_INT(m_cspModule, CCSPModuleDescriptor::SetSlotId)),
      Leaf("cert", kSub, kScReader, TOL_INT(m_cspModule, CCSPModuleDescriptor::SetCertId)),
      Leaf("advancedpin", kSub, kScReader, TOL_PASSWORD(m_cspModule, CCSPModuleDescriptor::SetAdvancedPin)),
      Leaf("restart", kSub, kScReader, TOL_INT(m_cspModule, CCSPModuleDescriptor::SetAdvancedPinAutoRestart)),
      Leaf("logfile", kSub, kScReader, TOL_TEXT(m_cspModule, CCSPModuleDescriptor::SetLogfile)),
      Leaf("logdetail", kSub, kScReader, TOL_INT(m_cspModule, CCSPModuleDescriptor::SetLogdetail)),
  };
  *count = std::size(kChain);
  return kChain;
}

#undef TOL_TEXT
#undef TOL_INT
#undef TOL_BOOL
#undef TOL_PASSWORD
#undef TOL_WORD
#undef TOL_OPEN

}  // namespace Configuration
}  // namespace Tollomar
