/*
 * Builds the main configuration document from a CConfiguration and has it stored in one step.
 * Serialize and SerializeNew both lead to Write, which checks the path, makes the folder, fills a
 * CXMLWriter through appendToXMLWriter and passes it to ConfigFileStore. The append methods call
 * each other as the elements nest, and their order is the order in the file. The Encode methods
 * turn the model's numbers into the words stored there, with a fallback for numbers outside their
 * range. Initialize has to come first, as it sets the path that Write uses.
 */
#include "config/writer/XMLConfigWriter.h"

#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/filename.h>

#include <exception>

#include "config/entities/CConfiguration.h"
#include "config/entities/CDocTypeDscr.h"
#include "config/entities/CFilestoreProperties.h"
#include "config/entities/CPDFSignatureAttributes.h"
#include "config/entities/CSignatureSessionConstraint.h"
#include "config/entities/CertSearchStrategy.h"
#include "config/entities/CspMode.h"
#include "config/entities/Language.h"
#include "config/entities/LoggerType.h"
#include "config/entities/OperationMode.h"
#include "config/entities/SignatureMode.h"
#include "config/writer/ConfigFileStore.h"
#include "config/writer/XMLConfigWriterRows.h"
#include "core/ApplicationContext.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "ostrelapi/core/CXMLWriter.h"
#include "util/FolderEntry.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

using namespace rows;

log4cxx::LoggerPtr XMLConfigWriter::logger = GetClassLogger("XMLConfigWriter");

XMLConfigWriter::XMLConfigWriter() { LOG4CXX_DEBUG(logger, "XMLConfigWriter initialized"); }

XMLConfigWriter::~XMLConfigWriter() { LOG4CXX_DEBUG(logger, "XMLConfigWriter destroyed"); }

bool XMLConfigWriter::Initialize(wxString path) {
  // The path is not examined here; an unusable one shows only when Write runs, as a false result.
  m_path = path;
  return true;
}

// Replaces whatever file stands at the path.
bool XMLConfigWriter::Serialize(const CConfiguration* configuration) { return Write(configuration, true); }

bool XMLConfigWriter::SerializeNew(const CConfiguration* configuration) {
  // With `replace` false, a file that is already there makes the write fail instead of being
  // overwritten.
  return Write(configuration, false);
}

// The steps run from the cheapest refusal to the real write: null source, unacceptable path,
// missing folder, then building the document and storing it. The old file is not touched before
// the last step.
bool XMLConfigWriter::Write(const CConfiguration* configuration, bool replace) {
  LOG4CXX_DEBUG(logger, "XMLConfigWriter::Serialize()");
  if (configuration == nullptr) return false;
  if (!Tollomar::CheckConfigured(m_path)) return false;

  // "/config.xml" has its slash at 0, so the folder is empty and CreateDirectory accepts it as
  // present. A bare "config.xml" has no slash and skips the folder step.
  const int slash = m_path.Find('/', true);
  if (slash != wxNOT_FOUND && !CheckAndCreatePath(m_path.Left(slash))) {
    LOG4CXX_ERROR(logger, "unable to create config file at " << ToLog(m_path));
    return false;
  }

  CXMLWriter writer(m_path);
  writer.setIndentSize(4);
  // The append methods hand over their remarks in any case; this setting decides whether the
  // writer lets them into the document.
  writer.setAllowComments(configuration->IsStoreXMLComments());
  writer.setFileMode(0600);
  appendToXMLWriter(&writer, configuration);

  // The file is created only here (temporary name, then a rename), so a
  // failure leaves the previous file as it was.
  bool written = false;
  wxString error;
  // An exception from the store is logged and becomes false, so that callers have one way to see
  // that the write failed.
  try {
    // The 0600 here is the mode the store gives the temporary file, which then becomes the
    // configuration file.
    written = ConfigFileStore::WriteXml(m_path, writer, replace, 0600, &error);
  } catch (const std::exception& e) {
    LOG4CXX_FATAL(logger, "fatal exception while creating config file " << ToLog(m_path) << ": " << e.what());
    return false;
  } catch (...) {
    LOG4CXX_FATAL(logger, "fatal exception while creating config file " << ToLog(m_path));
    return false;
  }
  if (!written)
    LOG4CXX_ERROR(logger, "unable to write config file " << ToLog(m_path)
                                                         << (error.empty() ? wxString() : ": " + error));
  LOG4CXX_DEBUG(logger, "leaving XMLConfigWriter::Serialize");
  return written;
}

