/*
 * Builds sample configurations for the writer tests and turns configurations and stored XML into
 * text that can be compared. EveryFieldChanged starts from the object FactoryDefaults returns and
 * overwrites its settings; both rest on one shared context. Snapshot flattens a configuration into
 * an ordered list of names and values, and ExpectSameFields compares two such lists index by
 * index. Normalise works on the XML instead, replacing timestamps and encoded passwords with
 * stable text. A new setting needs a value in EveryFieldChanged and an entry in Snapshot, or a
 * round trip will not notice its loss.
 */
#include "WriterTestUtil.h"

#include <regex>

#include "config/writer/IConfigWriter.h"

namespace writertest {

using namespace Tollomar::Configuration;
using configtest::B;
using configtest::DocTypes;
using configtest::I;
using configtest::S;
using configtest::User;
using configtest::Users;

// The context is made on the first call and the same pointer is returned from then on. A change
// made through it therefore reaches every later configuration in the process, and callers must not
// delete it.
ApplicationContext* SampleContext() {
  static ApplicationContext* context = [] {
    auto* c = new ApplicationContext("Tollomar", "2.4.0.0", "/opt/tollomar");
    c->SetConfigfile("/nonexistent-tollomar/config.xml");  // never read or written
    return c;
  }();
  return context;
}

namespace {

// Stores nothing.
class NoWrite : public IConfigWriter {
 public:
  // Each of the three calls reports success, so a configuration holding this writer sees no failed
  // store although no file appears.
  bool Initialize(wxString) override { return true; }
  bool Serialize(const CConfiguration*) override { return true; }
  bool SerializeNew(const CConfiguration*) override { return true; }
};

}  // namespace

// Each call returns a new object owned by the caller, so a test can change it without affecting
// another test. Only the context behind it is shared.
std::unique_ptr<CConfiguration> FactoryDefaults() {
  // Without a reader the file counts as missing and the factory defaults
  // apply.
  return std::make_unique<CConfiguration>(SampleContext(), nullptr, new NoWrite());
}

namespace {

// The object is allocated here and not freed here; the callers below pass it straight to
// AddDoctype.
CDocTypeDscr* DocType(const char* name, const char* extension, int mode) {
  auto* t = new CDocTypeDscr();
  t->SetName(name);
  t->SetExtension(extension);
  t->SetOpenMode(mode);
  return t;
}

// The definition path is derived from the name: "first" gives "xml/first.xml". The four numbers
// after the anchor are easy to mix up in a call, as they are all plain ints: x, y, page, page
// position.
CSignaturePosition* Position(const char* name, int anchor, int x, int y, int page, int pagePosition,
                             bool isDefault) {
  auto* p = new CSignaturePosition();
  p->setName(W(name));
  p->setDefinition(W(std::string("xml/") + name + ".xml"));
  p->setAnchor(anchor);
  p->setXPosition(x);
  p->setYPosition(y);
  p->setPage(page);
  p->setPagePosition(pagePosition);
  p->setDefault(isDefault);
  return p;
}

// The entries are deleted through a cast to their real type, because wxList hands out only a
// general pointer and its Clear drops the nodes without deleting the data by default. The loop
// steps by node, not by entry, so deleting an entry does not disturb it. Clear must follow
// directly, as the list holds dangling pointers until then.
void ClearPositions(CConfiguration& c) {
  wxList* positions = c.GetPositions();
  for (wxList::compatibility_iterator n = positions->GetFirst(); n; n = n->GetNext())
    delete static_cast<CSignaturePosition*>(n->GetData());
  positions->Clear();
}

// Text that needs escaping and characters beyond ASCII.
const std::string kOdd = "a&b<c>d\"e'f Größe €";

}  // namespace

// Fills the plain settings first and then one descriptor after another. Each descriptor is
// completed before it is handed to the configuration and is not touched afterwards, so keep new
// setter calls above the hand-over. The logger type is stored as given, and the settings for both
// kinds of logger are filled in either way.
std::unique_ptr<CConfiguration> EveryFieldChanged(int loggerType) {
  auto config = FactoryDefaults();
  CConfiguration& c = *config;
  c.SetOperationMode(7);
  c.SetCSPMode(2);
  c.SetDigestAlgo(3);
  c.SetLanguage(2);
  c.SetMinimizeToTray(false);
  c.SetShowSplash(false);
  c.SetShowToolBar(false);
  c.SetShowStatusBar(false);
  c.SetShowLogWindow(true);
  // Puts the markup characters and the non-ASCII letters of kOdd into a path. The mail password
  // and the PDF reason below carry the same text, so escaping is tried in an encoded value as well
  // as in plain ones.
  c.SetSignCertInfoFile(W("/var/lib/tollomar/" + kOdd + ".info"));
  c.SetEvtViewThreshold(2);
  c.SetEmailThreshold(4);
  c.SetLoggerTypeId(loggerType);
  c.SetLogLocation("/var/log/tollomar-x");
  c.SetCurrentLogFileWithoutTimestamp(true);
  c.SetLogFileCleanUpDeadlineDays(14);
  c.SetAutostart(true);
  c.SetAutostartHint(true);
  c.SetAutostartCertificate("0A1B2C3D");
  c.SetAutostartCertificateSearchStrategy(6);
  c.SetDisplayQualifiedCertsOnly(true);
  c.SetEnableTimestampFunction(true);
  c.SetAutoSelectSingleCert(true);
  // Only a starting value: the round-trip test replaces it with its own parameter before writing.
  c.SetStoreXMLComments(false);
  // Snapshot leaves the encoding out on purpose of comparison: the round-trip test expects kBase64
  // in the source but kAppKey in what is read back, so a field for it would make the lists differ.
  c.SetPasswordEncoding(PasswordEncoding::kBase64);

  auto* mail = new CEmailAccountDescriptor();
  mail->SetRecipient("ops@example.org");
  // The file's reader takes the sender address from "replyto".
  mail->SetReplyto("noreply@example.org");
  // Must stay equal to the reply-to address. Snapshot lists both, and two different addresses
  // could not both come back from a reader that fills the sender from "replyto".
  mail->SetSenderMail("noreply@example.org");
  mail->SetServer("smtp.example.org");
  mail->SetServerPort(2525);
  mail->SetUser("mailer");
  mail->SetPasswd(W("mail-" + kOdd));
  c.SetEmailAccount(mail);

  // Compared only with logger type 3. With type 1 these values are set, but Snapshot skips them.
  auto* dsn = new CLogDSN();
  dsn->SetDSN("EventDB");
  dsn->SetUser("evt");
  dsn->SetPassword("evt-secret");
  c.SetLogDSN(dsn);

  auto* constraint = new CSignatureSessionConstraint();
  constraint->SetMode(3);
  constraint->SetLimit(42);
  c.SetSignatureSessionConstraint(constraint);

  auto* modes = new CSignatureModeDescriptor();
  // The five modes have five different numbers, so two that get swapped on the way show up in the
  // joined field "modes", here 23|71|32|61|80.
  modes->SetPDFMode(23);
  modes->SetImageMode(71);
  modes->SetXMLMode(32);
  modes->SetBinaryMode(61);
  modes->SetDigestMode(80);
  modes->SetCheckSignature(false);
  modes->SetCheckOnlyLastSignature(true);
  modes->SetAddCertChainToSignature(true);
  modes->SetSSLCAPath("/etc/ssl/tollomar-ca");
  c.SetSignatureMode(modes);

  auto* pdf = new CPDFSignatureAttributes();
  pdf->SetReason(W(kOdd));
  pdf->SetLocation("Berlin");
  pdf->SetContact("signing@example.org");
  pdf->SetTimestampURL("http://tsa.example.org/tsr");
  pdf->SetAddDSSInfos(true);
  pdf->SetAddCACertDSSInfos(3);
  pdf->SetLockAfterSign(true);
  pdf->SetIgnorePNGTransparency(true);
  c.SetPDFSignatureAttributes(pdf);

  // Positions that came with the defaults are removed first, so that they do not mix with the two
  // added next.
  ClearPositions(c);
  // The two entries differ in every value, with a negative coordinate and page 0 in the first and
  // the default flag only in the second.
  c.AddPosition(Position("first", 3, 12, -7, 0, 1, false));
  c.AddPosition(Position("second", 2, 300, 400, 5, 2, true));

  auto* remote = new CRemoteSignDescriptor(false);
  remote->SetActivated(true);
  remote->SetConnectorType(1);
  remote->SetSignatureType(2);
  remote->SetNoCertSelection(true);
  remote->SetHost("gateway.example.org");
  remote->SetPort(8443);
  remote->SetShowLoginDlg(true);
  remote->SetUser("remote-user");
  remote->SetEmail("remote@example.org");
  remote->SetPassword("remote-secret");
  c.SetRemoteSignDescriptor(remote);

  auto* conn = new CRemoteConnDescriptor(false);
  conn->SetActivated(true);
  conn->SetPort(9999);
  conn->SetInterfaceType(1);
  conn->AddUser(User("alice", "alice-pw"));
  // This password contains markup characters, so it comes back intact only if it is encoded or
  // escaped in the XML.
  conn->AddUser(User("bob", "bob<&>pw"));
  c.SetRemoteConnDescriptor(conn);

  auto* fs = new CFilestoreProperties();
  fs->SetInputdir("/srv/in");
  fs->SetOutputdir("/srv/out");
  fs->SetBackupdir("/srv/backup");
  fs->SetErrordir("/srv/error");
  fs->SetPKCS7DetachedExt("p7sx");
  fs->SetPKCS7EmbeddedExt("p7mx");
  fs->SetPKCS7TimestampExt("tsrx");
  fs->SetDigestSignatureExt("sigx");
  fs->SetBackupDocuments(false);
  fs->SetRecursiveSearch(true);
  fs->SetReviewEnabled(true);
  fs->SetOpenDocuments(true);
  fs->SetProbability(17);
  fs->AddDoctype(DocType("PDF", "pdf", 2));
  fs->AddDoctype(DocType("Tiff", "tif", 1));
  fs->SetPriority(33);
  fs->SetBatchsize(77);
  fs->SetUseMetafile(true);
  fs->SetMetaFileExt("meta");
  fs->SetMetaFileFormat(0);
  fs->SetMetaFileOutdir("/srv/meta");
  fs->SetUseMailer(true);
  c.SetFilestoreProperties(fs);

  // The paths begin with /k here and with /x, /c and /n in the engines below. Priorities differ
  // too: 11 and 12 here, 21 and 22, then 31. A value that lands in the wrong engine or in the
  // wrong one of two similar fields is thus visible in the failure text.
  auto* kofax = new CKofaxEngineDescriptor();
  kofax->SetIdxSrcDir("/k/idx/in");
  kofax->SetIdxOutDir("/k/idx/out");
  kofax->SetIdxErrDir("/k/idx/err");
  kofax->SetIdxSpoolDir("/k/idx/spool");
  kofax->SetIdxBkupDir("/k/idx/bak");
  kofax->SetDocSrcDir("/k/doc/in");
  kofax->SetDocOutDir("/k/doc/out");
  kofax->SetDocErrDir("/k/doc/err");
  kofax->SetDocBkupDir("/k/doc/bak");
  kofax->SetErrorStrategy(1);
  kofax->SetEnableBackup(true);
  kofax->SetBackupIndex(true);
  kofax->SetIdxPriority(11);
  kofax->SetDocPriority(12);
  kofax->SetReviewEnabled(true);
  kofax->SetOpenDocuments(true);
  kofax->SetProbability(13);
  kofax->SetCheckEveryBatch(true);
  kofax->AddDoctype(DocType("Text", "txt", 1));
  c.SetKofaxEngineDescriptor(kofax);

  auto* kx = new CKofaxXmlEngineDescriptor();
  kx->SetIdxSrcDir("/x/idx/in");
  kx->SetIdxOutDir("/x/idx/out");
  kx->SetIdxErrDir("/x/idx/err");
  kx->SetIdxSpoolDir("/x/idx/spool");
  kx->SetIdxBkupDir("/x/idx/bak");
  kx->SetXpathBatch("/batch/@id");
  kx->SetXpathDoc("/batch/doc/@id");
  kx->SetDocSrcDir("/x/doc/in");
  kx->SetDocOutDir("/x/doc/out");
  kx->SetDocErrDir("/x/doc/err");
  kx->SetDocBkupDir("/x/doc/bak");
  kx->SetErrorStrategy(1);
  kx->SetEnableBackup(true);
  kx->SetBackupIndex(true);
  kx->SetIdxPriority(21);
  kx->SetDocPriority(22);
  kx->SetStopAfterIndex(true);
  kx->SetDocsInBatchSubdir(true);
  // The hyphens belong to the values. Prefix and suffix differ, so an exchange of the two would be
  // noticed.
  kx->SetBatchSubdirPrefix("pre-");
  kx->SetBatchSubdirSuffix("-suf");
  kx->SetRemoveEmptyBachtSubdir(true);
  kx->SetRemoveIdxFilesBySuccess(true);
  kx->SetReviewEnabled(true);
  kx->SetOpenDocuments(true);
  kx->SetProbability(23);
  kx->SetCheckEveryBatch(true);
  // Read back in Snapshot through IsReviewFirstDocEnabled, and the next one through
  // IsReviewLastDocEnabled; setter and getter names do not match here.
  kx->SetReviewFirstEnabled(true);
  kx->SetReviewLastEnabled(true);
  kx->SetUseInternalPDFViewer(true);
  kx->SetReviewBeforeSign(true);
  kx->AddDoctype(DocType("XML", "xml", 1));
  kx->AddDoctype(DocType("PDF", "pdf", 2));
  c.SetKofaxXmlEngineDescriptor(kx);

  auto* kodak = new CKodakEngineDescriptor();
  kodak->SetDocInDir("/c/in");
  kodak->SetDocOutDir("/c/out");
  kodak->SetDocErrorDir("/c/err");
  kodak->SetDocBackupDir("/c/bak");
  kodak->SetErrorStrategy(1);
  kodak->SetEnableBackup(true);
  kodak->SetPriority(31);
  kodak->SetReviewEnabled(true);
  kodak->SetOpenDocuments(true);
  kodak->SetProbability(32);
  kodak->SetCheckEveryBatch(true);
  kodak->AddDoctype(DocType("JPEG", "jpg", 1));
  c.SetKodakEngineDescriptor(kodak);

  auto* net = new NetworkConnectorEngineProperties();
  net->SetInputdir("/n/in");
  net->SetBackupdir("/n/bak");
  net->SetBackupDocuments(true);
  c.SetNetworkConnectorEngineProperties(net);

  auto* soap = new CSOAPNodeDescriptor();
  soap->SetEngineId(5);
  soap->SetDSN("Queue");
  soap->SetUser("queue-user");
  soap->SetPassword("queue-secret");
  soap->SetPriority(9);
  c.SetSOAPDescriptor(soap);

  auto* pro = new CTolProNodeDescriptor();
  pro->SetSiteId(3);
  pro->SetNodeId(4);
  pro->SetDSN("Nodes");
  pro->SetUser("node-user");
  pro->SetPassword("node-secret");
  c.SetTolProDescriptor(pro);

  auto* card = new CCSPModuleDescriptor();
  card->SetReaderId(2);
  card->SetName("Reader Two");
  card->SetSlotId(3);
  card->SetCertId(4);
  card->SetAdvancedPin("123456");
  card->SetAdvancedPinAutoRestart(30);
  card->SetLogfile("/var/log/card.log");
  card->SetLogdetail(9);
  c.SetCSPModuleDescriptor(card);

  auto* proxy = new ostrelapi::core::CProxySettings();
  proxy->setActivated(true);
  // Set as an enum constant, while Snapshot compares the text from getProxyTypeEncoded.
  proxy->setProxyType(ostrelapi::core::CProxySettings::PROXY_OPENSSL);
  proxy->setHost("proxy.example.org");
  proxy->setPort(3128);
  proxy->setUsername("proxy-user");
  proxy->setPassword("proxy-secret");
  proxy->setUseragent("Tollomar/2.4");
  c.SetProxySettings(proxy);

  auto* p12 = new CPKCS12ModuleDescriptor();
  p12->SetFilename("/etc/tollomar/signer.p12");
  p12->SetPassword("p12-secret");
  // With an argument this call hands the descriptor over, as the Set calls do for the others.
  // Snapshot uses the form without arguments to read it.
  c.GetPKCS12ModuleDescriptor(p12);
  return config;
}

// Makes stored XML comparable in two passes. The first replaces every timestamp value with an
// asterisk. The second decodes each non-empty element of type "appkey" and puts the clear text in
// braces, so the comparison rests on the password and not on its encoded form. An element that
// held "evt-secret" ends up with {evt-secret} as its content. All other text is copied unchanged.
std::string Normalise(const std::string& xml) {
  // The space at the start of the pattern limits it to an attribute whose whole name is timestamp,
  // and the replacement puts that space back.
  std::string out = std::regex_replace(xml, std::regex(" timestamp=\"[^\"]*\""), " timestamp=\"*\"");
  // The \1 requires the closing tag to repeat the opening name. The content needs at least one
  // character, so an empty password element stays as it is. Element names may consist only of
  // letters and hyphens, and type must be the only attribute.
  static const std::regex password("<([A-Za-z-]+) type=\"appkey\">([^<]+)</\\1>");
  std::string result;
  // The iterator points into out, so out must not change while the loop runs; the new text is
  // collected in result.
  auto begin = std::sregex_iterator(out.begin(), out.end(), password);
  // End of the part of out that has already been dealt with.
  size_t last = 0;
  ostrelapi::core::CXMLPasswordCoder coder;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const wxString clear = coder.DecodePassword(W(m[2].str()), 2);
    // An empty result counts as a failure, since the pattern lets no empty element through. The
    // check is not fatal: the loop goes on and writes empty braces for this element.
    EXPECT_FALSE(clear.empty()) << "password element " << m[1].str() << " does not decode";
    // Copies the text between the previous match and this one. With matches at 40 (length 30) and
    // 100, the first round copies 0 to 39 and sets last to 70, and the second copies 70 to 99.
    result += out.substr(last, static_cast<size_t>(m.position(0)) - last);
    // The clear text goes in without escaping, as in {bob<&>pw}, so the result is meant for
    // comparing and need not be well-formed XML.
    result += "<" + m[1].str() + " type=\"appkey\">{" + S(clear) + "}</" + m[1].str() + ">";
    last = static_cast<size_t>(m.position(0) + m.length(0));
  }
  // Adds what follows the last match. Without any match last is still 0, and the whole text is
  // copied here.
  result += out.substr(last);
  return result;
}

