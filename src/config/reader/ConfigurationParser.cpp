/*
 * Turns the elements of a configuration file into model objects of a borrowed CConfiguration.
 * Deserialize resets the states and starts the walk, whose callbacks do the work: startElement
 * scans the start chain and sets states, opens objects or picks the leaf, characters passes the
 * text to that leaf, and endElement hands finished objects over. The callbacks share the three
 * state values, the leaf, the type attribute of the current element and the open objects. The data
 * comes from the descriptor given to Deserialize, which merely logs the path set by Initialize.
 */
#include "config/reader/ConfigurationParser.h"

#include <wx/xml/xml.h>

#include "config/entities/CConfiguration.h"
#include "config/reader/ConfigurationParserChain.h"
#include "ostrelapi/core/CProxySettings.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

namespace {

bool Is(const wxString& name, const char* word) { return name.CmpNoCase(word) == 0; }

template <typename T>
void Drop(T*& object) {
  delete object;
  object = nullptr;
}

// Gives an open object to the configuration. Nothing happens when no object
// is open: an end can hit again after its object was handed over (the
// subsection state outlives its element), and a null would replace the
// configuration's object with nothing.
template <typename T>
void HandOver(CConfiguration* target, T*& object, void (CConfiguration::*setter)(T*)) {
  if (object == nullptr || target == nullptr) return;
  (target->*setter)(object);
  // The configuration owns the object from here on; without clearing the pointer,
  // DeleteOpenObjects would delete it a second time.
  object = nullptr;
}

}  // namespace

log4cxx::LoggerPtr CConfigurationParser::logger = GetClassLogger("ConfigurationParser");

CConfigurationParser::CConfigurationParser() {
  LOG4CXX_DEBUG(logger, "entering CConfigurationParser::CConfigurationParser()");
}

CConfigurationParser::~CConfigurationParser() {
  LOG4CXX_DEBUG(logger, "entering CConfigurationParser::~CConfigurationParser()");
  DeleteOpenObjects();
}

void CConfigurationParser::Initialize(wxString path) {
  LOG4CXX_DEBUG(logger, "entering CConfigurationParser::Initialize(" << ToLog(path) << ")");
  m_path = path;
}

bool CConfigurationParser::Deserialize(CConfiguration* configuration, int fd, wxString& message) {
  LOG4CXX_DEBUG(logger, "entering CConfigurationParser::Deserialize(" << ToLog(m_path) << ")");
  message = "Initialization failed";
  if (configuration == nullptr) return false;
  m_target = configuration;
  m_success = true;
  // Objects that an earlier failed read left open are deleted and the states reset, so one parser
  // can read several files in turn.
  DeleteOpenObjects();
  m_section = m_subsection = m_group = kNone;
  m_leaf = nullptr;
  if (fd < 0) {
    message = "File does not exist";
    m_target = nullptr;
    return false;
  }
  m_success = parseXmlFrom(fd);
  // Runs after the walk, because the signature positions are added one by one as their elements
  // end.
  if (m_success) m_target->CheckDefaultSignaturePosition();
  message = m_success                ? "Initialization OK"
            : !loadProblem().empty() ? loadProblem()
                                     : wxString("XML parse error");
  // The configuration is only borrowed; with a null target, HandOver and the leaves that write to
  // it do nothing.
  m_target = nullptr;
  return m_success;
}

void CConfigurationParser::startDocument() {
  LOG4CXX_DEBUG(logger, "entering CConfigurationParser::startDocument()");
}

wxString CConfigurationParser::getRootName() {
  LOG4CXX_DEBUG(logger, "entering CConfigurationParser::getRootName()");
  return "configuration";
}

wxString CConfigurationParser::getEncoding() {
  LOG4CXX_DEBUG(logger, "entering CConfigurationParser::getEncoding()");
  return "ISO-8859-1";
}

