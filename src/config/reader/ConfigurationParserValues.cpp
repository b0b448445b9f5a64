// The value forms of the main configuration file: integers, bools, the word
// tables of the enumerations and stored passwords.
#include "config/entities/CDocTypeDscr.h"
#include "config/entities/CFilestoreProperties.h"
#include "config/entities/CPDFSignatureAttributes.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "config/entities/CSignatureSessionConstraint.h"
#include "config/entities/CertSearchStrategy.h"
#include "config/entities/CspMode.h"
#include "config/entities/Language.h"
#include "config/entities/LoggerType.h"
#include "config/entities/OperationMode.h"
#include "config/entities/SignatureMode.h"
#include "config/reader/ConfigurationParser.h"
#include "config/reader/ConfigurationParserChain.h"
#include "config/reader/DecimalText.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

namespace {

// One row of a word table: the spelling accepted in the file and the number it stands for. Several
// rows may share a number, which is how synonyms are made.
struct Word {
  const char* word;
  int number;
};

// The number of the word that equals the whole text ignoring case, else the
// fallback. Blanks are not removed: " SHA-256" is no word.
template <std::size_t N>
int Lookup(const wxString& text, const Word (&table)[N], int fallback) {
  // Each row is compared with the whole text, so row order does not matter while the words differ,
  // even where one word begins another. N comes from the array itself; adding a row needs no count
  // to be changed.
  for (const Word& entry : table)
    if (text.CmpNoCase(entry.word) == 0) return entry.number;
  // A miss is silent here. A caller that must tell a miss from a hit has to pass a fallback that
  // no row holds, as ReadSwitchLeaf does with -1.
  return fallback;
}

// Kept outside the decoder because two methods use it: DecodeOperationMode looks words up, and
// ReadOperationModeLeaf lists them in its notice. A new row is thus both accepted and listed.
const Word kOperationModes[] = {
    {"FILESTORE", OperationMode::kFilestore}, {"KOFAX", OperationMode::kKofax},
    {"SOAP", OperationMode::kSoap},           {"SMTP", OperationMode::kSmtp},
    {"TOLPRO", OperationMode::kTolPro},       {"NETWORK", OperationMode::kNetwork},
    {"KODAK", OperationMode::kKodak},         {"KOFAX_XML", OperationMode::kKofaxXml}};

}  // namespace

// Records on the target configuration that a leaf's text was not taken as it stands. It changes no
// value; the callers go on with the one they have.
void CConfigurationParser::Notice(CConfiguration::ReadingNotice::Kind kind, const wxString& text,
                                  const wxString& used) {
  // With no target there is nowhere to keep the notice, so it is dropped and reading goes on.
  if (m_target == nullptr) return;
  // Outside a leaf the element name stays empty.
  const wxString element = m_leaf != nullptr ? wxString(m_leaf->name) : wxString();
  // Only the first 64 characters of the text are kept, so a very long value cannot swell the
  // notice; the used value is stored uncut.
  m_target->AddReadingNotice({kind, element, text.Left(64), used});
}

// Returns what ParseDecimalInt made of the text even when the text was not a plain number; the
// notice then tells which number is in use.
int CConfigurationParser::ReadIntegerLeaf(wxString text) {
  bool plain = false;
  const int value = ParseDecimalInt(text, &plain);
  if (!plain) Notice(CConfiguration::ReadingNotice::NUMBER_WITH_TEXT, text, wxString::Format("%d", value));
  return value;
}

// Adds the reporting that the const DecodeOperationMode cannot do. The unknown mode is still
// returned, so the caller has to cope with it.
int CConfigurationParser::ReadOperationModeLeaf(wxString text) {
  const int mode = DecodeOperationMode(text);
  if (mode == CConfiguration::kOperationModeUnknown) {
    wxString known;
    // The separator is empty for the first word only, giving "FILESTORE, KOFAX, SOAP" and so on.
    // The wxString on the right makes the plus a string concatenation.
    for (const Word& entry : kOperationModes) known += (known.empty() ? "" : ", ") + wxString(entry.word);
    // Here the last argument carries the list of accepted words, not a value that was used
    // instead.
    Notice(CConfiguration::ReadingNotice::UNKNOWN_OPERATION_MODE, text, known);
  }
  return mode;
}

// More lenient than DecodeBool: it takes eight words, ignores blanks around them and reports what
// it cannot read.
bool CConfigurationParser::ReadSwitchLeaf(wxString text) {
  static const Word kWords[] = {{"true", 1},  {"yes", 1}, {"on", 1},  {"1", 1},
                                {"false", 0}, {"no", 0},  {"off", 0}, {"0", 0}};
  // Trimming works on a copy so that the notice can show the text as it was read, blanks included.
  wxString word = text;
  word.Trim(true).Trim(false);
  // The -1 marks a miss, since 0 already means a valid "off". " Yes " is trimmed, finds 1 and
  // gives true; "2" or an empty text finds -1, leaves a notice and gives false.
  const int value = Lookup(word, kWords, -1);
  if (value < 0) Notice(CConfiguration::ReadingNotice::SWITCH_NOT_READ, text, "false");
  return value == 1;
}

