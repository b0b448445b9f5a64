// The start chain of the configuration parser: every test an element's
// start runs through, in test order. The order matters only where a hit
// "goes on" (a later hit then replaces the leaf) and where one name is
// tested against several state variables.
#include "config/reader/ConfigurationParserChain.h"

#include <vector>

#include "config/entities/CConfiguration.h"
#include "config/entities/IndexEngineSettings.h"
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
  // The template arguments are member pointers fixed at compile time, so each combination becomes
  // a plain function that a row can point to. The decoder runs only while the object is open, so a
  // text that arrives outside its object is neither decoded nor noted. For example, "port" in a
  // proxy section runs ReadIntegerLeaf on the text and passes the number to setPort of m_proxy.
  // With m_target as the object, the value goes straight into the configuration.
  auto* object = parser.*Object;
  if (object != nullptr) (object->*Setter)((parser.*Decode)(text));
}

// "replyto" is both the reply-to and the sender address.
template <auto Object>
void SetReplyTo(P& parser, const wxString& text) {
  // The account is the one that the "emailsettings" group opened; once it has been handed over the
  // pointer is null and the text is ignored. SetLeaf does not fit here because it calls a single
  // setter, while this text goes to two.
  auto* account = parser.*Object;
  if (account == nullptr) return;
  account->SetReplyto(text);
  account->SetSenderMail(text);
}

// Starts the object that the following leaves fill through the same member pointer. The parser
// owns it until an end test in EndFirstHits or EndOtherHits passes it on.
template <auto Object, typename T>
void Open(P& parser) {
  // An object may still be open here, for instance when a second "signaturefield" starts before
  // the first has ended; the older one is then dropped with its values. With nothing open the
  // pointer is null and the delete does nothing.
  delete (parser.*Object);
  parser.*Object = new T();
}

// The command interface and the remote signing are made with false.
template <auto Object, typename T>
void OpenWithFalse(P& parser) {
  // Replaces an open object in the same way as Open does. T needs a constructor that takes false,
  // which is why these types have a form of their own.
  delete (parser.*Object);
  parser.*Object = new T(false);
}

constexpr Rule Root() {
  // The fields stand in this order: name, test, tested state, effect, next state, whether the
  // group is cleared, open function, leaf function, whether the scan goes on. The helpers below
  // fill them by position too, so a field added to StartRule has to be considered in each of them.
  // The root row tests and sets no state; its effect makes ApplyStart read the attributes.
  return {"configuration", Rule::kNameOnly, 0, Rule::kRoot, 0, false, nullptr, nullptr, false};
}
// A section is recognised by its name alone and replaces the current one, wherever its element
// stands. The row does not go on, so a row with the same name placed behind it would never be
// tested. The open function may be null, as for "core", whose leaves write to the configuration
// itself.
constexpr Rule Section(const char* name, int section, Rule::OpenFn open) {
  return {name, Rule::kNameOnly, 0, Rule::kToSection, section, false, open, nullptr, false};
}
// Hits only while its section holds, so one name can serve several sections: "review" in
// filestoreengine leads to kFsReview, and "review" in kodak to kKodakReview. Only "metafiles" asks
// for the group to be cleared, so a "doctypes" group opened earlier in the same section no longer
// counts inside it.
constexpr Rule Subsection(const char* name, int section, int subsection, Rule::OpenFn open = nullptr,
                          bool clearsGroup = false) {
  return {name, Rule::kSection, section, Rule::kToSubsection, subsection, clearsGroup, open, nullptr, false};
}
// Hits while its subsection holds and leaves that subsection in place. After "doctypes" has
// started in a review, rows of both kinds can therefore hit: "filetype" through the group and
// "probability" through the subsection.
constexpr Rule Group(const char* name, int subsection, int group, Rule::OpenFn open = nullptr) {
  return {name, Rule::kSubsection, subsection, Rule::kToGroup, group, false, open, nullptr, false};
}
// The one row form whose caller chooses which state is tested, and the one that can go on after a
// hit. It changes no state, so the next state is a filler 0 that ApplyStart does not read for this
// effect. The leaf function may be null when the text is not wanted, and an open function may be
// given to create an object at the same time.
constexpr Rule Leaf(const char* name, Rule::Test test, int state, Rule::LeafFn leaf, bool goesOn = false,
                    Rule::OpenFn open = nullptr) {
  return {name, test, state, Rule::kToLeaf, 0, false, open, leaf, goesOn};
}

