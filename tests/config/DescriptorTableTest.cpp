// Every descriptor: its constructor defaults, a copy of null equals a new
// object, and a copy of a filled object holds every field of it and shares
// nothing with it (the source is deleted before the copy is read; ASan
// catches any shared storage).
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "config/entities/CConfiguration.h"
#include "config/entities/CDatabaseNodeId.h"
#include "config/entities/ConfigSC.h"
#include "config/entities/ReaderEntry.h"
#include "ConfigTestUtil.h"

using namespace configtest;
using Tollomar::Configuration::CSignaturePosition;

namespace {

// Declared without a body, so a descriptor in the type list without its own specialization does
// not compile. Each one supplies Make, Fixed, Get, Defaults and Fill, and may add NullCopy.
template <typename T>
struct Traits;

// Descriptors with a plain default constructor.
template <typename T>
struct DefaultMade {
  // The caller owns the object; the typed test puts one into a unique_ptr and deletes another by
  // hand.
  static T* Make() { return new T(); }
  // Names the fields that Fill leaves at their default, so that the test does not demand a change
  // there. A specialization with such fields hides this with its own version.
  static std::set<std::string> Fixed() { return {}; }
};

template <>
struct Traits<CSignatureModeDescriptor> : DefaultMade<CSignatureModeDescriptor> {
  using T = CSignatureModeDescriptor;
  // Turns the object into name and text pairs. The comparison goes by position, so Get and
  // Defaults have to list the same names in the same order. A new field belongs in Get, Defaults
  // and Fill together.
  static Fields Get(const T& d) {
    return {{"pdf", I(d.GetPDFMode())},
            {"image", I(d.GetImageMode())},
            {"xml", I(d.GetXMLMode())},
            {"binary", I(d.GetBinaryMode())},
            {"digest", I(d.GetDigestMode())},
            {"check", B(d.IsCheckSignature())},
            {"checkLast", B(d.IsCheckOnlyLastSignature())},
            {"chain", B(d.IsAddCertChainToSignature())},
            {"caPath", S(d.GetSSLCAPath())}};
  }
  // The digest mode 81 and the signature check are the two defaults here that are not zero, false
  // or empty.
  static Fields Defaults() {
    return {{"pdf", "0"},       {"image", "0"},         {"xml", "0"},
            {"binary", "0"},    {"digest", "81"},       {"check", "true"},
            {"checkLast", "false"}, {"chain", "false"}, {"caPath", ""}};
  }
  // Every value has to differ from its default, or the typed test complains. -7 and 999 also show
  // that the modes are stored without a range check.
  static void Fill(T& d) {
    d.SetPDFMode(23);
    d.SetImageMode(40);
    d.SetXMLMode(-7);
    d.SetBinaryMode(999);
    d.SetDigestMode(80);
    d.SetCheckSignature(false);
    d.SetCheckOnlyLastSignature(true);
    d.SetAddCertChainToSignature(true);
    d.SetSSLCAPath("/etc/ca");
  }
};

template <>
struct Traits<CPDFSignatureAttributes> : DefaultMade<CPDFSignatureAttributes> {
  using T = CPDFSignatureAttributes;
  static Fields Get(const T& d) {
    return {{"reason", S(d.GetReason())},        {"location", S(d.GetLocation())},
            {"contact", S(d.GetContact())},      {"tsUrl", S(d.GetTimestampURL())},
            {"dss", B(d.IsAddDSSInfos())},       {"caDss", I(d.GetAddCACertDSSInfos())},
            {"lock", B(d.IsLockAfterSign())},    {"png", B(d.isIgnorePNGTransparency())}};
  }
  static Fields Defaults() {
    return {{"reason", ""}, {"location", ""}, {"contact", ""}, {"tsUrl", ""},
            {"dss", "false"}, {"caDss", "0"}, {"lock", "false"}, {"png", "false"}};
  }
  static void Fill(T& d) {
    d.SetReason("Freigabe");
    // Decoded explicitly as UTF-8, since a wxString made from a plain char pointer goes by the
    // current locale and could garble the umlaut.
    d.SetLocation(wxString::FromUTF8("Köln"));
    d.SetContact("it@example.org");
    d.SetTimestampURL("http://tsa.example.org");
    d.SetAddDSSInfos(true);
    // A number rather than a switch, unlike the DSS setting above it; 3 would not survive being
    // stored as a bool.
    d.SetAddCACertDSSInfos(3);
    d.SetLockAfterSign(true);
    d.SetIgnorePNGTransparency(true);
  }
};

template <>
struct Traits<CSignatureSessionConstraint> : DefaultMade<CSignatureSessionConstraint> {
  using T = CSignatureSessionConstraint;
  static Fields Get(const T& d) { return {{"mode", I(d.GetMode())}, {"limit", I(d.GetLimit())}}; }
  // The mode starts at 1, so Fill has to use 0 to change it.
  static Fields Defaults() { return {{"mode", "1"}, {"limit", "0"}}; }
  static void Fill(T& d) {
    d.SetMode(0);
    d.SetLimit(250);
  }
};

template <>
struct Traits<CSignaturePosition> : DefaultMade<CSignaturePosition> {
  using T = CSignaturePosition;
  static Fields Get(const T& d) {
    return {{"name", S(d.getName())},  {"definition", S(d.getDefinition())},
            {"anchor", I(d.getAnchor())}, {"x", I(d.getXPosition())},
            {"y", I(d.getYPosition())}, {"default", B(d.getDefault())},
            {"page", I(d.getPage())},   {"pagePosition", I(d.getPagePosition())}};
  }
  // The page position starts at 1 while the page itself starts at 0.
  static Fields Defaults() {
    return {{"name", ""}, {"definition", ""}, {"anchor", "0"}, {"x", "0"},
            {"y", "0"},   {"default", "false"}, {"page", "0"}, {"pagePosition", "1"}};
  }
  static void Fill(T& d) {
    d.setName("Unten");
    d.setDefinition("xml/logo.xml");
    d.setAnchor(4);
    // Negative coordinates are kept as given.
    d.setXPosition(-10);
    d.setYPosition(700);
    d.setDefault(true);
    d.setPage(3);
    d.setPagePosition(2);
  }
};

template <>
struct Traits<CCSPModuleDescriptor> : DefaultMade<CCSPModuleDescriptor> {
  using T = CCSPModuleDescriptor;
  static Fields Get(const T& d) {
    return {{"name", S(d.GetName())},       {"reader", I(d.GetReaderId())},
            {"slot", I(d.GetSlotId())},     {"cert", I(d.GetCertId())},
            {"pin", S(d.GetAdvancedPin())}, {"restart", I(d.GetAdvancedPinAutoRestart())},
            {"logfile", S(d.GetLogfile())}, {"logdetail", I(d.GetLogdetail())}};
  }
  static Fields Defaults() {
    return {{"name", ""}, {"reader", "0"}, {"slot", "0"},    {"cert", "0"},
            {"pin", ""},  {"restart", "0"}, {"logfile", ""}, {"logdetail", "0"}};
  }
  // The reader id -1 and the restart value -5 have to come back unchanged, so neither is cut to
  // zero.
  static void Fill(T& d) {
    d.SetName("Reader A");
    d.SetReaderId(-1);
    d.SetSlotId(2);
    d.SetCertId(3);
    d.SetAdvancedPin("123456");
    d.SetAdvancedPinAutoRestart(-5);
    d.SetLogfile("/var/log/card.log");
    d.SetLogdetail(42);
  }
};

template <>
struct Traits<CPKCS12ModuleDescriptor> : DefaultMade<CPKCS12ModuleDescriptor> {
  using T = CPKCS12ModuleDescriptor;
  static Fields Get(const T& d) { return {{"file", S(d.GetFilename())}, {"password", S(d.GetPassword())}}; }
  static Fields Defaults() { return {{"file", ""}, {"password", ""}}; }
  static void Fill(T& d) {
    d.SetFilename("/etc/sign.p12");
    d.SetPassword("geheim");
  }
};

template <>
struct Traits<CDocTypeDscr> : DefaultMade<CDocTypeDscr> {
  using T = CDocTypeDscr;
  static Fields Get(const T& d) {
    return {{"name", S(d.GetName())}, {"ext", S(d.GetExtension())}, {"mode", I(d.GetOpenMode())}};
  }
  // The open mode starts at 2, which is why Fill uses 1.
  static Fields Defaults() { return {{"name", ""}, {"ext", ""}, {"mode", "2"}}; }
  static void Fill(T& d) {
    d.SetName("PDF");
    d.SetExtension("pdf");
    d.SetOpenMode(1);
  }
};

template <>
struct Traits<CFilestoreProperties> : DefaultMade<CFilestoreProperties> {
  using T = CFilestoreProperties;
  // The document types are a list of objects of their own. DocTypes writes them into one text, so
  // the comparison covers their contents and order and not their addresses.
  static Fields Get(const T& d) {
    return {{"in", S(d.GetInputdir())},
            {"out", S(d.GetOutputdir())},
            {"error", S(d.GetErrordir())},
            {"backup", S(d.GetBackupdir())},
            {"detached", S(d.GetPKCS7DetachedExt())},
            {"embedded", S(d.GetPKCS7EmbeddedExt())},
            {"timestamp", S(d.GetPKCS7TimestampExt())},
            {"digestSig", S(d.GetDigestSignatureExt())},
            {"priority", I(d.GetPriority())},
            {"review", B(d.IsReviewEnabled())},
            {"open", B(d.IsOpenDocuments())},
            {"probability", I(d.GetProbability())},
            {"batch", I(d.GetBatchsize())},
            {"checkEveryBatch", B(d.IsCheckEveryBatch())},
            {"doctypes", DocTypes(d.GetDoctypes())},
            {"backupDocs", B(d.IsBackupDocuments())},
            {"recursive", B(d.IsRecursiveSearch())},
            {"metafile", B(d.IsUseMetafile())},
            {"metaExt", S(d.GetMetaFileExt())},
            {"metaFormat", I(d.GetMetaFileFormat())},
            {"metaOut", S(d.GetMetaFileOutdir())},
            {"mailer", B(d.IsUseMailer())}};
  }
  // Unlike the Kodak and Kofax settings below, these start with backup off, probability 0 and no
  // check of every batch.
  static Fields Defaults() {
    return {{"in", ""},          {"out", ""},          {"error", ""},        {"backup", ""},
            {"detached", "p7s"}, {"embedded", "p7m"},  {"timestamp", "tsr"}, {"digestSig", "sig"},
            {"priority", "2"},   {"review", "false"},  {"open", "false"},    {"probability", "0"},
            {"batch", "500"},    {"checkEveryBatch", "false"}, {"doctypes", ""},
            {"backupDocs", "false"}, {"recursive", "false"}, {"metafile", "false"},
            {"metaExt", "task"}, {"metaFormat", "1"},  {"metaOut", ""},      {"mailer", "false"}};
  }
  // Fill does not set this field, so it stays at "false". It is still compared with the default
  // and in the copy; just the demand that it changes is dropped.
  static std::set<std::string> Fixed() { return {"checkEveryBatch"}; }
  static void Fill(T& d) {
    d.SetInputdir("/srv/in");
    d.SetOutputdir("/srv/out");
    d.SetErrordir("/srv/error");
    d.SetBackupdir("/srv/backup");
    // Differs from the default "p7s" in case alone, and the next one from "p7m" by its dot. Both
    // must be stored as given, or they would equal their defaults again.
    d.SetPKCS7DetachedExt("P7S");
    d.SetPKCS7EmbeddedExt(".p7m");
    d.SetPKCS7TimestampExt("tst");
    d.SetDigestSignatureExt("sgn");
    // Lies within 1 to 60, so the clamp leaves it alone. A value such as 70 would be read back as
    // 60. The batch size below likewise has to be at least 1.
    d.SetPriority(17);
    d.SetReviewEnabled(true);
    d.SetOpenDocuments(true);
    // Above 100 and still kept, so the probability is not limited to a percentage.
    d.SetProbability(150);
    d.SetBatchsize(99);
    AddTwoDocTypes(d);
    d.SetBackupDocuments(true);
    d.SetRecursiveSearch(true);
    d.SetUseMetafile(true);
    d.SetMetaFileExt("meta");
    // The format starts at 1, so 0 is the changed value here.
    d.SetMetaFileFormat(0);
    d.SetMetaFileOutdir("/srv/meta");
    d.SetUseMailer(true);
  }
};

template <>
struct Traits<NetworkConnectorEngineProperties> : DefaultMade<NetworkConnectorEngineProperties> {
  using T = NetworkConnectorEngineProperties;
  static Fields Get(const T& d) {
    return {{"in", S(d.GetInputdir())}, {"backup", S(d.GetBackupdir())},
            {"backupDocs", B(d.IsBackupDocuments())}, {"ext", S(d.GetPKCS7Ext())}};
  }
  // The backup switch starts off and the extension is preset to "p7s"; the two folders start
  // empty.
  static Fields Defaults() { return {{"in", ""}, {"backup", ""}, {"backupDocs", "false"}, {"ext", "p7s"}}; }
  static void Fill(T& d) {
    d.SetInputdir("/srv/net");
    d.SetBackupdir("/srv/netbk");
    d.SetBackupDocuments(true);
    d.SetPKCS7Ext("p7m");
  }
};

template <>
struct Traits<CKodakEngineDescriptor> : DefaultMade<CKodakEngineDescriptor> {
  using T = CKodakEngineDescriptor;
  static Fields Get(const T& d) {
    return {{"in", S(d.GetDocInDir())},          {"error", S(d.GetDocErrorDir())},
            {"out", S(d.GetDocOutDir())},        {"backup", S(d.GetDocBackupDir())},
            {"backupOn", B(d.IsBackupEnabled())}, {"strategy", I(d.GetErrorStrategy())},
            {"priority", I(d.GetPriority())},    {"review", B(d.IsReviewEnabled())},
            {"open", B(d.IsOpenDocuments())},    {"probability", I(d.GetProbability())},
            {"tiffCheck", B(d.IsTiffCheck())},   {"tiffAbort", I(d.GetTiffCheckAbort())},
            {"everyBatch", B(d.IsCheckEveryBatch())}, {"doctypes", DocTypes(d.GetDoctypes())}};
  }
  // Backup and the check of every batch start switched on, so Fill has to switch them off to
  // change them.
  static Fields Defaults() {
    return {{"in", ""},           {"error", ""},         {"out", ""},          {"backup", ""},
            {"backupOn", "true"}, {"strategy", "0"},     {"priority", "5"},    {"review", "false"},
            {"open", "false"},    {"probability", "2"},  {"tiffCheck", "false"}, {"tiffAbort", "3"},
            {"everyBatch", "true"}, {"doctypes", ""}};
  }
  // Both TIFF fields are read and compared, but Fill does not set them, so they keep "false" and
  // "3" in the filled object too.
  static std::set<std::string> Fixed() { return {"tiffCheck", "tiffAbort"}; }
  static void Fill(T& d) {
    d.SetDocInDir("/k/in");
    d.SetDocErrorDir("/k/err");
    d.SetDocOutDir("/k/out");
    d.SetDocBackupDir("/k/bk");
    d.SetEnableBackup(false);
    d.SetErrorStrategy(2);
    // The filestore setter would turn 0 into 1; this one has to keep it.
    d.SetPriority(0);
    d.SetReviewEnabled(true);
    d.SetOpenDocuments(true);
    d.SetProbability(100);
    d.SetCheckEveryBatch(false);
    AddTwoDocTypes(d);
  }
};

// The fields that the Kofax and Capture-XML settings share.
template <typename T>
Fields KofaxCommon(const T& d) {
  // Relies on equal getter names in both classes. The nineteen pairs come in the order that
  // KofaxCommonDefaults uses, so a field added here has to be added there at the same place.
  return {{"idxIn", S(d.GetIdxSrcDir())},      {"idxSpool", S(d.GetIdxSpoolDir())},
          {"idxOut", S(d.GetIdxOutDir())},     {"idxErr", S(d.GetIdxErrDir())},
          {"idxBk", S(d.GetIdxBkupDir())},     {"idxBackup", B(d.IsBackupIndex())},
          {"docIn", S(d.GetDocSrcDir())},      {"docErr", S(d.GetDocErrDir())},
          {"docOut", S(d.GetDocOutDir())},     {"docBk", S(d.GetDocBkupDir())},
          {"docBackup", B(d.IsBackupEnabled())}, {"strategy", I(d.GetErrorStrategy())},
          {"review", B(d.IsReviewEnabled())},  {"open", B(d.IsOpenDocuments())},
          {"probability", I(d.GetProbability())}, {"idxPriority", I(d.GetIdxPriority())},
          {"docPriority", I(d.GetDocPriority())}, {"everyBatch", B(d.IsCheckEveryBatch())},
          {"doctypes", DocTypes(d.GetDoctypes())}};
}

// One set of defaults serves both classes. The index interval starts at 15 and the document
// interval at 5, and both backup switches start on.
inline Fields KofaxCommonDefaults() {
  return {{"idxIn", ""},         {"idxSpool", ""},      {"idxOut", ""},       {"idxErr", ""},
          {"idxBk", ""},         {"idxBackup", "true"}, {"docIn", ""},        {"docErr", ""},
          {"docOut", ""},        {"docBk", ""},         {"docBackup", "true"}, {"strategy", "0"},
          {"review", "false"},   {"open", "false"},     {"probability", "2"}, {"idxPriority", "15"},
          {"docPriority", "5"},  {"everyBatch", "true"}, {"doctypes", ""}};
}

// Changes each of the shared fields. The switches that start true are set to false and the others
// to true, because setting a switch to its default would prove nothing about the copy.
template <typename T>
void FillKofaxCommon(T& d) {
  d.SetIdxSrcDir("/x/idx/in");
  d.SetIdxSpoolDir("/x/idx/spool");
  d.SetIdxOutDir("/x/idx/out");
  d.SetIdxErrDir("/x/idx/err");
  d.SetIdxBkupDir("/x/idx/bk");
  d.SetBackupIndex(false);
  d.SetDocSrcDir("/x/doc/in");
  d.SetDocErrDir("/x/doc/err");
  d.SetDocOutDir("/x/doc/out");
  d.SetDocBkupDir("/x/doc/bk");
  d.SetEnableBackup(false);
  d.SetErrorStrategy(7);
  d.SetReviewEnabled(true);
  d.SetOpenDocuments(true);
  // -1 here, 0 for the index interval and -3 for the document interval are stored as they are;
  // none of these setters clamps.
  d.SetProbability(-1);
  d.SetIdxPriority(0);
  d.SetDocPriority(-3);
  d.SetCheckEveryBatch(false);
  AddTwoDocTypes(d);
}

template <>
struct Traits<CKofaxEngineDescriptor> : DefaultMade<CKofaxEngineDescriptor> {
  using T = CKofaxEngineDescriptor;
  // Adds nothing of its own, so the three shared helpers describe this class completely.
  static Fields Get(const T& d) { return KofaxCommon(d); }
  static Fields Defaults() { return KofaxCommonDefaults(); }
  static void Fill(T& d) { FillKofaxCommon(d); }
};

template <>
struct Traits<CKofaxXmlEngineDescriptor> : DefaultMade<CKofaxXmlEngineDescriptor> {
  using T = CKofaxXmlEngineDescriptor;
  static Fields Get(const T& d) {
    // Starts with the nineteen shared pairs and appends twelve of its own, 31 in all. Defaults
    // builds its list in the same two steps, which keeps the positions in line.
    Fields f = KofaxCommon(d);
    Fields more = {{"xpathBatch", S(d.GetXpathBatch())},
                   {"xpathDoc", S(d.GetXpathDoc())},
                   {"reviewFirst", B(d.IsReviewFirstDocEnabled())},
                   {"reviewLast", B(d.IsReviewLastDocEnabled())},
                   {"stopAfterIndex", B(d.IsStopAfterIndex())},
                   {"pdfViewer", B(d.IsUseInternalPDFViewer())},
                   {"inSubdir", B(d.IsDocsInBatchSubdir())},
                   {"prefix", S(d.GetBatchSubdirPrefix())},
                   {"suffix", S(d.GetBatchSubdirSuffix())},
                   {"delEmpty", B(d.IsRemoveEmptyBachtSubdir())},
                   {"delIdx", B(d.IsRemoveIdxFilesBySuccess())},
                   {"reviewBefore", B(d.IsReviewBeforeSign())}};
    f.insert(f.end(), more.begin(), more.end());
    return f;
  }
  static Fields Defaults() {
    Fields f = KofaxCommonDefaults();
    Fields more = {
        {"xpathBatch", "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/@ID"},
        {"xpathDoc", "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/kfx:DOCUMENTS/kfx:DOCUMENT"},
        {"reviewFirst", "true"}, {"reviewLast", "true"}, {"stopAfterIndex", "false"},
        {"pdfViewer", "false"},  {"inSubdir", "false"},  {"prefix", ""},
        {"suffix", ""},          {"delEmpty", "false"},  {"delIdx", "false"},
        {"reviewBefore", "false"}};
    f.insert(f.end(), more.begin(), more.end());
    return f;
  }
  static void Fill(T& d) {
    // The shared fields go first; the calls below cover the twelve that this class adds.
    FillKofaxCommon(d);
    d.SetXpathBatch("/a/@b");
    // Empty is the changed value here, because the default is a full path. The setter must not
    // replace it with the default, and the copy has to keep it empty.
    d.SetXpathDoc("");
    d.SetReviewFirstEnabled(false);
    d.SetReviewLastEnabled(false);
    d.SetStopAfterIndex(true);
    d.SetUseInternalPDFViewer(true);
    d.SetDocsInBatchSubdir(true);
    d.SetBatchSubdirPrefix("B_");
    d.SetBatchSubdirSuffix("_in");
    d.SetRemoveEmptyBachtSubdir(true);
    d.SetRemoveIdxFilesBySuccess(true);
    d.SetReviewBeforeSign(true);
  }
};

template <>
struct Traits<CSOAPNodeDescriptor> : DefaultMade<CSOAPNodeDescriptor> {
  using T = CSOAPNodeDescriptor;
  // The password is compared in plain text like the other fields, so a copy that dropped or
  // altered it would show.
  static Fields Get(const T& d) {
    return {{"dsn", S(d.GetDSN())}, {"user", S(d.GetUser())}, {"password", S(d.GetPassword())},
            {"engine", I(d.GetEngineId())}, {"priority", I(d.GetPriority())}};
  }
  // The engine id starts at -1, not at 0, which sets it apart from the other numbers here.
  static Fields Defaults() {
    return {{"dsn", ""}, {"user", ""}, {"password", ""}, {"engine", "-1"}, {"priority", "2"}};
  }
  static void Fill(T& d) {
    d.SetDSN("tasks");
    d.SetUser("svc");
    d.SetPassword("pw");
    d.SetEngineId(4);
    // The highest priority the clamp lets through unchanged.
    d.SetPriority(60);
  }
};

template <>
struct Traits<CTolProNodeDescriptor> : DefaultMade<CTolProNodeDescriptor> {
  using T = CTolProNodeDescriptor;
  static Fields Get(const T& d) {
    return {{"dsn", S(d.GetDSN())}, {"user", S(d.GetUser())}, {"password", S(d.GetPassword())},
            {"site", I(d.GetSiteId())}, {"node", I(d.GetNodeId())}};
  }
  // Site and node both start at -1, so 0 would already count as a set value.
  static Fields Defaults() {
    return {{"dsn", ""}, {"user", ""}, {"password", ""}, {"site", "-1"}, {"node", "-1"}};
  }
  static void Fill(T& d) {
    d.SetDSN("nodes");
    d.SetUser("node");
    d.SetPassword("pw");
    d.SetSiteId(3);
    d.SetNodeId(9);
  }
};

template <>
struct Traits<CEmailAccountDescriptor> : DefaultMade<CEmailAccountDescriptor> {
  using T = CEmailAccountDescriptor;
  // The getters do not follow the setter names everywhere: the port is set with SetServerPort and
  // read with GetPort.
  static Fields Get(const T& d) {
    return {{"senderName", S(d.GetSenderName())}, {"sender", S(d.GetSenderMail())},
            {"recipient", S(d.GetRecipient())},   {"replyto", S(d.GetReplyto())},
            {"server", S(d.GetServer())},         {"user", S(d.GetUser())},
            {"password", S(d.GetPasswd())},       {"port", I(d.GetPort())},
            {"auth", B(d.IsAuthentication())},    {"digestSize", I(d.GetDigestSize())},
            {"digestMode", I(d.GetDigestMode())}, {"digestEvents", B(d.IsDigestEvents())}};
  }
  // Port 25, digest size 10, digest mode 1 and the digest events are preset; the authentication
  // flag is false because user and password are empty.
  static Fields Defaults() {
    return {{"senderName", ""}, {"sender", ""},     {"recipient", ""},  {"replyto", ""},
            {"server", ""},     {"user", ""},       {"password", ""},   {"port", "25"},
            {"auth", "false"},  {"digestSize", "10"}, {"digestMode", "1"}, {"digestEvents", "true"}};
  }
  static void Fill(T& d) {
    d.SetSenderName("Tollomar");
    d.SetSenderMail("tol@example.org");
    d.SetRecipient("ops@example.org");
    d.SetReplyto("noreply@example.org");
    d.SetServer("smtp.example.org");
    // Together with the password below this turns the authentication flag to true. Fill does not
    // set the flag itself, so without either call "auth" would stay at its default and the typed
    // test would complain.
    d.SetUser("mailer");
    d.SetPasswd("pw");
    d.SetServerPort(587);
    d.SetDigestSize(20);
    d.SetDigestMode(2);
    d.SetDigestEvents(false);
  }
};

template <>
struct Traits<CLogDSN> : DefaultMade<CLogDSN> {
  using T = CLogDSN;
  static Fields Get(const T& d) {
    return {{"dsn", S(d.GetDSN())}, {"user", S(d.GetUser())}, {"password", S(d.GetPassword())}};
  }
  // All three texts start empty, so any non-empty value counts as a change.
  static Fields Defaults() { return {{"dsn", ""}, {"user", ""}, {"password", ""}}; }
  static void Fill(T& d) {
    d.SetDSN("events");
    d.SetUser("logger");
    d.SetPassword("pw");
  }
};

template <>
struct Traits<CRemoteConnDescriptor> {
  using T = CRemoteConnDescriptor;
  // The constructor wants an argument, so this class cannot use DefaultMade and brings its own
  // Make and Fixed.
  static T* Make() { return new T(true); }  // the argument has no effect
  static std::set<std::string> Fixed() { return {}; }
  static Fields Get(const T& d) {
    // The users are objects in a list, so Users writes them as text, in list order and with their
    // passwords.
    return {{"port", I(d.GetPort())},         {"activated", B(d.IsActivated())},
            {"users", Users(d.GetUsers())},   {"threshold", I(d.GetEvtThreshold())},
            {"rcEvents", B(d.IsRcEventsActivated())}, {"interface", I(d.GetInterfaceType())}};
  }
  static Fields Defaults() {
    return {{"port", "7880"}, {"activated", "false"}, {"users", ""},
            {"threshold", "0"}, {"rcEvents", "false"}, {"interface", "0"}};
  }
  // A copy of null differs from a new object in one field here: the port is 7890 instead of 7880.
  // The rest is taken from Defaults.
  static Fields NullCopy() {
    Fields f = Defaults();
    // Goes by position, so the port has to stay the first pair in Defaults.
    f[0].second = "7890";
    return f;
  }
  static void Fill(T& d) {
    d.SetPort(9000);
    d.SetActivated(true);
    // The two users differ in name and password, so the duplicate rule of AddUser drops neither of
    // them.
    d.AddUser(User("admin", "one"));
    d.AddUser(User("guest", "two"));
    d.SetEvtThreshold(3);
    d.SetShowRcEvents(true);
    d.SetInterfaceType(2);
  }
};

template <>
struct Traits<CRemoteSignDescriptor> {
  using T = CRemoteSignDescriptor;
  // The argument becomes the activated flag, so it has to be false to match Defaults.
  static T* Make() { return new T(false); }
  static std::set<std::string> Fixed() { return {}; }
  static Fields Get(const T& d) {
    return {{"activated", B(d.IsActivated())}, {"connector", I(d.GetConnectorType())},
            {"port", I(d.GetPort())},          {"host", S(d.GetHost())},
            {"user", S(d.GetUser())},          {"email", S(d.GetEmail())},
            {"password", S(d.GetPassword())},  {"loginDlg", B(d.IsShowLoginDlg())},
            {"sigType", I(d.GetSignatureType())}, {"noCertSel", B(d.IsNoCertSelection())}};
  }
  // Host and port are preset to localhost and 1121; the login texts start empty.
  static Fields Defaults() {
    return {{"activated", "false"}, {"connector", "0"}, {"port", "1121"}, {"host", "localhost"},
            {"user", ""},           {"email", ""},      {"password", ""}, {"loginDlg", "false"},
            {"sigType", "0"},       {"noCertSel", "false"}};
  }
  static void Fill(T& d) {
    d.SetActivated(true);
    d.SetConnectorType(1);
    d.SetPort(2121);
    d.SetHost("gateway");
    d.SetUser("signer");
    d.SetEmail("signer@example.org");
    d.SetPassword("pw");
    d.SetShowLoginDlg(true);
    // 3 is the highest signature type with a word of its own, though here just the number is
    // compared.
    d.SetSignatureType(3);
    d.SetNoCertSelection(true);
  }
};

// NullCopy defaults to Defaults unless a Traits says otherwise.
template <typename Tr>
auto NullCopyOf(int) -> decltype(Tr::NullCopy()) {
  // This version exists just for a Traits that has a NullCopy. For the others its return type
  // cannot be formed, and the compiler drops it from the choice without an error.
  return Tr::NullCopy();
}
// The test calls with the int 0. The int version matches exactly and wins where it exists;
// otherwise 0 converts to long and this one is taken. With equal parameter types the call would be
// ambiguous whenever NullCopy exists.
template <typename Tr>
Fields NullCopyOf(long) {
  return Tr::Defaults();
}

// Holds no state; it is there to give the typed test one instance per descriptor type.
template <typename T>
class DescriptorTable : public ::testing::Test {};

using DescriptorTypes =
    ::testing::Types<CSignatureModeDescriptor, CPDFSignatureAttributes, CSignatureSessionConstraint,
                     CSignaturePosition, CCSPModuleDescriptor, CPKCS12ModuleDescriptor, CDocTypeDscr,
                     CFilestoreProperties, NetworkConnectorEngineProperties, CKodakEngineDescriptor,
                     CKofaxEngineDescriptor, CKofaxXmlEngineDescriptor, CSOAPNodeDescriptor,
                     CTolProNodeDescriptor, CEmailAccountDescriptor, CLogDSN, CRemoteConnDescriptor,
                     CRemoteSignDescriptor>;
// Makes the test below run once for each of the eighteen types. A new descriptor needs both a
// Traits specialization and an entry in this list.
TYPED_TEST_SUITE(DescriptorTable, DescriptorTypes);

// Works through the Traits alone and knows no field by name. Three objects are compared as text: a
// new one, a copy of null, and a copy of a filled one whose fields must first prove to differ from
// the defaults.
TYPED_TEST(DescriptorTable, DefaultsNullCopyAndDeepCopy) {
  using Tr = Traits<TypeParam>;
  std::unique_ptr<TypeParam> fresh(Tr::Make());
  EXPECT_EQ(Tr::Get(*fresh), Tr::Defaults());

  // The cast gives the null a type, so that the copying constructor is called.
  std::unique_ptr<TypeParam> fromNull(new TypeParam(static_cast<const TypeParam*>(nullptr)));
  EXPECT_EQ(Tr::Get(*fromNull), NullCopyOf<Tr>(0));

  auto* source = Tr::Make();
  Tr::Fill(*source);
  // Has to be taken while the source is alive, as it is compared with the copy after the source is
  // gone.
  const Fields filled = Tr::Get(*source);
  const Fields defaults = Tr::Defaults();
  // Stops the test here on a mismatch, because the loop uses one index for both lists and would
  // run past the end of the shorter one.
  ASSERT_EQ(filled.size(), defaults.size());
  for (size_t i = 0; i < filled.size(); ++i) {
    if (Tr::Fixed().count(filled[i].first) != 0) continue;
    // Guards the comparison at the end. A field that Fill left at its default would look right
    // even if the copy constructor forgot it, because the copy would then hold the same default.
    EXPECT_NE(filled[i].second, defaults[i].second) << "Fill leaves " << filled[i].first << " unchanged";
  }
  // The cast makes the argument a const pointer, which is what selects the copying constructor.
  std::unique_ptr<TypeParam> copy(new TypeParam(static_cast<const TypeParam*>(source)));
  delete source;
  EXPECT_EQ(Tr::Get(*copy), filled);
}

// Covers holders without a Traits of their own, and the behaviour of two descriptors that the
// table does not reach.
TEST(DescriptorTable, SmallHolders) {
  Tollomar::Configuration::ReaderEntry entry;
  // The id of a new entry is -1, so 0 stays usable as a real id.
  EXPECT_EQ(-1, entry.getId());
  EXPECT_TRUE(entry.getAlias().empty() && entry.getName().empty() && entry.getModel().empty());

  CDatabaseNodeId id(5, 9, "node-9");
  EXPECT_EQ(5, id.getItemId());
  EXPECT_EQ(9, id.getNodeId());
  EXPECT_EQ("node-9", S(id.getNodeName()));

  ConfigSC sc;
  // Copies from a pointer like the descriptors do. The source stays alive here, so this shows that
  // the copy works, not that it is independent.
  ConfigSC scCopy(&sc);
  EXPECT_EQ(0, sc.readLMConfigSC());
  EXPECT_EQ(0, sc.readLUConfigSC());
  EXPECT_EQ(0, scCopy.writeLUConfigSC());

  CPKCS12ModuleDescriptor p12;
  Traits<CPKCS12ModuleDescriptor>::Fill(p12);
  // Has to bring a filled object back to the state of a new one, both texts included.
  p12.init();
  EXPECT_EQ(Traits<CPKCS12ModuleDescriptor>::Get(p12), Traits<CPKCS12ModuleDescriptor>::Defaults());

  // The counterpart to Make, which passes false: here the argument alone has to switch the
  // descriptor on.
  CRemoteSignDescriptor active(true);
  EXPECT_TRUE(active.IsActivated());
}

}  // namespace