// Puts the attributes on the root element, then lets one method per group add its children, and
// closes the root last.
void XMLConfigWriter::appendToXMLWriter(CXMLWriter* writer, const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendToXMLWriter");
  if (writer == nullptr || configuration == nullptr) return;

  // These two remarks explain attributes of the root, which have no row of their own to carry a
  // remark, so they go in ahead of the root element.
  writer->addCommentTag("Save comments in configuration: storecomments=\"true\" : true, false");
  writer->addCommentTag(
      "Save password encoded in configuration: passwordencoding=\"none\" : none, base64, appkey");
  // Without an application context the root simply lacks "product" and "version"; the rest is
  // written as usual.
  if (const ApplicationContext* context = configuration->GetAppContext()) {
    writer->addStrProperty("product", context->GetApplicationName());
    writer->addStrProperty("version", context->GetVersion());
  }
  // Local time of this store. Two stores of unchanged settings can therefore still differ in this
  // attribute, which matters when files are compared.
  writer->addStrProperty("timestamp", wxDateTime::Now().Format("%Y.%m.%d %H:%M:%S"));
  writer->addBoolProperty("storecomments", configuration->IsStoreXMLComments());
  // Passwords are always written "appkey"; the root says so, so that the
  // next store after a read keeps that coding.
  writer->addStrProperty("passwordencoding", EncodePasswordEncoding(PasswordEncoding::kAppKey));
  // The properties added above are gathered first and go onto this opening tag, so a new root
  // attribute has to be added before this line.
  writer->addOpenTagVars("configuration");

  // The group methods are called whatever the operation mode is, so settings of modes not in use
  // are handed over as well. Their order here fixes the order of the groups.
  appendCoreToWriter(writer, configuration);
  appendFileStoreToWriter(writer, configuration);
  appendKofaxToWriter(writer, configuration);
  appendKofaxXMLToWriter(writer, configuration);
  appendKodakToWriter(writer, configuration);
  appendNetworkToWriter(writer, configuration);
  appendSOAPToWriter(writer, configuration);
  appendTolProToWriter(writer, configuration);
  appendSmartCardToWriter(writer, configuration);
  appendProxySettingsToWriter(writer, configuration);
  appendPKCS12SettingsToWriter(writer, configuration);

  Close(writer);
}

// Opens "core" around six methods and closes it after them. A new core group belongs between Open
// and Close, or it would land outside the element.
void XMLConfigWriter::appendCoreToWriter(CXMLWriter* writer, const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendCoreToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  Open(writer, "core", "Tollomar core configuration");
  appendCoreSettingsToWriter(writer, configuration);
  appendRemoteConnectorToWriter(writer, configuration);
  appendLoggingToWriter(writer, configuration);
  appendSessionToWriter(writer, configuration);
  appendSignSettingsToWriter(writer, configuration);
  appendCertSettingsToWriter(writer, configuration);
  Close(writer);
}

// Opens no element of its own: its rows become direct children of the "core" element that
// appendCoreToWriter has opened, so it must be called while that element is open.
void XMLConfigWriter::appendCoreSettingsToWriter(CXMLWriter* writer,
                                                 const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendCoreSettingsToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CConfiguration& c = *configuration;
  // In these rows the second argument is the element name, the third the value and the last the
  // remark that goes with it. Choices are stored as words from the Encode methods, not as the
  // model's numbers.
  Text(writer, "operationmode", EncodeOperationMode(c.GetOperationMode()),
       "Operation mode: FILESTORE, KOFAX, SOAP, SMTP, TOLPRO, NETWORK, KODAK, KOFAX_XML");
  Text(writer, "cspmode", EncodeCSPMode(c.GetCSPMode()), "CSP mode: WINDOWS_CERTSTORE, HALVORN_CSP, PKCS#12");
  Text(writer, "digestalgo", EncodeDigestAlgo(c.GetDigestAlgo()),
       "Hashalgorithm: SHA-1, SHA-256, SHA-384, SHA-512, RIPMD-160");
  Text(writer, "language", EncodeLanguage(c.GetLanguage()), "Language: GERMAN, ENGLISH");
  Bool(writer, "minimizetotray", c.IsMinimizeToTray(), "Minimize GUI to try: false, true");
  Bool(writer, "showsplash", c.IsShowSplash(), "Show splashscreen on GUI startup: false, true");
  Bool(writer, "showtoolbar", c.IsShowToolBar(), "Show toolbar in GUI: false, true");
  Bool(writer, "showstatusbar", c.IsShowStatusBar(), "Show statusbar in GUI: false, true");
  Bool(writer, "showlogwindow", c.IsShowLogWindow(), "Show logwindow in GUI: false, true");
  Text(writer, "signcertinfofile", c.GetSignCertInfoFile(),
       "Signature certificate information file location");
}