// Tests the name against the chain from the front and applies each hit until one does not go on.
// An element that no row accepts changes no state, so its children are tested as if they stood
// directly in its parent. For example, "port" in a proxy section passes over the rows for other
// states and hits the one that tests for kProxy.
void CConfigurationParser::startElement(wxString name, wxXmlNode* node) {
  LOG4CXX_DEBUG(logger, "entering startElement(elem=" << ToLog(name) << ")");
  // The walk also visits comments, CDATA sections and text nodes that stand
  // inside a leaf; their (empty) content would overwrite the leaf's value.
  m_textNode = node != nullptr && node->GetType() != wxXML_ELEMENT_NODE;
  if (m_textNode) return;
  // Kept for characters, which receives the text alone but needs the attribute to decode a
  // password.
  m_typeText = node != nullptr ? node->GetAttribute("type", wxString()) : wxString();
  std::size_t count = 0;
  const StartRule* chain = StartChain(&count);
  for (std::size_t i = 0; i < count; ++i) {
    const StartRule& rule = chain[i];
    if (!Is(name, rule.name)) continue;
    bool hit = true;
    switch (rule.test) {
      case StartRule::kNameOnly:
        break;
      case StartRule::kSection:
        hit = m_section == rule.state;
        break;
      case StartRule::kSubsection:
        hit = m_subsection == rule.state;
        break;
      case StartRule::kGroup:
        hit = m_group == rule.state;
        break;
    }
    if (!hit) continue;
    ApplyStart(rule, node);
    if (!rule.goesOn) return;
  }
}

// Entering a section clears both inner states, so subsection and group rows of the previous
// section can no longer hit. Entering a subsection keeps the group unless the row clears it, and
// entering a group or a leaf leaves the other states alone.
void CConfigurationParser::ApplyStart(const StartRule& rule, wxXmlNode* node) {
  switch (rule.effect) {
    case StartRule::kRoot:
      ReadRootAttributes(node);
      break;
    case StartRule::kToSection:
      m_section = rule.next;
      m_subsection = kNone;
      m_group = kNone;
      break;
    case StartRule::kToSubsection:
      m_subsection = rule.next;
      if (rule.clearsGroup) m_group = kNone;
      break;
    case StartRule::kToGroup:
      m_group = rule.next;
      break;
    case StartRule::kToLeaf:
      m_leaf = &rule;
      break;
  }
  if (rule.open != nullptr) rule.open(*this);
}

// A missing or empty "storecomments" counts as true, but any word other than "true" gives false.
void CConfigurationParser::ReadRootAttributes(wxXmlNode* node) {
  if (m_target == nullptr || node == nullptr) return;
  wxString comments;
  if (!node->GetAttribute("storecomments", &comments) || comments.empty())
    m_target->SetStoreXMLComments(true);
  else
    m_target->SetStoreXMLComments(DecodeBool(comments));

  // Our writers write "appkey"; a file without the attribute gets the same.
  wxString encodingWord;
  int encoding = PasswordEncoding::kDefault;
  if (node->GetAttribute("passwordencoding", &encodingWord) && !encodingWord.empty()) {
    encoding = DecodePasswordEncoding(encodingWord);
    // A negative number marks an unknown word; it is logged, cut to 40 characters, and replaced by
    // the default.
    if (encoding < 0) {
      wxString shown = encodingWord.Left(40);
      for (wxString::iterator ch = shown.begin(); ch != shown.end(); ++ch)
        if (*ch < 0x20 || *ch == 0x7f) *ch = '?';  // one log line, whatever the file holds
      LOG4CXX_WARN(logger, "unknown password encoding \""
                               << ToLog(shown) << "\" in the configuration file; \"appkey\" is used");
      encoding = PasswordEncoding::kDefault;
    }
  }
  m_target->SetPasswordEncoding(encoding);
}

void CConfigurationParser::characters(wxString text) {
  LOG4CXX_DEBUG(logger, "entering CConfigurationParser::OnCharacterData");
  if (m_textNode) return;
  // A leaf row may have no setter, as "filetype" and the kodak "backupidx" have none; their text
  // is ignored.
  if (m_leaf != nullptr && m_leaf->leaf != nullptr) m_leaf->leaf(*this, text);
}

