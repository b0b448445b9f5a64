// The value forms of the main configuration file: integers, bools, the word
// tables of the enumerations and stored passwords.
#include "config/entities/CRemoteSignDescriptor.h"
#include "config/entities/CspMode.h"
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

struct Word {
  const char* word;
  int number;
};

// The number of the word that equals the whole text ignoring case, else the
// fallback. Blanks are not removed: " SHA-256" is no word.
template <std::size_t N>
int Lookup(const wxString& text, const Word (&table)[N], int fallback) {
  for (const Word& entry : table)
    if (text.CmpNoCase(entry.word) == 0) return entry.number;
  return fallback;
}

const Word kOperationModes[] = {
    {"FILESTORE", OperationMode::kFilestore}, {"KOFAX", OperationMode::kKofax},
    {"SOAP", OperationMode::kSoap},           {"SMTP", OperationMode::kSmtp},
    {"TOLPRO", OperationMode::kTolPro},       {"NETWORK", OperationMode::kNetwork},
    {"KODAK", OperationMode::kKodak},         {"KOFAX_XML", OperationMode::kKofaxXml}};

}  // namespace

void CConfigurationParser::Notice(CConfiguration::ReadingNotice::Kind kind, const wxString& text,
                                  const wxString& used) {
  if (m_target == nullptr) return;
  const wxString element = m_leaf != nullptr ? wxString(m_leaf->name) : wxString();
  m_target->AddReadingNotice({kind, element, text.Left(64), used});
}

int CConfigurationParser::ReadIntegerLeaf(wxString text) {
  bool plain = false;
  const int value = ParseDecimalInt(text, &plain);
  if (!plain) Notice(CConfiguration::ReadingNotice::NUMBER_WITH_TEXT, text, wxString::Format("%d", value));
  return value;
}

int CConfigurationParser::ReadOperationModeLeaf(wxString text) {
  const int mode = DecodeOperationMode(text);
  if (mode == CConfiguration::kOperationModeUnknown) {
    wxString known;
    for (const Word& entry : kOperationModes) known += (known.empty() ? "" : ", ") + wxString(entry.word);
    Notice(CConfiguration::ReadingNotice::UNKNOWN_OPERATION_MODE, text, known);
  }
  return mode;
}

bool CConfigurationParser::ReadSwitchLeaf(wxString text) {
  static const Word kWords[] = {{"true", 1},  {"yes", 1}, {"on", 1},  {"1", 1},
                                {"false", 0}, {"no", 0},  {"off", 0}, {"0", 0}};
  wxString word = text;
  word.Trim(true).Trim(false);
  const int value = Lookup(word, kWords, -1);
  if (value < 0) Notice(CConfiguration::ReadingNotice::SWITCH_NOT_READ, text, "false");
  return value == 1;
}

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
  return Lookup(text, kWords, CspMode::kSmartcard);
}

int CConfigurationParser::DecodeDigestAlgo(wxString text) const {
  static const Word kWords[] = {
      {"SHA-1", 0}, {"SHA-256", 1}, {"SHA-384", 2}, {"SHA-512", 3}, {"RIPEMD-160", 4}};
  return Lookup(text, kWords, 0);
}

int CConfigurationParser::DecodeLanguage(wxString text) const {
  static const Word kWords[] = {{"GERMAN", 0}, {"ENGLISH", 1}, {"POLISH", 2}};
  return Lookup(text, kWords, 0);
}

int CConfigurationParser::DecodeThreshold(wxString text) const {
  static const Word kWords[] = {
      {"ALL", 0}, {"INFORMATION", 1}, {"CRITICAL", 2}, {"FAILURE", 3}, {"FATAL", 4}};
  return Lookup(text, kWords, 0);
}

int CConfigurationParser::DecodeLogtype(wxString text) const {
  static const Word kWords[] = {{"ROLLINGFILE", 1}, {"EMAIL", 2}, {"DATABASE", 3}, {"EVENTLOG", 4}};
  return Lookup(text, kWords, 1);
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
  static const Word kWords[] = {
      {"NONE", 1}, {"DOCUMENT_COUNT", 2}, {"TIMESPAN", 3}, {"ENDDATE", 4}, {"ASK_AT_STARTUP", 5}};
  return Lookup(text, kWords, 1);
}

int CConfigurationParser::DecodeCACertDSSInfosType(wxString text) const {
  // "NONE", the word written for 0, reads as 0 through the fallback.
  static const Word kWords[] = {{"ALWAYS", 1}, {"AES", 2}, {"QES", 3}};
  return Lookup(text, kWords, 0);
}

int CConfigurationParser::DecodeAutostartCertSearchStrategy(wxString text) const {
  static const Word kWords[] = {{"CERT_SERIALNUMBER", 0},    {"VALID_SINGLE_CERT", 1},
                                {"VALID_SINGLE_AESCERT", 2}, {"VALID_SINGLE_QESCERT", 3},
                                {"VALID_FIRST_CERT", 4},     {"VALID_FIRST_AESCERT", 5},
                                {"VALID_FIRST_QESCERT", 6}};
  return Lookup(text, kWords, 0);
}

int CConfigurationParser::DecodeRemoteSignConnType(wxString text) const {
  // The words are the model's own, so that reading matches what is written.
  for (int type = CRemoteSignDescriptor::kConnectorSignMe; type <= CRemoteSignDescriptor::kConnectorFpSign;
       ++type)
    if (text.CmpNoCase(CRemoteSignDescriptor::EncodeConnectorType(type)) == 0) return type;
  return CRemoteSignDescriptor::kConnectorSignMe;
}

int CConfigurationParser::DecodeRemoteSignSignType(wxString text) const {
  for (int type = CRemoteSignDescriptor::kSignatureCertSelected;
       type <= CRemoteSignDescriptor::kSignatureQualified; ++type)
    if (text.CmpNoCase(CRemoteSignDescriptor::EncodeSignatureType(type)) == 0) return type;
  return CRemoteSignDescriptor::kSignatureCertSelected;
}

int CConfigurationParser::DecodeOpenMode(wxString text) const {
  static const Word kWords[] = {{"OPEN", 1}, {"DISABLED", 2}};
  return Lookup(text, kWords, 2);
}

int CConfigurationParser::DecodeMetaFileFormat(wxString text) const {
  static const Word kWords[] = {{"CSV", 0}, {"XML", 1}, {"0", 0}, {"1", 1}};
  return Lookup(text, kWords, 0);
}

int CConfigurationParser::DecodeKofaxXmlErrorMode(wxString text) const {
  // "REJECT_BATCH", "REJECT_INDEX" and anything else reject the batch.
  static const Word kWords[] = {{"REJECT_DOCUMENT", 1}};
  return Lookup(text, kWords, 0);
}

int CConfigurationParser::DecodePasswordEncoding(wxString text) const {
  return ostrelapi::core::CXMLPasswordCoder::decodePasswordEncoding(text);
}

wxString CConfigurationParser::DecodePassword(wxString text, wxString type, wxString* problem) const {
  // A coder of its own per password, with the configured key file.
  ostrelapi::core::CXMLPasswordCoder coder{wxString()};
  const int coding = ostrelapi::core::CXMLPasswordCoder::decodePasswordEncoding(type);
  const wxString clear = coder.DecodePassword(text, coding);
  if (problem != nullptr) *problem = coder.GetDecodeProblem();
  return clear;
}

}  // namespace Configuration
}  // namespace Tollomar