// Writes "logging" with its children "threshold", "emailsettings" and "logger". Each child is
// closed before the next is opened, which keeps them side by side.
void XMLConfigWriter::appendLoggingToWriter(CXMLWriter* writer, const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendLoggingToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CConfiguration& c = *configuration;
  Open(writer, "logging", "Logging configuration");

  Open(writer, "threshold", "Logging threshold configuration");
  Text(writer, "eventview", EncodeThreshold(c.GetEvtViewThreshold()),
       "Eventview threshold configuration: ALL, INFORMATION, CRITICAL, FAILURE, FATAL");
  Text(writer, "email", EncodeThreshold(c.GetEmailThreshold()),
       "EMail threshold configuration: ALL, INFORMATION, CRITICAL, FAILURE, FATAL");
  // Ends "threshold" only; "logging" stays open for the groups below.
  Close(writer);

  // The model can be handed a null account; then the group is left out.
  if (const CEmailAccountDescriptor* mail = c.GetEmailAccount()) {
    Open(writer, "emailsettings", "EMail configuration");
    Text(writer, "sendername", mail->GetSenderName(), "EMail sender display name");
    Text(writer, "senderaddr", mail->GetSenderMail(), "EMail sender");
    Text(writer, "recipient", mail->GetRecipient(), "EMail recipient");
    Text(writer, "replyto", mail->GetReplyto(), "EMail replyto");
    Text(writer, "server", mail->GetServer(), "EMail server");
    Int(writer, "port", mail->GetPort(), "EMail server port");
    Bool(writer, "authrequired", mail->IsAuthentication(), "EMail server authentication required");
    Text(writer, "user", mail->GetUser(), "EMail server user login");
    // Goes through Password and not Text, because the root announces a coding for passwords and a
    // plain value here would contradict it.
    Password(writer, "passwd", mail->GetPasswd(), "EMail server user password");
    Close(writer);
  }

  Open(writer, "logger", "Logger configuration");
  // Read once, so that the stored type word and the choice of the rows below rest on the same
  // value.
  const int type = c.GetLoggerTypeId();
  Text(writer, "type", EncodeLogger(type), "Logger type: ROLLINGFILE, EMAIL, DATABASE, EVENTLOG");
  // The rows in this block depend on the type: with another logger selected, the file does not
  // carry the log location, the timestamp switch or the cleanup deadline.
  if (type == LoggerType::kRollingFile) {
    Text(writer, "location", c.GetLogLocation(), "Rollingfile location");
    Bool(writer, "withoutts", c.GetCurrentLogFileWithoutTimestamp(),
         "Current rolling filename without timestamp: false, true");
    Int(writer, "cleanupdeadlinedays", c.GetLogFileCleanUpDeadlineDays(),
        "Old rolling logfile cleanup deadline in days: 0 (default no cleanup)");
  }
  const CLogDSN* dsn = c.GetLogDSN();
  // Both conditions are needed: the type alone does not guarantee a descriptor, and a null one
  // would be dereferenced below. If either fails, no database row is written.
  if (type == 3 && dsn != nullptr) {
    Text(writer, "dsn", dsn->GetDSN(), "Database dsn (OCBC datasource)");
    Text(writer, "user", dsn->GetUser(), "Database user login");
    Password(writer, "passwd", dsn->GetPassword(), "Database user password");
  }
  // Closes "logger"; the Close after it ends "logging".
  Close(writer);

  Close(writer);
}

