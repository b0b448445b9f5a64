/*
 * Fills a signature position from the element events of one XML walk, which the constructor
 * starts. A recognised start tag records itself in m_element and hands any attributes it uses
 * straight to the target or to a new field; a text event then uses m_element to choose a setter,
 * and an end tag clears it. The state is one value and not a stack, so the element around a
 * finished child is not restored. Values go over as strings; turning them into numbers or choices
 * is left to the entities.
 */
#include "config/reader/FileSignPositionConfigParser.h"

#include <wx/xml/xml.h>

#include "config/entities/FileSignPositionConfig.h"
#include "config/entities/LogoField.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

namespace {

// characters() acts on kName, kAnchor, kAdobeLayer and kBackground only. The other values still
// matter, because they replace an earlier one and so keep text from reaching its setter. The
// numbers are repeated at m_element in the header and must stay in step.
enum Element {
  kNone = 0,
  kName = 1,
  kAnchor = 2,
  kAdobeLayer = 3,
  kPage = 4,
  kCoordinates = 5,
  kAppearance = 6,
  kBackground = 7,
  kField = 8
};

// A missing attribute gives an empty string, so the setters below are called even for values the
// file leaves out.
wxString Attribute(wxXmlNode* node, const char* name) { return node->GetAttribute(name, wxString()); }

}  // namespace

log4cxx::LoggerPtr CFileSignPositionConfigParser::logger = GetClassLogger("CFileSignPositionConfigParser");

// The walk calls the overrides of this class from inside the constructor, so m_target has to be
// set before the body runs. Overrides in a further derived class would not be reached.
CFileSignPositionConfigParser::CFileSignPositionConfigParser(int fd, CFileSignPositionConfig* target)
    : m_target(target) {
  LOG4CXX_DEBUG(logger, "entering CFileSignPositionConfigParser::CFileSignPositionConfigParser()");
  m_success = parseXmlFrom(fd);
}

CFileSignPositionConfigParser::~CFileSignPositionConfigParser() {
  LOG4CXX_DEBUG(logger, "entering CFileSignPositionConfigParser::~CFileSignPositionConfigParser()");
}

void CFileSignPositionConfigParser::startDocument() {
  LOG4CXX_DEBUG(logger, "entering CFileSignPositionConfigParser::startDocument()");
}

// An unknown element leaves m_element as it was: in <name><b>A</b></name> the text A still goes to
// setName.
void CFileSignPositionConfigParser::startElement(wxString name, wxXmlNode* node) {
  LOG4CXX_DEBUG(logger, "entering CFileSignPositionConfigParser::startElement(elem=" << ToLog(name) << ")");
  if (m_target == nullptr || node == nullptr) return;
  if (name.CmpNoCase("name") == 0) {
    m_element = kName;
  } else if (name.CmpNoCase("anchor") == 0) {
    m_element = kAnchor;
  } else if (name.CmpNoCase("adobelayer") == 0) {
    m_element = kAdobeLayer;
  } else if (name.CmpNoCase("background") == 0) {
    m_element = kBackground;
  } else if (name.CmpNoCase("page") == 0) {
    m_element = kPage;
    const wxString id = Attribute(node, "id");
    const wxString number = Attribute(node, "pagenumber");
    // Cleared before the page choice is decoded, so that a number from an earlier "page" element
    // does not survive when this one picks another kind of page.
    m_target->setPageNumber(0);
    m_target->decodePage(id);
    // The number counts only for the page choice "number".
    if (m_target->getPage() == N_PAGE) m_target->setPageNumber(number);
  } else if (name.CmpNoCase("coordinates") == 0) {
    m_element = kCoordinates;
    const wxString x = Attribute(node, "x");
    const wxString y = Attribute(node, "y");
    const wxString width = Attribute(node, "width");
    const wxString height = Attribute(node, "height");
    m_target->setXPosition(x);
    m_target->setYPosition(y);
    m_target->setWidth(width);
    m_target->setHeight(height);
  } else if (name.CmpNoCase("signatureappearance") == 0) {
    m_element = kAppearance;
    // The tag alone marks the target valid, even when it has neither attributes nor children.
    m_target->setValidCfg(true);
    const wxString width = Attribute(node, "width");
    const wxString height = Attribute(node, "height");
    m_target->setImageWidth(width);
    m_target->setImageHeight(height);
  } else if (name.CmpNoCase("field") == 0) {
    m_element = kField;
    const wxString id = Attribute(node, "id");
    const wxString content = Attribute(node, "content");
    const wxString width = Attribute(node, "width");
    const wxString height = Attribute(node, "height");
    const wxString x = Attribute(node, "x");
    const wxString y = Attribute(node, "y");
    // Attribute names match exactly, so "aligment" is part of the file format; with another
    // spelling here, files that use it would lose their alignment.
    const wxString alignment = Attribute(node, "aligment");
    const wxString fontStyle = Attribute(node, "fontstyle");
    const wxString fontType = Attribute(node, "fonttype");
    const wxString fontSize = Attribute(node, "fontsize");
    const wxString format = Attribute(node, "format");
    const wxString offset = Attribute(node, "offset");
    // The field joins the target before it has any values and is filled through m_current
    // afterwards, so addField must not depend on its content.
    m_current = new CLogoField();
    // Owned by the target from here on, also when the walk stops later.
    m_target->addField(m_current);
    m_current->setFieldID(id);
    m_current->setContent(content);
    m_current->setWidth(width);
    m_current->setHeight(height);
    m_current->setXPosition(x);
    m_current->setYPosition(y);
    m_current->decodeAligment(alignment);
    m_current->decodeFontType(fontType);
    m_current->decodeFontStyle(fontStyle);
    m_current->decodeFontSize(fontSize);
    m_current->setFormatStr(format);
    m_current->decodeOffset(offset);
  }
}

void CFileSignPositionConfigParser::characters(wxString text) {
  LOG4CXX_DEBUG(logger, "entering CFileSignPositionConfigParser::characters");
  if (m_target == nullptr) return;
  switch (m_element) {
    case kName:
      m_target->setName(text);
      break;
    case kAnchor:
      m_target->decodeAnchor(text);
      break;
    case kAdobeLayer:
      m_target->decodeAdobeLayer(text);
      break;
    case kBackground:
      m_target->setImageFile(text);
      break;
    default:
      break;
  }
}

void CFileSignPositionConfigParser::endElement(wxString name) {
  LOG4CXX_DEBUG(logger, "entering endElement(elem=" << ToLog(name) << ")");
  // Any end tag clears the state, whatever its name. In <name>A<b/>B</name> the A is stored and
  // the B is ignored.
  m_element = kNone;
}

wxString CFileSignPositionConfigParser::getRootName() {
  LOG4CXX_DEBUG(logger, "entering CFileSignPositionConfigParser::getRootName()");
  return "signatureposition";
}

wxString CFileSignPositionConfigParser::getEncoding() {
  LOG4CXX_DEBUG(logger, "entering CFileSignPositionConfigParser::getEncoding");
  return "UTF-8";
}

}  // namespace Configuration
}  // namespace Tollomar