namespace {

// Appends without looking for an equal name. The order of the calls is the order in which
// ExpectSameFields compares.
void Add(Fields& f, const std::string& name, const std::string& value) { f.emplace_back(name, value); }

// Joins the values with bars. The position "first" from EveryFieldChanged becomes
// first|xml/first.xml|3|12|-7|0|1| followed by its default flag.
std::string PositionText(const CSignaturePosition* p) {
  return S(p->getName()) + "|" + S(p->getDefinition()) + "|" + I(p->getAnchor()) + "|" +
         I(p->getXPosition()) + "|" + I(p->getYPosition()) + "|" + I(p->getPage()) + "|" +
         I(p->getPagePosition()) + "|" + B(p->getDefault());
}

}  // namespace

// Descriptors that are null add no fields, so one that is missing on only one side makes the lists
// differ in length. Several groups join their values into one field with bars; a single differing
// value fails the whole field, and the message shows its neighbours too.
Fields Snapshot(const CConfiguration& c) {
  Fields f;
  Add(f, "operationMode", I(c.GetOperationMode()));
  Add(f, "cspMode", I(c.GetCSPMode()));
  Add(f, "digestAlgo", I(c.GetDigestAlgo()));
  Add(f, "language", I(c.GetLanguage()));
  Add(f, "minimizeToTray", B(c.IsMinimizeToTray()));
  Add(f, "showSplash", B(c.IsShowSplash()));
  Add(f, "showToolBar", B(c.IsShowToolBar()));
  Add(f, "showStatusBar", B(c.IsShowStatusBar()));
  Add(f, "showLogWindow", B(c.IsShowLogWindow()));
  Add(f, "signCertInfoFile", S(c.GetSignCertInfoFile()));
  Add(f, "evtViewThreshold", I(c.GetEvtViewThreshold()));
  Add(f, "emailThreshold", I(c.GetEmailThreshold()));
  Add(f, "loggerType", I(c.GetLoggerTypeId()));
  // The log file settings count only for type 1 and the data source only for type 3. With any
  // other type neither group is recorded, and a difference there goes unreported.
  if (c.GetLoggerTypeId() == 1) {
    Add(f, "logLocation", S(c.GetLogLocation()));
    Add(f, "logWithoutTs", B(c.GetCurrentLogFileWithoutTimestamp()));
    Add(f, "cleanupDays", I(c.GetLogFileCleanUpDeadlineDays()));
  }
  // The data source pointer is checked as well, because type 3 can be set without one.
  if (c.GetLoggerTypeId() == 3 && c.GetLogDSN() != nullptr) {
    Add(f, "logDsn", S(c.GetLogDSN()->GetDSN()));
    Add(f, "logDsnUser", S(c.GetLogDSN()->GetUser()));
    Add(f, "logDsnPassword", S(c.GetLogDSN()->GetPassword()));
  }
  Add(f, "autostart", B(c.IsAutostart()));
  Add(f, "autostartHint", B(c.IsAutostartHint()));
  Add(f, "autostartCert", S(c.GetAutostartCertificate()));
  Add(f, "searchStrategy", I(c.GetAutostartCertificateSearchStrategy()));
  Add(f, "qualifiedOnly", B(c.IsDisplayQualifiedCertsOnly()));
  Add(f, "timestampFunction", B(c.IsEnableTimestampFunction()));
  Add(f, "autoSelectSingle", B(c.IsAutoSelectSingleCert()));
  Add(f, "storeComments", B(c.IsStoreXMLComments()));

  if (const auto* m = c.GetEmailAccount()) {
    Add(f, "mail.senderMail", S(m->GetSenderMail()));
    Add(f, "mail.recipient", S(m->GetRecipient()));
    Add(f, "mail.replyto", S(m->GetReplyto()));
    Add(f, "mail.server", S(m->GetServer()));
    Add(f, "mail.port", I(m->GetPort()));
    // EveryFieldChanged does not set this flag directly, so the field compares whatever the two
    // mail descriptors report themselves.
    Add(f, "mail.auth", B(m->IsAuthentication()));
    Add(f, "mail.user", S(m->GetUser()));
    Add(f, "mail.passwd", S(m->GetPasswd()));
  }
  if (const auto* s = c.GetSignatureSessionConstraint())
    Add(f, "constraint", I(s->GetMode()) + "|" + I(s->GetLimit()));
  if (const auto* m = c.GetSignatureMode()) {
    Add(f, "modes",
        I(m->GetPDFMode()) + "|" + I(m->GetImageMode()) + "|" + I(m->GetXMLMode()) + "|" +
            I(m->GetBinaryMode()) + "|" + I(m->GetDigestMode()));
    Add(f, "checks",
        B(m->IsCheckSignature()) + "|" + B(m->IsCheckOnlyLastSignature()) + "|" +
            B(m->IsAddCertChainToSignature()));
    Add(f, "sslCAPath", S(m->GetSSLCAPath()));
  }
  if (const auto* a = c.GetPDFSignatureAttributes()) {
    Add(f, "pdf.texts",
        S(a->GetReason()) + "|" + S(a->GetLocation()) + "|" + S(a->GetContact()) + "|" +
            S(a->GetTimestampURL()));
    Add(f, "pdf.flags",
        B(a->IsAddDSSInfos()) + "|" + I(a->GetAddCACertDSSInfos()) + "|" + B(a->IsLockAfterSign()) + "|" +
            B(a->isIgnorePNGTransparency()));
  }
  // Entries are joined in list order, each closed by a semicolon, so the same positions in another
  // order count as different. The list pointer is used unchecked and must not be null; an empty
  // list still adds the field, with empty text.
  std::string positions;
  for (wxList::compatibility_iterator n = c.GetPositions()->GetFirst(); n; n = n->GetNext())
    positions += PositionText(static_cast<const CSignaturePosition*>(n->GetData())) + ";";
  Add(f, "positions", positions);
  if (const auto* r = c.GetRemoteSignDescriptor()) {
    Add(f, "remote.flags",
        B(r->IsActivated()) + "|" + I(r->GetConnectorType()) + "|" + I(r->GetSignatureType()) + "|" +
            B(r->IsNoCertSelection()) + "|" + B(r->IsShowLoginDlg()));
    // With the values from EveryFieldChanged this reads gateway.example.org:8443.
    Add(f, "remote.endpoint", S(r->GetHost()) + ":" + I(r->GetPort()));
    Add(f, "remote.account", S(r->GetUser()) + "|" + S(r->GetEmail()) + "|" + S(r->GetPassword()));
  }
  if (const auto* r = c.GetRemoteConnDescriptor()) {
    Add(f, "conn", B(r->IsActivated()) + "|" + I(r->GetPort()) + "|" + I(r->GetInterfaceType()));
    Add(f, "conn.users", Users(r->GetUsers()));
  }
  if (const auto* p = c.GetFilestoreProperties()) {
    Add(f, "fs.folders",
        S(p->GetInputdir()) + "|" + S(p->GetOutputdir()) + "|" + S(p->GetBackupdir()) + "|" +
            S(p->GetErrordir()));
    Add(f, "fs.ext",
        S(p->GetPKCS7DetachedExt()) + "|" + S(p->GetPKCS7EmbeddedExt()) + "|" + S(p->GetPKCS7TimestampExt()) +
            "|" + S(p->GetDigestSignatureExt()));
    Add(f, "fs.behaviour", B(p->IsBackupDocuments()) + "|" + B(p->IsRecursiveSearch()));
    Add(f, "fs.review",
        B(p->IsReviewEnabled()) + "|" + B(p->IsOpenDocuments()) + "|" + I(p->GetProbability()));
    Add(f, "fs.doctypes", DocTypes(p->GetDoctypes()));
    Add(f, "fs.scan", I(p->GetPriority()) + "|" + I(p->GetBatchsize()));
    Add(f, "fs.meta",
        B(p->IsUseMetafile()) + "|" + S(p->GetMetaFileExt()) + "|" + I(p->GetMetaFileFormat()) + "|" +
            S(p->GetMetaFileOutdir()) + "|" + B(p->IsUseMailer()));
  }
  if (const auto* e = c.GetKofaxEngineDescriptor()) {
    Add(f, "kofax.idx",
        S(e->GetIdxSrcDir()) + "|" + S(e->GetIdxOutDir()) + "|" + S(e->GetIdxErrDir()) + "|" +
            S(e->GetIdxSpoolDir()) + "|" + S(e->GetIdxBkupDir()));
    Add(f, "kofax.doc",
        S(e->GetDocSrcDir()) + "|" + S(e->GetDocOutDir()) + "|" + S(e->GetDocErrDir()) + "|" +
            S(e->GetDocBkupDir()));
    Add(f, "kofax.behaviour",
        I(e->GetErrorStrategy()) + "|" + B(e->IsBackupEnabled()) + "|" + B(e->IsBackupIndex()) + "|" +
            I(e->GetIdxPriority()) + "|" + I(e->GetDocPriority()));
    Add(f, "kofax.review",
        B(e->IsReviewEnabled()) + "|" + B(e->IsOpenDocuments()) + "|" + I(e->GetProbability()) + "|" +
            B(e->IsCheckEveryBatch()));
    Add(f, "kofax.doctypes", DocTypes(e->GetDoctypes()));
  }
  if (const auto* e = c.GetKofaxXmlEngineDescriptor()) {
    Add(f, "kx.idx",
        S(e->GetIdxSrcDir()) + "|" + S(e->GetIdxOutDir()) + "|" + S(e->GetIdxErrDir()) + "|" +
            S(e->GetIdxSpoolDir()) + "|" + S(e->GetIdxBkupDir()) + "|" + S(e->GetXpathBatch()) + "|" +
            S(e->GetXpathDoc()));
    Add(f, "kx.doc",
        S(e->GetDocSrcDir()) + "|" + S(e->GetDocOutDir()) + "|" + S(e->GetDocErrDir()) + "|" +
            S(e->GetDocBkupDir()));
    Add(f, "kx.behaviour",
        I(e->GetErrorStrategy()) + "|" + B(e->IsBackupEnabled()) + "|" + B(e->IsBackupIndex()) + "|" +
            I(e->GetIdxPriority()) + "|" + I(e->GetDocPriority()) + "|" + B(e->IsStopAfterIndex()) + "|" +
            B(e->IsDocsInBatchSubdir()) + "|" + S(e->GetBatchSubdirPrefix()) + "|" +
            S(e->GetBatchSubdirSuffix()) + "|" + B(e->IsRemoveEmptyBachtSubdir()) + "|" +
            B(e->IsRemoveIdxFilesBySuccess()));
    Add(f, "kx.review",
        B(e->IsReviewEnabled()) + "|" + B(e->IsOpenDocuments()) + "|" + I(e->GetProbability()) + "|" +
            B(e->IsCheckEveryBatch()) + "|" + B(e->IsReviewFirstDocEnabled()) + "|" +
            B(e->IsReviewLastDocEnabled()) + "|" + B(e->IsUseInternalPDFViewer()) + "|" +
            B(e->IsReviewBeforeSign()));
    Add(f, "kx.doctypes", DocTypes(e->GetDoctypes()));
  }
  if (const auto* e = c.GetKodakEngineDescriptor()) {
    Add(f, "kodak.doc",
        S(e->GetDocInDir()) + "|" + S(e->GetDocOutDir()) + "|" + S(e->GetDocErrorDir()) + "|" +
            S(e->GetDocBackupDir()));
    Add(f, "kodak.behaviour",
        I(e->GetErrorStrategy()) + "|" + B(e->IsBackupEnabled()) + "|" + I(e->GetPriority()));
    Add(f, "kodak.review",
        B(e->IsReviewEnabled()) + "|" + B(e->IsOpenDocuments()) + "|" + I(e->GetProbability()) + "|" +
            B(e->IsCheckEveryBatch()));
    Add(f, "kodak.doctypes", DocTypes(e->GetDoctypes()));
  }
  if (const auto* e = c.GetNetworkConnectorEngineProperties())
    Add(f, "network", S(e->GetInputdir()) + "|" + S(e->GetBackupdir()) + "|" + B(e->IsBackupDocuments()));
  if (const auto* e = c.GetSOAPDescriptor())
    Add(f, "soap",
        I(e->GetEngineId()) + "|" + S(e->GetDSN()) + "|" + S(e->GetUser()) + "|" + S(e->GetPassword()) + "|" +
            I(e->GetPriority()));
  if (const auto* e = c.GetTolProDescriptor())
    Add(f, "tolpro",
        I(e->GetSiteId()) + "|" + I(e->GetNodeId()) + "|" + S(e->GetDSN()) + "|" + S(e->GetUser()) + "|" +
            S(e->GetPassword()));
  if (const auto* m = c.GetCSPModuleDescriptor())
    Add(f, "card",
        I(m->GetReaderId()) + "|" + S(m->GetName()) + "|" + I(m->GetSlotId()) + "|" + I(m->GetCertId()) +
            "|" + S(m->GetAdvancedPin()) + "|" + I(m->GetAdvancedPinAutoRestart()) + "|" +
            S(m->GetLogfile()) + "|" + I(m->GetLogdetail()));
  if (const auto* p = c.GetProxySetting())
    Add(f, "proxy",
        B(p->isActivated()) + "|" + S(p->getProxyTypeEncoded()) + "|" + S(p->getHost()) + "|" +
            I(p->getPort()) + "|" + S(p->getUsername()) + "|" + S(p->getPassword()) + "|" +
            S(p->getUseragent()));
  if (const auto* m = c.GetPKCS12ModuleDescriptor())
    Add(f, "pkcs12", S(m->GetFilename()) + "|" + S(m->GetPassword()));
  return f;
}

// Both lists must come from Snapshot, as entries are matched by index and not looked up by name.
void ExpectSameFields(const Fields& expected, const Fields& actual) {
  // Guards the indexing of actual below. The failure ends only this function; the calling test
  // continues.
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Equal length does not prove equal names: logger type 1 adds three log fields, and type 3
    // with a data source also adds three. The name check tells such a shift from a plain
    // difference in value.
    EXPECT_EQ(expected[i].first, actual[i].first);
    EXPECT_EQ(expected[i].second, actual[i].second) << "field " << expected[i].first;
  }
}

}  // namespace writertest