// Writes "session" with two children, "autostart" and "constraint", one closed before the other
// opens.
void XMLConfigWriter::appendSessionToWriter(CXMLWriter* writer, const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendSessionToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CConfiguration& c = *configuration;
  Open(writer, "session", "Signature session configuration");

  Open(writer, "autostart", "Autostart configuration");
  Bool(writer, "active", c.IsAutostart(), "Autostart active: false, true");
  Bool(writer, "hint", c.IsAutostartHint(), "Show autostart certificate information: false, true");
  Text(writer, "certificate", c.GetAutostartCertificate(), "Serialnumber of the autostart certificate");
  // The strategy is stored beside the certificate's serial number, whichever strategy is chosen,
  // so the number is kept even when the strategy is not CERT_SERIALNUMBER.
  Text(writer, "searchstrategy", EncodeAutostartCertSearchStrategy(c.GetAutostartCertificateSearchStrategy()),
       "certificate search strategy: CERT_SERIALNUMBER, VALID_SINGLE_CERT, VALID_SINGLE_AESCERT, "
       "VALID_SINGLE_QESCERT, VALID_FIRST_CERT, VALID_FIRST_AESCERT, VALID_FIRST_QESCERT");
  Close(writer);

  // Opened before the null test, so the element is present but empty when the model has no
  // constraint. The e-mail group differs: it is left out altogether.
  Open(writer, "constraint", "Signature constraint configuration");
  if (const CSignatureSessionConstraint* constraint = c.GetSignatureSessionConstraint()) {
    Text(writer, "mode", EncodeConstraint(constraint->GetMode()),
         "Constraint mode: NONE, DOCUMENT_COUNT, TIMESPAN, ENDDATE, ASK_AT_STARTUP");
    Int(writer, "limit", constraint->GetLimit(), "Constraint limitation: number of documents or days");
  }
  Close(writer);

  Close(writer);
}

// Writes its three switches into "certificateselection", the last group that appendCoreToWriter
// adds to "core".
void XMLConfigWriter::appendCertSettingsToWriter(CXMLWriter* writer,
                                                 const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendCertSettingsToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CConfiguration& c = *configuration;
  Open(writer, "certificateselection", "Filter settings for the certificate selection");
  Bool(writer, "displayqualifiedcertsonly", c.IsDisplayQualifiedCertsOnly(),
       "Show only qualified certificates: false, true");
  Bool(writer, "enabletimestampfunction", c.IsEnableTimestampFunction(),
       "Show timestamp button: false, true");
  Bool(writer, "autoselectsinglecert", c.IsAutoSelectSingleCert(),
       "Automatic selection of the certificate if only one is available: false, true");
  Close(writer);
}

bool XMLConfigWriter::CheckAndCreatePath(wxString directory) {
  LOG4CXX_DEBUG(logger, "entering XMLConfigWriter::CheckPath()");
  // An empty directory also counts as success, which Write relies on for a file directly below
  // "/".
  return ConfigFileStore::CreateDirectory(directory);
}

bool XMLConfigWriter::ExistsDir(wxString directory) const { return wxFileName::DirExists(directory); }

// --- value words -----------------------------------------------------------

namespace {

// The word of `value` in `words` (indexed from `first`), or `fallback`.
template <size_t N>
wxString Word(int value, int first, const char* const (&words)[N], const char* fallback) {
  // The subtraction is done in long so that a negative or too large distance can be tested before
  // it is used as an index. With `first` 1 and three words, value 2 gives index 1, the second
  // word; 0 gives -1 and 4 gives 3, and both yield the fallback.
  const long index = static_cast<long>(value) - first;
  if (index < 0 || index >= static_cast<long>(N)) return fallback;
  return words[index];
}

}  // namespace

// The words must stand in the order of the mode numbers, counted upward from kFilestore without
// gaps. A word inserted in the middle would shift the ones after it and store wrong names for
// existing modes.
wxString XMLConfigWriter::EncodeOperationMode(int mode) const {
  static const char* const kWords[] = {"FILESTORE", "KOFAX",   "SOAP",  "SMTP",
                                       "TOLPRO",    "NETWORK", "KODAK", "KOFAX_XML"};
  return Word(mode, OperationMode::kFilestore, kWords, "UNKNOWN");
}

