/*
 * Fills a logo definition from the signature-appearance file whose path the constructor receives.
 * The constructor stores path and target and then runs the walk through parseConfig; start tags
 * pass on the sizes and create the text fields, and text events supply the background image.
 * m_state holds only the last recognised start tag, and any end tag clears it. Unlike the position
 * reader, which passes strings on, this one converts sizes and positions itself with
 * SideFileValues::ParseInt.
 */
#include "config/reader/LogoConfigurationParser.h"

#include <wx/xml/xml.h>

#include "config/entities/LogoConfiguration.h"
#include "config/entities/LogoField.h"
#include "config/entities/SideFileValues.h"
#include "util/Logging.h"

using Tollomar::Configuration::SideFileValues;

namespace {

// Only kBackground is ever tested. The other two replace it, so that text directly inside the root
// or a field is not taken for the image.
constexpr int kRoot = 1;
constexpr int kBackground = 2;
constexpr int kField = 3;

}  // namespace

log4cxx::LoggerPtr CLogoConfigurationParser::logger = Tollomar::GetClassLogger("LogoConfigurationParser");

CLogoConfigurationParser::CLogoConfigurationParser(wxString file, CLogoConfiguration* target)
    : m_file(file), m_target(target) {
  LOG4CXX_DEBUG(logger, "entering CLogoConfigurationParser::CLogoConfigurationParser()");
  // Has to run in the body: m_file, m_target and the in-class defaults are set by then, so no
  // initialiser can overwrite what the walk stores.
  parseConfig();
}

CLogoConfigurationParser::~CLogoConfigurationParser() {
  LOG4CXX_DEBUG(logger, "entering CLogoConfigurationParser::~CLogoConfigurationParser()");
}

void CLogoConfigurationParser::parseConfig() {
  LOG4CXX_DEBUG(logger, "entering CLogoConfigurationParser::parseConfig");
  m_success = parseTrustedXml(m_file);
}

void CLogoConfigurationParser::startDocument() {
  LOG4CXX_DEBUG(logger, "entering CLogoConfigurationParser::startDocument()");
}

// An unknown element leaves m_state alone, so text within it still counts as the background's if
// it stands inside "background".
void CLogoConfigurationParser::startElement(wxString name, wxXmlNode* node) {
  LOG4CXX_DEBUG(logger,
                "entering CLogoConfigurationParser::startElement(elem=" << Tollomar::ToLog(name) << ")");
  if (m_target == nullptr || node == nullptr) return;
  if (name.CmpNoCase("signatureappearance") == 0) {
    m_state = kRoot;
    m_target->setValidCfg(true);
    // A missing attribute reaches ParseInt as an empty string, so the setter is called in that
    // case too. The element is matched at any depth, and a later one replaces both sizes.
    m_target->setWidth(SideFileValues::ParseInt(node->GetAttribute("width", wxString())));
    m_target->setHeight(SideFileValues::ParseInt(node->GetAttribute("height", wxString())));
  }
  if (name.CmpNoCase("background") == 0) m_state = kBackground;
  if (name.CmpNoCase("field") == 0) {
    m_state = kField;
    const wxString id = node->GetAttribute("id", wxString());
    const wxString content = node->GetAttribute("content", wxString());
    const wxString width = node->GetAttribute("width", wxString());
    const wxString height = node->GetAttribute("height", wxString());
    const wxString x = node->GetAttribute("x", wxString());
    const wxString y = node->GetAttribute("y", wxString());
    // The key must be spelled as the files have it; FileSignPositionConfigParser reads the same
    // one.
    const wxString alignment = node->GetAttribute("aligment", wxString());
    const wxString fontStyle = node->GetAttribute("fontstyle", wxString());
    const wxString fontType = node->GetAttribute("fonttype", wxString());
    const wxString fontSize = node->GetAttribute("fontsize", wxString());
    const wxString format = node->GetAttribute("format", wxString());
    const wxString offset = node->GetAttribute("offset", wxString());
    // Added to the target first and filled through m_current afterwards, so addField sees a field
    // without the values from the file.
    m_current = new CLogoField();
    // Owned by the target from here on, also when the walk stops later.
    m_target->addField(m_current);
    m_current->setFieldID(id);
    m_current->setContent(content);
    m_current->setWidth(SideFileValues::ParseInt(width));
    m_current->setHeight(SideFileValues::ParseInt(height));
    m_current->setXPosition(SideFileValues::ParseInt(x));
    m_current->setYPosition(SideFileValues::ParseInt(y));
    m_current->decodeAligment(alignment);
    m_current->decodeFontStyle(fontStyle);
    m_current->decodeFontType(fontType);
    m_current->decodeFontSize(fontSize);
    m_current->setFormatStr(format);
    m_current->decodeOffset(offset);
  }
}

void CLogoConfigurationParser::characters(wxString text) {
  LOG4CXX_DEBUG(logger, "entering CLogoConfigurationParser::characters");
  // Each text event inside "background" replaces the image given before; the text is passed on as
  // received, without trimming.
  if (m_state == kBackground && m_target != nullptr) m_target->setImage(text);
}

void CLogoConfigurationParser::endElement(wxString name) {
  LOG4CXX_DEBUG(logger,
                "entering CLogoConfigurationParser::endElement(elem=" << Tollomar::ToLog(name) << ")");
  // After a child ends the state is 0 and not kRoot again, which loses nothing because text of the
  // root is not used.
  m_state = 0;
}

wxString CLogoConfigurationParser::getRootName() {
  LOG4CXX_DEBUG(logger, "entering CLogoConfigurationParser::getRootName()");
  return "signatureappearance";
}

wxString CLogoConfigurationParser::getEncoding() {
  LOG4CXX_DEBUG(logger, "entering CLogoConfigurationParser::getEncoding()");
  // The position reader takes the same "background" and "field" elements as UTF-8, so text beyond
  // ASCII must be stored differently in the two kinds of file.
  return "ISO-8859-1";
}