// The test and the state of a row have to belong together. Both kinds of states come from one
// enumeration, so the compiler accepts a wrong pair: kSec with kFsReview would never hit, because
// m_section never takes a subsection's number.
constexpr Rule::Test kSec = Rule::kSection;
constexpr Rule::Test kSub = Rule::kSubsection;
constexpr Rule::Test kGrp = Rule::kGroup;
constexpr bool kGoesOn = true;

using Rules = std::vector<Rule>;

// Copies the rows to the end, so the order of the Append calls is the order of the tests. The rows
// must not be the chain itself, since a vector cannot insert a range of its own elements.
void Append(Rules* chain, const Rules& rows) { chain->insert(chain->end(), rows.begin(), rows.end()); }

}  // namespace

// The row forms of the start chain that several sections share.
struct CConfigurationParser::ChainRows {
  // The four folder leaves "in", "out", "error" and "backup" of the
  // subsection `state`, given to the setters of the open object `Object`.
  template <auto Object, auto In, auto Out, auto Error, auto Backup>
  static Rules FolderRows(int state) {
    // The setters are given by position and each takes a text, so two exchanged setters would
    // compile and mix up the folders. The four names recur in several subsections and are told
    // apart by the state alone: "in" under kKofaxIndex reaches SetIdxSrcDir, and "in" under
    // kKofaxDocuments reaches SetDocSrcDir.
    return {Leaf("in", kSub, state, &SetLeaf<Object, In, &P::DecodeText>),
            Leaf("out", kSub, state, &SetLeaf<Object, Out, &P::DecodeText>),
            Leaf("error", kSub, state, &SetLeaf<Object, Error, &P::DecodeText>),
            Leaf("backup", kSub, state, &SetLeaf<Object, Backup, &P::DecodeText>)};
  }

  // A list of document types in the group `state`: each "filetype" opens one.
  static Rules DoctypeRows(int state) {
    using Doc = CDocTypeDscr;
    // The "filetype" row opens the object and takes no text, the other three fill it, and the end
    // of "filetype" gives it to an engine chosen by the group. For example, the extension "pdf"
    // under kFsDoctypes goes to SetExtension, and the finished type is added to m_filestore. Going
    // on changes nothing for these three, because the later rows with their names test other
    // groups. A further list needs its group in EndOtherHits as well, or its types reach no
    // engine.
    return {
        Leaf("filetype", kGrp, state, nullptr, false, &Open<&P::m_docType, Doc>),
        Leaf("name", kGrp, state, &SetLeaf<&P::m_docType, &Doc::SetName, &P::DecodeText>, kGoesOn),
        Leaf("extension", kGrp, state, &SetLeaf<&P::m_docType, &Doc::SetExtension, &P::DecodeText>, kGoesOn),
        Leaf("mode", kGrp, state, &SetLeaf<&P::m_docType, &Doc::SetOpenMode, &P::DecodeOpenMode>, kGoesOn)};
  }

  // The leaves of a task queue's "queuedatabase" subsection `state`.
  template <auto Object>
  static Rules QueueDatabaseRows(int state) {
    // The setters are those of OdbcSource, so the class behind Object has to derive from it. The
    // password goes through DecodeLeafPassword, which uses the type attribute of the same element;
    // data source and user are stored as they are written.
    return {
        Leaf("dsn", kSub, state, &SetLeaf<Object, &OdbcSource::SetDSN, &P::DecodeText>),
        Leaf("user", kSub, state, &SetLeaf<Object, &OdbcSource::SetUser, &P::DecodeText>),
        Leaf("password", kSub, state, &SetLeaf<Object, &OdbcSource::SetPassword, &P::DecodeLeafPassword>)};
  }