// Only "true", in any case, gives true. "yes", "1" and " true" with a blank all give false,
// without a notice.
bool CConfigurationParser::DecodeBool(wxString text) const {
  LOG4CXX_DEBUG(logger, "entering CConfigurationParser::DecodeBool( val = " << ToLog(text) << " )");
  return text.CmpNoCase("true") == 0;
}

int CConfigurationParser::DecodeOperationMode(wxString text) const {
  return Lookup(text, kOperationModes, CConfiguration::kOperationModeUnknown);
}

int CConfigurationParser::DecodeCSPMode(wxString text) const {
  static const Word kWords[] = {{"WINDOWS_CERTSTORE", CspMode::kWindowsCertStore},
                                {"HALVORN_CSP", CspMode::kSmartcard},
                                {"PKCS#12", CspMode::kPkcs12}};
  // An unlisted word gives the same mode as "HALVORN_CSP"; "PKCS12" without the # is such a word.
  return Lookup(text, kWords, CspMode::kSmartcard);
}

int CConfigurationParser::DecodeDigestAlgo(wxString text) const {
  static const Word kWords[] = {
      {"SHA-1", 0}, {"SHA-256", 1}, {"SHA-384", 2}, {"SHA-512", 3}, {"RIPEMD-160", 4}};
  return Lookup(text, kWords, 0);
}

int CConfigurationParser::DecodeLanguage(wxString text) const {
  static const Word kWords[] = {
      {"GERMAN", Language::kGerman}, {"ENGLISH", Language::kEnglish}, {"POLISH", Language::kPolish}};
  return Lookup(text, kWords, Language::kGerman);
}

int CConfigurationParser::DecodeThreshold(wxString text) const {
  static const Word kWords[] = {
      {"ALL", 0}, {"INFORMATION", 1}, {"CRITICAL", 2}, {"FAILURE", 3}, {"FATAL", 4}};
  return Lookup(text, kWords, 0);
}

int CConfigurationParser::DecodeLogtype(wxString text) const {
  static const Word kWords[] = {{"ROLLINGFILE", LoggerType::kRollingFile},
                                {"EMAIL", LoggerType::kEmail},
                                {"DATABASE", LoggerType::kDatabase},
                                {"EVENTLOG", LoggerType::kEventLog}};
  return Lookup(text, kWords, LoggerType::kRollingFile);
}

int CConfigurationParser::DecodeSignatureMode(wxString text) const {
  namespace M = SignatureMode;
  static const Word kWords[] = {{"IGNORED", M::kIgnored},
                                {"SMIME_DETACHED", M::kSmimeDetached},
                                {"SMIME_EMBEDDED", M::kSmimeEmbedded},
                                {"PDF_SIG", M::kPdfSig},
                                {"PDF_TIMESTAMP_SIG", M::kPdfTimestampSig},
                                {"PDF_VISIBLE_SIG", M::kPdfVisibleSig},
                                {"PDF_VISIBLE_TIMESTAMP_SIG", M::kPdfVisibleTimestampSig},
                                {"XML_DETACHED", M::kXmlDetached},
                                {"XML_ENVELOPED", M::kXmlEnveloped},
                                {"XML_ENVELOPING", M::kXmlEnveloping},
                                {"CONVERT_IMAGE", M::kConvertImage},
                                {"CONVERT_XML", M::kConvertXml},
                                {"SMIME_TIMESTAMP", M::kSmimeTimestamp},
                                {"MOVE", M::kMove},
                                {"COPY", M::kCopy},
                                {"TIFF_EMBEDDED", M::kTiffEmbedded},
                                {"TIFF_EMBEDDED_TIMESTAMP", M::kTiffEmbeddedTimestamp},
                                {"DIGEST_PKCS1", M::kDigestPkcs1},
                                {"BINARY_MODE", M::kBinaryMode}};
  return Lookup(text, kWords, M::kIgnored);
}

// The fallback is 4, the number of "ABS_TOP_RIGHT", and not that of the first row as in most of
// these decoders.
int CConfigurationParser::DecodeAnchor(wxString text) const {
  static const Word kWords[] = {{"REL_BOTTOM_LEFT", 0},
                                {"ABS_BOTTOM_LEFT", 1},
                                {"ABS_TOP_LEFT", 2},
                                {"ABS_BOTTOM_RIGHT", 3},
                                {"ABS_TOP_RIGHT", 4}};
  return Lookup(text, kWords, 4);
}

int CConfigurationParser::DecodePagePos(wxString text) const {
  static const Word kWords[] = {{"FIRST_PAGE", 0}, {"LAST_PAGE", 1}, {"N_PAGE", 2}};
  return Lookup(text, kWords, 0);
}