// kWindowsCertStore plus 2 gives "PKCS#12"; a number outside the three is written as "UNKNOWN",
// not as a usable mode.
wxString XMLConfigWriter::EncodeCSPMode(int mode) const {
  static const char* const kWords[] = {"WINDOWS_CERTSTORE", "HALVORN_CSP", "PKCS#12"};
  return Word(mode, CspMode::kWindowsCertStore, kWords, "UNKNOWN");
}

// Counted from 0, so 4 gives "RIPEMD-160". The fallback is a real algorithm: 5 or -1 is stored as
// "SHA-1" and cannot be told from a chosen SHA-1 later.
wxString XMLConfigWriter::EncodeDigestAlgo(int algo) const {
  static const char* const kWords[] = {"SHA-1", "SHA-256", "SHA-384", "SHA-512", "RIPEMD-160"};
  return Word(algo, 0, kWords, "SHA-1");
}

// kGerman plus 1 is "ENGLISH" and plus 2 is "POLISH"; other numbers are stored as "GERMAN".
wxString XMLConfigWriter::EncodeLanguage(int language) const {
  static const char* const kWords[] = {"GERMAN", "ENGLISH", "POLISH"};
  return Word(language, Language::kGerman, kWords, "GERMAN");
}

// Serves both the event view and the e-mail threshold. 0 gives "ALL" and 4 gives "FATAL"; 5 or -1
// falls back to "ALL", the same word as 0.
wxString XMLConfigWriter::EncodeThreshold(int threshold) const {
  static const char* const kWords[] = {"ALL", "INFORMATION", "CRITICAL", "FAILURE", "FATAL"};
  return Word(threshold, 0, kWords, "ALL");
}

// kRollingFile gives the first word, so "ROLLINGFILE" is written exactly when
// appendLoggingToWriter adds the rolling-file rows.
wxString XMLConfigWriter::EncodeLogger(int type) const {
  static const char* const kWords[] = {"ROLLINGFILE", "EMAIL", "DATABASE", "EVENTLOG"};
  return Word(type, LoggerType::kRollingFile, kWords, "UNKNOWN");
}

// A mode outside the table is stored as "NONE", that is, as no constraint.
wxString XMLConfigWriter::EncodeConstraint(int mode) const {
  static const char* const kWords[] = {"NONE", "DOCUMENT_COUNT", "TIMESPAN", "ENDDATE", "ASK_AT_STARTUP"};
  return Word(mode, CSignatureSessionConstraint::kNone, kWords, "NONE");
}

// The seven words run from kSerialNumber upward: plus 6 is "VALID_FIRST_QESCERT", while plus 7 is
// past the end and gives "CERT_SERIALNUMBER" again.
wxString XMLConfigWriter::EncodeAutostartCertSearchStrategy(int strategy) const {
  static const char* const kWords[] = {"CERT_SERIALNUMBER",    "VALID_SINGLE_CERT", "VALID_SINGLE_AESCERT",
                                       "VALID_SINGLE_QESCERT", "VALID_FIRST_CERT",  "VALID_FIRST_AESCERT",
                                       "VALID_FIRST_QESCERT"};
  return Word(strategy, CertSearchStrategy::kSerialNumber, kWords, "CERT_SERIALNUMBER");
}

// The word comes from CXMLPasswordCoder and not from a table here, so the names of the codings are
// kept in one place.
wxString XMLConfigWriter::EncodePasswordEncoding(int encoding) const {
  return ostrelapi::core::CXMLPasswordCoder::encodePasswordEncoding(encoding);
}

// Any number but the one after kMetaFileCsv, which gives "XML", ends up as "CSV".
wxString XMLConfigWriter::EncodeMetaFileFormat(int format) const {
  static const char* const kWords[] = {"CSV", "XML"};
  return Word(format, CFilestoreProperties::kMetaFileCsv, kWords, "CSV");
}

// The fallback is the second word, not the first: a number that is neither of the two is stored as
// "DISABLED", so an unknown mode does not turn into "OPEN".
wxString XMLConfigWriter::EncodeOpenmode(int mode) const {
  static const char* const kWords[] = {"OPEN", "DISABLED"};
  return Word(mode, CDocTypeDscr::kOpen, kWords, "DISABLED");
}