  // The states of a capture engine's section and of its parts.
  struct CaptureStates {
    // Callers fill these by position, so the order of the members is part of the contract. They
    // are plain numbers, and two exchanged states would compile but make leaves hit in the wrong
    // subsection. Each engine needs its own values: with a shared doctypes number, EndOtherHits
    // could not tell whose list a "filetype" belongs to.
    int section, index, documents, behaviour, review, doctypes;
  };

  // What the three capture engines' sections share: the section (which
  // opens a new `T` as `Object`), its subsections "index", "documents",
  // "behaviour" and "review", the review's first four leaves and its list of
  // document types.
  template <auto Object, typename T>
  static Rules CaptureRows(const char* name, const CaptureStates& s) {
    // T names both the class that is created and the class whose setters are used, so it has to
    // fit the pointer behind Object. "reviewdocuments" is read more generously than its
    // neighbours: "yes" switches the review on through ReadSwitchLeaf, while "yes" in
    // "opendocuments" or "checkeverybatch" gives false, because DecodeBool accepts nothing but
    // "true".
    Rules rows = {
        Section(name, s.section, &Open<Object, T>),
        Subsection("index", s.section, s.index),
        Subsection("documents", s.section, s.documents),
        Subsection("behaviour", s.section, s.behaviour),
        Subsection("review", s.section, s.review),
        Group("doctypes", s.review, s.doctypes),
        Leaf("reviewdocuments", kSub, s.review, &SetLeaf<Object, &T::SetReviewEnabled, &P::ReadSwitchLeaf>),
        Leaf("opendocuments", kSub, s.review, &SetLeaf<Object, &T::SetOpenDocuments, &P::DecodeBool>),
        Leaf("probability", kSub, s.review, &SetLeaf<Object, &T::SetProbability, &P::ReadIntegerLeaf>),
        Leaf("checkeverybatch", kSub, s.review, &SetLeaf<Object, &T::SetCheckEveryBatch, &P::DecodeBool>)};
    // The group row above only sets the state; these rows read the entries of the list while that
    // state holds.
    Append(&rows, DoctypeRows(s.doctypes));
    return rows;
  }

  // The rows of the two index-file engines (KOFAX, KOFAX_XML): those of every
  // capture engine, the five index folders, the four document folders and
  // the first five behaviour leaves.
  template <auto Object, typename T>
  static Rules IndexEngineRows(const char* name, const CaptureStates& s) {
    using Index = IndexEngineSettings;
    // Starts from the common rows and adds leaves with the same six states. The added setters
    // belong to IndexEngineSettings, so T has to derive from it; an engine without these settings
    // uses CaptureRows directly, as kodak does.
    Rules rows = CaptureRows<Object, T>(name, s);
    // Four of the five index folders; the fifth, "spool", has no place in FolderRows and follows
    // below as a leaf of its own.
    Append(&rows, FolderRows<Object, &Index::SetIdxSrcDir, &Index::SetIdxOutDir, &Index::SetIdxErrDir,
                             &Index::SetIdxBkupDir>(s.index));
    // The same four element names as for the index, now tested against the documents state and
    // bound to the document setters.
    Append(&rows, FolderRows<Object, &Index::SetDocSrcDir, &Index::SetDocOutDir, &Index::SetDocErrDir,
                             &Index::SetDocBkupDir>(s.documents));
    // The error strategy becomes 1 for the word REJECT_DOCUMENT and 0 for any other text, so a
    // misspelled word gives 0. The two backup switches are independent of each other, and so are
    // the two priorities.
    Append(&rows,
           {Leaf("spool", kSub, s.index, &SetLeaf<Object, &Index::SetIdxSpoolDir, &P::DecodeText>),
            Leaf("backupdoc", kSub, s.behaviour, &SetLeaf<Object, &Index::SetEnableBackup, &P::DecodeBool>),
            Leaf("backupidx", kSub, s.behaviour, &SetLeaf<Object, &Index::SetBackupIndex, &P::DecodeBool>),
            Leaf("errorstrategy", kSub, s.behaviour,
                 &SetLeaf<Object, &Index::SetErrorStrategy, &P::DecodeKofaxXmlErrorMode>),
            Leaf("idxpriority", kSub, s.behaviour,
                 &SetLeaf<Object, &Index::SetIdxPriority, &P::ReadIntegerLeaf>),
            Leaf("docpriority", kSub, s.behaviour,
                 &SetLeaf<Object, &Index::SetDocPriority, &P::ReadIntegerLeaf>)});
    return rows;
  }
};