wxString CConfigurationParser::DecodeLeafPassword(wxString text) const {
  LOG4CXX_DEBUG(logger, "decoding the stored password of element " << (m_leaf ? m_leaf->name : "?"));
  return DecodePassword(text, m_typeText);
}

// Has its own setter so that the reason of a failed decoding is stored beside the password. After
// a good decoding the stored reason is empty.
void CConfigurationParser::SetPkcs12Password(CConfigurationParser& parser, const wxString& text) {
  if (parser.m_pkcs12 == nullptr) return;
  LOG4CXX_DEBUG(logger, "decoding the stored password of the PKCS#12 file");
  wxString problem;
  parser.m_pkcs12->SetPassword(parser.DecodePassword(text, parser.m_typeText, &problem));
  parser.m_pkcs12->SetPasswordProblem(problem);
}

void CConfigurationParser::endElement(wxString name) {
  LOG4CXX_DEBUG(logger, "entering endElement(elem=" << ToLog(name) << ")");
  if (EndFirstHits(name)) return;  // these ends keep the leaf
  EndOtherHits(name);
  m_leaf = nullptr;
}

// Handles the ends after which m_leaf stays set. The names and states repeat those of the start
// chain, so a new element that opens an object needs a start row and also an end test, here or in
// EndOtherHits.
bool CConfigurationParser::EndFirstHits(const wxString& name) {
  if (Is(name, "emailsettings") && m_subsection == kCoreLogging) {
    HandOver(m_target, m_emailAccount, &CConfiguration::SetEmailAccount);
    return true;
  }
  if (Is(name, "remoteconnector") && m_subsection == kCoreRemoteConn) {
    HandOver(m_target, m_remoteConn, &CConfiguration::SetRemoteConnDescriptor);
    m_group = kNone;
    return true;
  }
  if (Is(name, "user-account") && m_group == kUserAccount) {
    // A user goes to the remote connector and not to the configuration, so it has to be added
    // while m_remoteConn is still open, before the connector's own end.
    if (m_user != nullptr && m_remoteConn != nullptr) {
      m_remoteConn->AddUser(m_user);  // takes it, or deletes a duplicate
      m_user = nullptr;
    } else if (m_user != nullptr) {
      LOG4CXX_DEBUG(logger, "a user account outside an open remote connector is dropped");
      Drop(m_user);
    }
    m_group = kNone;
    return true;
  }
  if (Is(name, "logger") && m_subsection == kCoreLogging) {
    HandOver(m_target, m_logDSN, &CConfiguration::SetLogDSN);
    m_subsection = kNone;
    return true;
  }
  if (Is(name, "constraint") && m_group == kConstraint) {
    HandOver(m_target, m_constraint, &CConfiguration::SetSignatureSessionConstraint);
    return true;
  }
  if (Is(name, "signature") && m_subsection == kCoreSignature) {
    HandOver(m_target, m_signatureModes, &CConfiguration::SetSignatureMode);
    return true;
  }
  if (Is(name, "pdfsignature") && m_subsection == kCoreSignature) {
    HandOver(m_target, m_pdfAttributes, &CConfiguration::SetPDFSignatureAttributes);
    return true;
  }
  return false;
}

namespace {

// Appends the open document type to the engine it belongs to; without an
// open engine it is dropped.
template <typename Engine>
void GiveDocType(CDocTypeDscr*& docType, Engine* engine) {
  if (docType == nullptr) return;
  if (engine != nullptr)
    engine->AddDoctype(docType);
  else
    delete docType;
  docType = nullptr;
}

}  // namespace

