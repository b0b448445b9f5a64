// Reads the main configuration file (root "configuration") into a
// CConfiguration.
//
// The file is walked by IXmlBaseParser; every element name runs through one
// fixed chain of tests (ConfigurationParserChain.cpp). A test compares the
// name ignoring case and, unless it matches the name alone, one of three
// state values (section, subsection, group). A hit changes a state, selects
// the setter that receives the element's text (the leaf), or creates a fresh
// model object that later text fills and that is handed to the
// configuration when its element ends. Element positions are never checked,
// so an element is read wherever the state it needs holds. Comments, CDATA
// sections and text nodes that the walk visits as nodes of their own are
// skipped: a leaf's value is the text of its element.
//
// Ownership: objects not yet handed over belong to the parser and are
// deleted by it; handed-over objects belong to the configuration. The
// configuration is borrowed for one Deserialize call.
//
// Not for use by more than one thread at a time.
#ifndef TOL_CONFIG_READER_CONFIGURATIONPARSER_H
#define TOL_CONFIG_READER_CONFIGURATIONPARSER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <cstddef>

#include "config/entities/CConfiguration.h"
#include "config/reader/IConfigReader.h"
#include "util/IXmlBaseParser.h"

class CCSPModuleDescriptor;
class CDocTypeDscr;
class CEmailAccountDescriptor;
class CFilestoreProperties;
class CKodakEngineDescriptor;
class CKofaxEngineDescriptor;
class CKofaxXmlEngineDescriptor;
class CLogDSN;
class CPDFSignatureAttributes;
class CPKCS12ModuleDescriptor;
class CRemoteConnDescriptor;
class CRemoteSignDescriptor;
class CSOAPNodeDescriptor;
class CSignatureModeDescriptor;
class CSignatureSessionConstraint;
class CTolProNodeDescriptor;
class NetworkConnectorEngineProperties;

namespace ostrelapi {
namespace core {
class CProxySettings;
}
}  // namespace ostrelapi

namespace Tollomar {
namespace Configuration {

class CSignaturePosition;
class RemoteConnUser;

class CConfigurationParser : public IConfigReader, public IXmlBaseParser {
 public:
  CConfigurationParser();
  ~CConfigurationParser() override;
  CConfigurationParser(const CConfigurationParser&) = delete;
  CConfigurationParser& operator=(const CConfigurationParser&) = delete;

  void Initialize(wxString path) override;
  // Reads the open file `fd` (-1: none) into `configuration`. `message`
  // becomes "File does not exist" (nothing read), why the file was not
  // loaded (loadProblem(): it cannot be read, is too large or nests too
  // deep), "XML parse error" (not well-formed, or the root is not
  // "configuration"; what was handed over before a failure stays) or
  // "Initialization OK".
  // REQUIRES: configuration != null (null gives false).
  bool Deserialize(CConfiguration* configuration, int fd, wxString& message) override;

  // Callbacks of the walk.
  void startDocument() override;
  void startElement(wxString name, wxXmlNode* node) override;
  void endElement(wxString name) override;
  void characters(wxString text) override;
  wxString getRootName() override;
  wxString getEncoding() override;

  // Value forms. None fails: text that does not decode gives the fallback
  // of its form. Enumerations compare the whole text ignoring case.
  wxString DecodeText(wxString text) const { return text; }
  // True only for "true" in any letter case.
  bool DecodeBool(wxString text) const;
  // CConfiguration::kOperationModeUnknown for a word it does not know.
  int DecodeOperationMode(wxString text) const;
  int DecodeCSPMode(wxString text) const;                      // fallback 1
  int DecodeDigestAlgo(wxString text) const;                   // fallback 0
  int DecodeLanguage(wxString text) const;                     // fallback 0
  int DecodeThreshold(wxString text) const;                    // fallback 0
  int DecodeLogtype(wxString text) const;                      // fallback 1
  int DecodeSignatureMode(wxString text) const;                // fallback 0
  int DecodeAnchor(wxString text) const;                       // fallback 4
  int DecodePagePos(wxString text) const;                      // fallback 0
  int DecodeConstraint(wxString text) const;                   // fallback 1
  int DecodeCACertDSSInfosType(wxString text) const;           // fallback 0
  int DecodeAutostartCertSearchStrategy(wxString text) const;  // fallback 0
  int DecodeRemoteSignConnType(wxString text) const;           // fallback 0
  int DecodeRemoteSignSignType(wxString text) const;           // fallback 0
  int DecodeOpenMode(wxString text) const;                     // fallback 2
  int DecodeMetaFileFormat(wxString text) const;               // fallback 0
  int DecodeKofaxXmlErrorMode(wxString text) const;            // 1 for REJECT_DOCUMENT, else 0
  // The password coder's number of a coding word; -1 for an unknown word.
  int DecodePasswordEncoding(wxString text) const;
  // The clear password of a stored text coded as `type` says. A text that
  // does not decode (wrong key, damaged value, unknown coding) gives the
  // empty text; the coder logs a WARN that never holds the text.
  // With `problem`, why it did not decode (empty when it did).
  wxString DecodePassword(wxString text, wxString type, wxString* problem = nullptr) const;