// The macros name private members, so they are used only in here.
#define TOL_TEXT(object, setter) &SetLeaf<&P::object, &setter, &P::DecodeText>
// The number form notes in the configuration a text that it could not take as written, so a
// mistyped port or priority leaves a trace.
#define TOL_INT(object, setter) &SetLeaf<&P::object, &setter, &P::ReadIntegerLeaf>
// Strict form of a switch: "TRUE" gives true, while "1", "yes" and an empty text give false
// without a notice. A leaf that should accept these other spellings takes ReadSwitchLeaf through
// TOL_WORD instead.
#define TOL_BOOL(object, setter) &SetLeaf<&P::object, &setter, &P::DecodeBool>
// For stored passwords; a text that cannot be decoded reaches the setter as an empty text. The
// PKCS#12 password has its own function instead, because it also keeps the reason.
#define TOL_PASSWORD(object, setter) &SetLeaf<&P::object, &setter, &P::DecodeLeafPassword>
// For a leaf with a decoder of its own, given by its bare member name. The decoder's result has to
// convert to what the setter takes; this covers the word lists as well as ReadSwitchLeaf and
// ReadOperationModeLeaf.
#define TOL_WORD(object, setter, decoder) &SetLeaf<&P::object, &setter, &P::decoder>
// Gives the address of the open function and creates nothing by itself; the object is made when
// ApplyStart calls the function after a hit. The type needs a default constructor.
#define TOL_OPEN(object, type) &Open<&P::object, type>