// Tests the name against each remaining end without returning early. The states are single values
// and no stack: the end of a section sets it to none, not back to a section around it. "core" has
// no end test, so its section holds until another section starts.
void CConfigurationParser::EndOtherHits(const wxString& name) {
  if (Is(name, "signaturefield") && m_group == kPdfSignature && m_position != nullptr &&
      m_target != nullptr) {
    m_target->AddPosition(m_position);
    m_position = nullptr;
  }
  if (Is(name, "remotesignature") && m_group == kRemoteSignature)
    HandOver(m_target, m_remoteSign, &CConfiguration::SetRemoteSignDescriptor);
  if (Is(name, "filetype")) {
    // The group tells whose list the document type belongs to. It holds one value, so at most one
    // of these four calls is made.
    if (m_group == kFsDoctypes) GiveDocType(m_docType, m_filestore);
    if (m_group == kKofaxDoctypes) GiveDocType(m_docType, m_kofax);
    if (m_group == kKxDoctypes) GiveDocType(m_docType, m_kofaxXml);
    if (m_group == kKodakDoctypes) GiveDocType(m_docType, m_kodak);
  }
  if (Is(name, "filestoreengine") && m_section == kFilestore) {
    HandOver(m_target, m_filestore, &CConfiguration::SetFilestoreProperties);
    m_section = kNone;
  }
  if (Is(name, "soapengine") && m_section == kSoap) {
    HandOver(m_target, m_soap, &CConfiguration::SetSOAPDescriptor);
    m_section = kNone;
  }
  if (Is(name, "tollomarpro") && m_section == kTolPro) {
    HandOver(m_target, m_tolPro, &CConfiguration::SetTolProDescriptor);
    m_section = kNone;
  }
  if (Is(name, "kofax") && m_section == kKofax) {
    HandOver(m_target, m_kofax, &CConfiguration::SetKofaxEngineDescriptor);
    m_section = kNone;
  }
  if (Is(name, "kofax_xml") && m_section == kKofaxXml) {
    HandOver(m_target, m_kofaxXml, &CConfiguration::SetKofaxXmlEngineDescriptor);
    // Clears all three states at once; the other section ends leave subsection and group standing
    // until the next section start clears them.
    m_section = m_subsection = m_group = kNone;
  }
  if (Is(name, "kodak") && m_section == kKodak) {
    HandOver(m_target, m_kodak, &CConfiguration::SetKodakEngineDescriptor);
    m_section = kNone;
  }
  if (Is(name, "proxy") && m_section == kProxy) {
    HandOver(m_target, m_proxy, &CConfiguration::SetProxySettings);
    m_section = kNone;
  }
  if (Is(name, "pkcs12settings") && m_section == kPkcs12) {
    // The configuration's setter of the PKCS#12 module is named like its getter.
    HandOver<CPKCS12ModuleDescriptor>(m_target, m_pkcs12, &CConfiguration::GetPKCS12ModuleDescriptor);
    m_section = kNone;
  }
  if (Is(name, "networkengine") && m_section == kNetwork) {
    HandOver(m_target, m_network, &CConfiguration::SetNetworkConnectorEngineProperties);
    m_section = kNone;
  }
  if (Is(name, "smartcardsupport") && m_section == kSmartcard) {
    HandOver(m_target, m_cspModule, &CConfiguration::SetCSPModuleDescriptor);
    m_section = kNone;
  }
}

// Each open-object pointer of the class needs a line here. Those already handed over are null, and
// m_target is left out because it is borrowed.
void CConfigurationParser::DeleteOpenObjects() {
  Drop(m_emailAccount);
  Drop(m_logDSN);
  Drop(m_constraint);
  Drop(m_signatureModes);
  Drop(m_pdfAttributes);
  Drop(m_position);
  Drop(m_filestore);
  Drop(m_docType);
  Drop(m_tolPro);
  Drop(m_soap);
  Drop(m_cspModule);
  Drop(m_kofax);
  Drop(m_kofaxXml);
  Drop(m_network);
  Drop(m_remoteConn);
  Drop(m_user);
  Drop(m_kodak);
  Drop(m_remoteSign);
  Drop(m_proxy);
  Drop(m_pkcs12);
}

}  // namespace Configuration
}  // namespace Tollomar