// Has two words only; 2 is outside the table here and gives "REJECT_BATCH".
wxString XMLConfigWriter::EncodeKofaxErrorStrategy(int strategy) const {
  static const char* const kWords[] = {"REJECT_BATCH", "REJECT_DOCUMENT"};
  return Word(strategy, 0, kWords, "REJECT_BATCH");
}

// Shares its first two words with the Kofax table but knows a third, so 2 means
// "ABORT_SIGNATURE_SESSION" here. The two methods are not interchangeable.
wxString XMLConfigWriter::EncodeKodakErrorStrategy(int strategy) const {
  static const char* const kWords[] = {"REJECT_BATCH", "REJECT_DOCUMENT", "ABORT_SIGNATURE_SESSION"};
  return Word(strategy, 0, kWords, "REJECT_BATCH");
}

wxString XMLConfigWriter::EncodeSigmode(int mode) const {
  namespace M = SignatureMode;
  // Matches named constants instead of indexing a table, so the modes may have any numbers, with
  // gaps or in another order. The price is that each new mode needs its own case; without one it
  // is stored as "UNKNOWN".
  switch (mode) {
    case M::kIgnored:
      return "IGNORED";
    case M::kSmimeDetached:
      return "SMIME_DETACHED";
    case M::kSmimeEmbedded:
      return "SMIME_EMBEDDED";
    case M::kPdfSig:
      return "PDF_SIG";
    case M::kPdfTimestampSig:
      return "PDF_TIMESTAMP_SIG";
    case M::kPdfVisibleSig:
      return "PDF_VISIBLE_SIG";
    case M::kPdfVisibleTimestampSig:
      return "PDF_VISIBLE_TIMESTAMP_SIG";
    case M::kXmlDetached:
      return "XML_DETACHED";
    case M::kXmlEnveloped:
      return "XML_ENVELOPED";
    case M::kXmlEnveloping:
      return "XML_ENVELOPING";
    case M::kConvertImage:
      return "CONVERT_IMAGE";
    case M::kConvertXml:
      return "CONVERT_XML";
    case M::kSmimeTimestamp:
      return "SMIME_TIMESTAMP";
    case M::kMove:
      return "MOVE";
    case M::kCopy:
      return "COPY";
    case M::kTiffEmbedded:
      return "TIFF_EMBEDDED";
    case M::kTiffEmbeddedTimestamp:
      return "TIFF_EMBEDDED_TIMESTAMP";
    case M::kDigestPkcs1:
      return "DIGEST_PKCS1";
    case M::kBinaryMode:
      return "BINARY_MODE";
    default:
      return "UNKNOWN";
  }
}

// Counted from kCaDssNone: plus 1 is "ALWAYS", plus 3 is "QES", and a number outside the four is
// stored as "NONE".
wxString XMLConfigWriter::EncodeAddCACertDSSInfosType(int type) const {
  static const char* const kWords[] = {"NONE", "ALWAYS", "AES", "QES"};
  return Word(type, CPDFSignatureAttributes::kCaDssNone, kWords, "NONE");
}

// 0 gives "REL_BOTTOM_LEFT", the one relative anchor, and 4 gives "ABS_TOP_RIGHT"; 5 gives
// "UNKNOWN", so no corner is assumed for a bad value.
wxString XMLConfigWriter::EncodeSignatureAnchor(int anchor) const {
  static const char* const kWords[] = {"REL_BOTTOM_LEFT", "ABS_BOTTOM_LEFT", "ABS_TOP_LEFT",
                                       "ABS_BOTTOM_RIGHT", "ABS_TOP_RIGHT"};
  return Word(anchor, 0, kWords, "UNKNOWN");
}

// 2 gives "N_PAGE", which tells only the kind of position; the page number itself is not part of
// this word.
wxString XMLConfigWriter::EncodeSignaturePagePosition(int position) const {
  static const char* const kWords[] = {"FIRST_PAGE", "LAST_PAGE", "N_PAGE"};
  return Word(position, 0, kWords, "UNKNOWN");
}

// Lower case, as in the "false, true" of the remarks.
wxString XMLConfigWriter::EncodeBoolean(bool value) const { return value ? "true" : "false"; }

}  // namespace Configuration
}  // namespace Tollomar