// Supplies the table that startElement scans for each element. All parsers share it, so a row must
// not hold anything that belongs to one parser; its functions receive the parser as an argument.
// The table is built inside a member function because its rows name private members and private
// state numbers.
const CConfigurationParser::StartRule* CConfigurationParser::StartChain(std::size_t* count) {
  using Cfg = CConfiguration;
  using Fs = CFilestoreProperties;
  using Kofax = CKofaxEngineDescriptor;
  using Kx = CKofaxXmlEngineDescriptor;
  using Kodak = CKodakEngineDescriptor;
  using Proxy = ostrelapi::core::CProxySettings;

  // The lambda runs once, on the first call, and the language makes the start of a static local
  // safe against a second thread. The vector is const and never grows afterwards, so the address
  // of a row stays valid and m_leaf can hold it from startElement to characters.
  static const Rules kChain = [] {
    // A row is found by name and state together. For example, "backupdoc" in the behaviour of
    // kofax_xml misses the networkengine row, because the section is kKofaxXml, then misses the
    // kodak and kofax rows, because the subsection is kKxBehaviour, and hits the kofax_xml row,
    // which passes the decoded switch to SetEnableBackup of m_kofaxXml. A new row must name the
    // state that its parent elements set.
    Rules chain = {
        Root(),

        // Sections (name only).
        Section("core", kCore, nullptr),
        Section("filestoreengine", kFilestore, TOL_OPEN(m_filestore, Fs)),
        Section("soapengine", kSoap, TOL_OPEN(m_soap, CSOAPNodeDescriptor)),
        Section("tollomarpro", kTolPro, TOL_OPEN(m_tolPro, CTolProNodeDescriptor)),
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

        // Leaves of networkengine, proxy and pkcs12settings.
        Leaf("basedir", kSec, kNetwork, TOL_TEXT(m_network, NetworkConnectorEngineProperties::SetInputdir)),
        Leaf("backupdir", kSec, kNetwork,
             TOL_TEXT(m_network, NetworkConnectorEngineProperties::SetBackupdir)),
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
        Group("emailsettings", kCoreLogging, kEmailSettings,
              TOL_OPEN(m_emailAccount, CEmailAccountDescriptor)),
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

        // The hot folder's document-type list.
        Group("doctypes", kFsReview, kFsDoctypes),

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
        Leaf("passwd", kGrp, kEmailSettings,
             TOL_PASSWORD(m_emailAccount, CEmailAccountDescriptor::SetPasswd)),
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
             TOL_WORD(m_target, Cfg::SetAutostartCertificateSearchStrategy,
                      DecodeAutostartCertSearchStrategy)),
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
        Leaf("location", kGrp, kPdfSignature,
             TOL_TEXT(m_pdfAttributes, CPDFSignatureAttributes::SetLocation)),
        Leaf("contact", kGrp, kPdfSignature, TOL_TEXT(m_pdfAttributes, CPDFSignatureAttributes::SetContact)),
        Leaf("tsa", kGrp, kPdfSignature, TOL_TEXT(m_pdfAttributes, CPDFSignatureAttributes::SetTimestampURL)),
        Leaf("adddssinfos", kGrp, kPdfSignature,
             TOL_BOOL(m_pdfAttributes, CPDFSignatureAttributes::SetAddDSSInfos)),
        Leaf("addcacertdssinfos", kGrp, kPdfSignature,
             TOL_WORD(m_pdfAttributes, CPDFSignatureAttributes::SetAddCACertDSSInfos,
                      DecodeCACertDSSInfosType)),
        Leaf("lockaftersigning", kGrp, kPdfSignature,
             TOL_BOOL(m_pdfAttributes, CPDFSignatureAttributes::SetLockAfterSign)),
        Leaf("ignorepngtransparency", kGrp, kPdfSignature,
             TOL_BOOL(m_pdfAttributes, CPDFSignatureAttributes::SetIgnorePNGTransparency)),
        Leaf("signaturefield", kGrp, kPdfSignature, nullptr, false, TOL_OPEN(m_position, CSignaturePosition)),
        Leaf("name", kGrp, kPdfSignature, TOL_TEXT(m_position, CSignaturePosition::setName)),
        Leaf("definition", kGrp, kPdfSignature, TOL_TEXT(m_position, CSignaturePosition::setDefinition)),
        Leaf("anchor", kGrp, kPdfSignature,
             TOL_WORD(m_position, CSignaturePosition::setAnchor, DecodeAnchor)),
        Leaf("page", kGrp, kPdfSignature, TOL_INT(m_position, CSignaturePosition::setPage)),
        Leaf("pageposition", kGrp, kPdfSignature,
             TOL_WORD(m_position, CSignaturePosition::setPagePosition, DecodePagePos)),
        Leaf("x-origin", kGrp, kPdfSignature, TOL_INT(m_position, CSignaturePosition::setXPosition)),
        Leaf("y-origin", kGrp, kPdfSignature, TOL_INT(m_position, CSignaturePosition::setYPosition)),
        Leaf("default", kGrp, kPdfSignature, TOL_BOOL(m_position, CSignaturePosition::setDefault)),
        Leaf("activated", kGrp, kRemoteSignature,
             TOL_BOOL(m_remoteSign, CRemoteSignDescriptor::SetActivated)),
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
        Leaf("createbackup", kSub, kFsBehaviour, TOL_BOOL(m_filestore, Fs::SetBackupDocuments)),
        Leaf("scansubfolders", kSub, kFsBehaviour, TOL_BOOL(m_filestore, Fs::SetRecursiveSearch)),
        Leaf("smime-detached", kSub, kFsExtensions, TOL_TEXT(m_filestore, Fs::SetPKCS7DetachedExt)),
        Leaf("smime-embedded", kSub, kFsExtensions, TOL_TEXT(m_filestore, Fs::SetPKCS7EmbeddedExt)),
        Leaf("smime-timestamp", kSub, kFsExtensions, TOL_TEXT(m_filestore, Fs::SetPKCS7TimestampExt)),
        Leaf("digest-signature", kSub, kFsExtensions, TOL_TEXT(m_filestore, Fs::SetDigestSignatureExt)),
        Leaf("reviewdocuments", kSub, kFsReview, TOL_WORD(m_filestore, Fs::SetReviewEnabled, ReadSwitchLeaf)),
        Leaf("opendocuments", kSub, kFsReview, TOL_BOOL(m_filestore, Fs::SetOpenDocuments)),
        Leaf("probability", kSub, kFsReview, TOL_INT(m_filestore, Fs::SetProbability)),
        Leaf("priority", kSec, kFilestore, TOL_INT(m_filestore, Fs::SetPriority)),
        Leaf("batchsize", kSec, kFilestore, TOL_INT(m_filestore, Fs::SetBatchsize)),
        Leaf("extension", kSub, kFsMetafiles, TOL_TEXT(m_filestore, Fs::SetMetaFileExt)),
        Leaf("enabled", kSub, kFsMetafiles, TOL_BOOL(m_filestore, Fs::SetUseMetafile)),
        Leaf("format", kSub, kFsMetafiles,
             TOL_WORD(m_filestore, Fs::SetMetaFileFormat, DecodeMetaFileFormat)),
        Leaf("outdir", kSub, kFsMetafiles, TOL_TEXT(m_filestore, Fs::SetMetaFileOutdir)),
        Leaf("mailer", kSub, kFsMetafiles, TOL_BOOL(m_filestore, Fs::SetUseMailer)),

        // soapengine and tollomarpro.
        Leaf("engine-id", kSec, kSoap, TOL_INT(m_soap, CSOAPNodeDescriptor::SetEngineId)),
        Leaf("priority", kSec, kSoap, TOL_INT(m_soap, CSOAPNodeDescriptor::SetPriority)),
        Leaf("site-id", kSec, kTolPro, TOL_INT(m_tolPro, CTolProNodeDescriptor::SetSiteId)),
        Leaf("node-id", kSec, kTolPro, TOL_INT(m_tolPro, CTolProNodeDescriptor::SetNodeId)),

        // kofax_xml beyond the index-file engines' rows.
        Leaf("xpath_batchid", kSub, kKxIndex, TOL_TEXT(m_kofaxXml, Kx::SetXpathBatch)),
        Leaf("xpath_docid", kSub, kKxIndex, TOL_TEXT(m_kofaxXml, Kx::SetXpathDoc)),
        Leaf("stopafterindex", kSub, kKxBehaviour, TOL_BOOL(m_kofaxXml, Kx::SetStopAfterIndex)),
        Leaf("docsinsubdir", kSub, kKxBehaviour, TOL_BOOL(m_kofaxXml, Kx::SetDocsInBatchSubdir)),
        Leaf("subdirprefix", kSub, kKxBehaviour, TOL_TEXT(m_kofaxXml, Kx::SetBatchSubdirPrefix)),
        Leaf("subdirsuffix", kSub, kKxBehaviour, TOL_TEXT(m_kofaxXml, Kx::SetBatchSubdirSuffix)),
        Leaf("delemptysubdir", kSub, kKxBehaviour, TOL_BOOL(m_kofaxXml, Kx::SetRemoveEmptyBachtSubdir)),
        Leaf("delidxfilesbysuccess", kSub, kKxBehaviour,
             TOL_BOOL(m_kofaxXml, Kx::SetRemoveIdxFilesBySuccess)),
        Leaf("reviewfirst", kSub, kKxReview, TOL_BOOL(m_kofaxXml, Kx::SetReviewFirstEnabled)),
        Leaf("reviewlast", kSub, kKxReview, TOL_BOOL(m_kofaxXml, Kx::SetReviewLastEnabled)),
        Leaf("useinternalpdfviewer", kSub, kKxReview, TOL_BOOL(m_kofaxXml, Kx::SetUseInternalPDFViewer)),
        Leaf("reviewbeforesign", kSub, kKxReview, TOL_BOOL(m_kofaxXml, Kx::SetReviewBeforeSign)),

        // kodak beyond the capture engines' rows ("index" is accepted as a
        // subsection, but nothing in it is read).
        Leaf("backupdoc", kSub, kKodakBehaviour, TOL_BOOL(m_kodak, Kodak::SetEnableBackup)),
        Leaf("backupidx", kSub, kKodakBehaviour, nullptr),  // the engine has no index backup
        Leaf("errorstrategy", kSub, kKodakBehaviour,
             TOL_WORD(m_kodak, Kodak::SetErrorStrategy, DecodeKofaxXmlErrorMode)),
        Leaf("priority", kSub, kKodakBehaviour, TOL_INT(m_kodak, Kodak::SetPriority)),

        // The smart-card reader.
        Leaf("id", kSub, kScReader, TOL_INT(m_cspModule, CCSPModuleDescriptor::SetReaderId)),
        Leaf("name", kSub, kScReader, TOL_TEXT(m_cspModule, CCSPModuleDescriptor::SetName)),
        Leaf("slot", kSub, kScReader, TOL_INT(m_cspModule, CCSPModuleDescriptor::SetSlotId)),
        Leaf("cert", kSub, kScReader, TOL_INT(m_cspModule, CCSPModuleDescriptor::SetCertId)),
        Leaf("advancedpin", kSub, kScReader, TOL_PASSWORD(m_cspModule, CCSPModuleDescriptor::SetAdvancedPin)),
        Leaf("restart", kSub, kScReader,
             TOL_INT(m_cspModule, CCSPModuleDescriptor::SetAdvancedPinAutoRestart)),
        Leaf("logfile", kSub, kScReader, TOL_TEXT(m_cspModule, CCSPModuleDescriptor::SetLogfile)),
        Leaf("logdetail", kSub, kScReader, TOL_INT(m_cspModule, CCSPModuleDescriptor::SetLogdetail)),
    };
    // The rows "in", "out", "error" and "backup" of the hot folder, bound to the filestore
    // engine's own setters and valid while "folders" is the subsection.
    Append(&chain, ChainRows::FolderRows<&P::m_filestore, &Fs::SetInputdir, &Fs::SetOutputdir,
                                         &Fs::SetErrordir, &Fs::SetBackupdir>(kFsFolders));
    // The group row that sets kFsDoctypes is in the list above; the capture engines get theirs
    // from CaptureRows instead.
    Append(&chain, ChainRows::DoctypeRows(kFsDoctypes));
    // Both "queuedatabase" subsections have the same leaf names. The section decides at the
    // subsection's start which of the two states is set, and that state then decides whether
    // m_soap or m_tolPro receives the values.
    Append(&chain, ChainRows::QueueDatabaseRows<&P::m_soap>(kSoapQueueDb));
    Append(&chain, ChainRows::QueueDatabaseRows<&P::m_tolPro>(kTolProQueueDb));
    // The capture engines.
    Append(&chain, ChainRows::IndexEngineRows<&P::m_kofax, Kofax>(
                       "kofax", {kKofax, kKofaxIndex, kKofaxDocuments, kKofaxBehaviour, kKofaxReview,
                                 kKofaxDoctypes}));
    // The section row comes behind the extra kofax_xml leaves of the list above. This does no
    // harm, because each element start scans the chain anew and the states it tests were set by
    // earlier elements.
    Append(&chain,
           ChainRows::IndexEngineRows<&P::m_kofaxXml, Kx>(
               "kofax_xml", {kKofaxXml, kKxIndex, kKxDocuments, kKxBehaviour, kKxReview, kKxDoctypes}));
    // Takes the smaller set of rows, without index folders and without the index engines'
    // behaviour leaves; the kodak behaviour leaves are in the list above.
    Append(&chain, ChainRows::CaptureRows<&P::m_kodak, Kodak>(
                       "kodak", {kKodak, kKodakIndex, kKodakDocuments, kKodakBehaviour, kKodakReview,
                                 kKodakDoctypes}));
    // CaptureRows sets the documents state but reads no folders, so the four document folders are
    // added here with the kodak setters.
    Append(&chain, ChainRows::FolderRows<&P::m_kodak, &Kodak::SetDocInDir, &Kodak::SetDocOutDir,
                                         &Kodak::SetDocErrorDir, &Kodak::SetDocBackupDir>(kKodakDocuments));
    return chain;
  }();
  *count = kChain.size();
  // The caller gets a view into the static table and must not delete it; the number of rows comes
  // back through count, which must not be null.
  return kChain.data();
}

#undef TOL_TEXT
#undef TOL_INT
#undef TOL_BOOL
#undef TOL_PASSWORD
#undef TOL_WORD
#undef TOL_OPEN

}  // namespace Configuration
}  // namespace Tollomar
