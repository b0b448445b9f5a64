#include "util/IXmlBaseParser.h"

#include <wx/file.h>
#include <wx/wfstream.h>
#include <wx/xml/xml.h>

#include "util/FileIdentity.h"
#include "util/Logging.h"
#include "util/TrustedFile.h"

log4cxx::LoggerPtr IXmlBaseParser::m_logger = Tollomar::GetClassLogger("IXmlBaseParser");

IXmlBaseParser::IXmlBaseParser() {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::IXmlBaseParser(void)");
}

IXmlBaseParser::~IXmlBaseParser() {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::~IXmlBaseParser(void)");
}

bool IXmlBaseParser::parseXml(wxString nXmlFile) {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::parseXml(wxString nXmlFile)");
  try {
    wxXmlDocument document;
    // Flags 0: text nodes of white space only are not kept.
    if (!document.Load(nXmlFile, getEncoding(), 0)) return false;
    return processRoot(document.GetRoot());
  } catch (...) {
    LOG4CXX_DEBUG(m_logger, "IXmlBaseParser::parseXml: Error during initialization!");
    return false;
  }
}

bool IXmlBaseParser::parseXmlFrom(int fd) {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::parseXmlFrom(int fd)");
  wxFile file(fd);
  bool parsed = false;
  try {
    wxFileInputStream in(file);
    wxXmlDocument document;
    parsed = in.IsOk() && document.Load(in, getEncoding(), 0) && processRoot(document.GetRoot());
  } catch (...) {
    LOG4CXX_DEBUG(m_logger, "IXmlBaseParser::parseXmlFrom: Error during initialization!");
  }
  file.Detach();  // the caller's descriptor
  return parsed;
}

bool IXmlBaseParser::parseTrustedXml(const wxString& path) {
  m_trustProblem.clear();
  const Tollomar::TrustedFile file = Tollomar::TrustedFile::Open(PathBytes(path));
  switch (file.status()) {
    case Tollomar::TrustedFile::Status::Opened:
      m_trustOutcome = TrustOutcome::Read;
      return parseXmlFrom(file.fd());
    case Tollomar::TrustedFile::Status::Missing:
      m_trustOutcome = TrustOutcome::Missing;
      return false;
    case Tollomar::TrustedFile::Status::Refused:
      m_trustOutcome = TrustOutcome::Refused;
      break;
    case Tollomar::TrustedFile::Status::Failed:
      m_trustOutcome = TrustOutcome::Failed;
      break;
  }
  m_trustProblem = PathText(file.why());
  return false;
}

bool IXmlBaseParser::processRoot(wxXmlNode* root) {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::processRoot(wxXmlNode* root)");
  startDocument();
  if (root == nullptr || !isValidRoot(root)) {
    endDocument();
    return false;
  }
  startElement(root->GetName(), root);
  // The root's list is walked whatever its first child is.
  processChild(root->GetChildren());
  endElement(root->GetName());
  endDocument();
  return true;
}

bool IXmlBaseParser::processChild(wxXmlNode* xmlNode) {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::processChild(wxXmlNode* xmlNode)");
  for (wxXmlNode* node = xmlNode; node != nullptr; node = node->GetNext()) {
    startElement(node->GetName(), node);
    characters(node->GetNodeContent());
    // Readers rely on this rule: an element whose first child is text is a
    // value and is not descended into.
    wxXmlNode* first = node->GetChildren();
    if (first != nullptr && first->GetType() != wxXML_TEXT_NODE) processChild(first);
    endElement(node->GetName());
  }
  return true;
}

bool IXmlBaseParser::isValidRoot(wxXmlNode* root) {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::isValidRoot(wxXmlNode* root)");
  return root->GetName().CmpNoCase(getRootName()) == 0;
}

void IXmlBaseParser::startDocument() {}

void IXmlBaseParser::startElement(wxString, wxXmlNode*) {}

void IXmlBaseParser::endElement(wxString) {}

void IXmlBaseParser::characters(wxString) {}

void IXmlBaseParser::endDocument() {}

wxString IXmlBaseParser::getRootName() {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::getRootName()");
  return wxString();
}

wxString IXmlBaseParser::getEncoding() {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::getEncoding()");
  return "UTF-8";
}