int CConfigurationParser::DecodeConstraint(wxString text) const {
  using C = CSignatureSessionConstraint;
  static const Word kWords[] = {{"NONE", C::kNone},
                                {"DOCUMENT_COUNT", C::kDocumentCount},
                                {"TIMESPAN", C::kTimespan},
                                {"ENDDATE", C::kEndDate},
                                {"ASK_AT_STARTUP", C::kAskAtStartup}};
  return Lookup(text, kWords, C::kNone);
}

int CConfigurationParser::DecodeCACertDSSInfosType(wxString text) const {
  // "NONE", the word written for kCaDssNone, reads as it through the fallback.
  using A = CPDFSignatureAttributes;
  static const Word kWords[] = {{"ALWAYS", A::kCaDssAlways}, {"AES", A::kCaDssAes}, {"QES", A::kCaDssQes}};
  return Lookup(text, kWords, A::kCaDssNone);
}

int CConfigurationParser::DecodeAutostartCertSearchStrategy(wxString text) const {
  namespace S = CertSearchStrategy;
  static const Word kWords[] = {
      {"CERT_SERIALNUMBER", S::kSerialNumber},      {"VALID_SINGLE_CERT", S::kValidSingle},
      {"VALID_SINGLE_AESCERT", S::kValidSingleAes}, {"VALID_SINGLE_QESCERT", S::kValidSingleQes},
      {"VALID_FIRST_CERT", S::kValidFirst},         {"VALID_FIRST_AESCERT", S::kValidFirstAes},
      {"VALID_FIRST_QESCERT", S::kValidFirstQes}};
  return Lookup(text, kWords, S::kSerialNumber);
}

// Tries each connector number in turn and compares the text with the word the model gives it. The
// two constants bound the search, so a type numbered outside them would not be found and would
// read as kConnectorSignMe.
int CConfigurationParser::DecodeRemoteSignConnType(wxString text) const {
  // The words are the model's own, so that reading matches what is written.
  for (int type = CRemoteSignDescriptor::kConnectorSignMe; type <= CRemoteSignDescriptor::kConnectorFpSign;
       ++type)
    if (text.CmpNoCase(CRemoteSignDescriptor::EncodeConnectorType(type)) == 0) return type;
  return CRemoteSignDescriptor::kConnectorSignMe;
}

int CConfigurationParser::DecodeRemoteSignSignType(wxString text) const {
  // The same search over the signature types; a type added beyond kSignatureQualified needs this
  // bound moved.
  for (int type = CRemoteSignDescriptor::kSignatureCertSelected;
       type <= CRemoteSignDescriptor::kSignatureQualified; ++type)
    if (text.CmpNoCase(CRemoteSignDescriptor::EncodeSignatureType(type)) == 0) return type;
  return CRemoteSignDescriptor::kSignatureCertSelected;
}

int CConfigurationParser::DecodeOpenMode(wxString text) const {
  // The "DISABLED" row gives what the fallback gives anyway; only "OPEN" changes the result.
  static const Word kWords[] = {{"OPEN", CDocTypeDscr::kOpen}, {"DISABLED", CDocTypeDscr::kDisabled}};
  return Lookup(text, kWords, CDocTypeDscr::kDisabled);
}

int CConfigurationParser::DecodeMetaFileFormat(wxString text) const {
  using F = CFilestoreProperties;
  // Digits are accepted beside the words, so "1" and "XML" both give kMetaFileXml, while "2" falls
  // back to CSV.
  static const Word kWords[] = {
      {"CSV", F::kMetaFileCsv}, {"XML", F::kMetaFileXml}, {"0", F::kMetaFileCsv}, {"1", F::kMetaFileXml}};
  return Lookup(text, kWords, F::kMetaFileCsv);
}

int CConfigurationParser::DecodeKofaxXmlErrorMode(wxString text) const {
  // "REJECT_BATCH", "REJECT_INDEX" and anything else reject the batch.
  static const Word kWords[] = {{"REJECT_DOCUMENT", 1}};
  return Lookup(text, kWords, 0);
}

int CConfigurationParser::DecodePasswordEncoding(wxString text) const {
  return ostrelapi::core::CXMLPasswordCoder::decodePasswordEncoding(text);
}

// Turns a stored password into clear text, with type naming its encoding. The caller may pass null
// for problem if it does not want the coder's report.
wxString CConfigurationParser::DecodePassword(wxString text, wxString type, wxString* problem) const {
  // A coder of its own per password, with the configured key file.
  ostrelapi::core::CXMLPasswordCoder coder{wxString()};
  const int coding = ostrelapi::core::CXMLPasswordCoder::decodePasswordEncoding(type);
  const wxString clear = coder.DecodePassword(text, coding);
  // Must follow the decoding, which is what the report is about. The caller's string is
  // overwritten on each call, and the decoded text is returned whatever the report says.
  if (problem != nullptr) *problem = coder.GetDecodeProblem();
  return clear;
}

}  // namespace Configuration
}  // namespace Tollomar