  // The forms of the leaves that note in the configuration being read what
  // they could not take as written (CConfiguration::ReadingNotice).
  int ReadIntegerLeaf(wxString text);
  int ReadOperationModeLeaf(wxString text);
  // A switch as an operator writes one: blanks around it ignored, "true",
  // "yes", "on", "1" on and "false", "no", "off", "0" off in any letter
  // case; anything else is off, noted.
  bool ReadSwitchLeaf(wxString text);

  // One test of the start chain; defined for the parser's own files only.
  struct StartRule;

 private:
  // The values of the three state variables (one numbering; 0 is none).
  enum State : int {
    kNone = 0,
    // sections
    kCore,
    kFilestore,
    kSoap,
    kTolPro,
    kKofax,
    kKofaxXml,
    kKodak,
    kNetwork,
    kSmartcard,
    kProxy,
    kPkcs12,
    // subsections
    kCoreRemoteConn,
    kCoreCertSelection,
    kCoreLogging,
    kCoreSession,
    kCoreSignature,
    kFsFolders,
    kFsExtensions,
    kFsBehaviour,
    kFsReview,
    kFsMetafiles,
    kSoapQueueDb,
    kTolProQueueDb,
    kScReader,
    kKofaxIndex,
    kKofaxDocuments,
    kKofaxBehaviour,
    kKofaxReview,
    kKxIndex,
    kKxDocuments,
    kKxBehaviour,
    kKxReview,
    kKodakIndex,
    kKodakDocuments,
    kKodakBehaviour,
    kKodakReview,
    // groups
    kThreshold,
    kUserAccount,
    kEmailSettings,
    kLogger,
    kAutostart,
    kConstraint,
    kMapping,
    kPdfSignature,
    kRemoteSignature,
    kFsDoctypes,
    kKofaxDoctypes,
    kKxDoctypes,
    kKodakDoctypes,
  };

  static log4cxx::LoggerPtr logger;

  // The start chain in test order.
  static const StartRule* StartChain(std::size_t* count);
  // Its row forms shared by several sections (ConfigurationParserChain.cpp).
  struct ChainRows;
  void ApplyStart(const StartRule& rule, wxXmlNode* node);
  void ReadRootAttributes(wxXmlNode* node);
  // The password form of a leaf: decoded with the element's "type".
  wxString DecodeLeafPassword(wxString text) const;
  // The PKCS#12 password leaf: the password and, when it does not decode,
  // why.
  static void SetPkcs12Password(CConfigurationParser& parser, const wxString& text);
  bool EndFirstHits(const wxString& name);
  void EndOtherHits(const wxString& name);
  void DeleteOpenObjects();
  void Notice(CConfiguration::ReadingNotice::Kind kind, const wxString& text, const wxString& used);

  int m_section = 0;
  int m_subsection = 0;
  int m_group = 0;
  const StartRule* m_leaf = nullptr;
  wxString m_typeText;
  bool m_textNode = false;  // the node started last is no element
  wxString m_path;
  CConfiguration* m_target = nullptr;

  // Open objects: created by the parser, not yet handed over.
  CEmailAccountDescriptor* m_emailAccount = nullptr;
  CLogDSN* m_logDSN = nullptr;
  CSignatureSessionConstraint* m_constraint = nullptr;
  CSignatureModeDescriptor* m_signatureModes = nullptr;
  CPDFSignatureAttributes* m_pdfAttributes = nullptr;
  CSignaturePosition* m_position = nullptr;
  CFilestoreProperties* m_filestore = nullptr;
  CDocTypeDscr* m_docType = nullptr;
  CTolProNodeDescriptor* m_tolPro = nullptr;
  CSOAPNodeDescriptor* m_soap = nullptr;
  CCSPModuleDescriptor* m_cspModule = nullptr;
  CKofaxEngineDescriptor* m_kofax = nullptr;
  CKofaxXmlEngineDescriptor* m_kofaxXml = nullptr;
  NetworkConnectorEngineProperties* m_network = nullptr;
  CRemoteConnDescriptor* m_remoteConn = nullptr;
  RemoteConnUser* m_user = nullptr;
  CKodakEngineDescriptor* m_kodak = nullptr;
  CRemoteSignDescriptor* m_remoteSign = nullptr;
  ostrelapi::core::CProxySettings* m_proxy = nullptr;
  CPKCS12ModuleDescriptor* m_pkcs12 = nullptr;

  bool m_success = false;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
