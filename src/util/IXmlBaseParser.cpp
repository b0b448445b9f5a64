/*
 * Turns an XML file into a series of hook calls. parseTrustedXml opens a path and passes the
 * descriptor to parseXmlFrom, which reads the bytes into memory, loads them into a document and
 * gives its root to processRoot; processChild then recurses through the nodes below. The hooks in
 * the base do nothing, so a derived reader overrides those it needs.
 */
#include "util/IXmlBaseParser.h"

#include <errno.h>
#include <unistd.h>
#include <wx/xml/xml.h>

#include <cstring>
#include <string>

#include "util/BoundedXml.h"
#include "util/FileIdentity.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/TrustedFile.h"

log4cxx::LoggerPtr IXmlBaseParser::m_logger = Tollomar::GetClassLogger("IXmlBaseParser");

IXmlBaseParser::IXmlBaseParser() {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::IXmlBaseParser(void)");
}

IXmlBaseParser::~IXmlBaseParser() {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::~IXmlBaseParser(void)");
}

namespace {

// What is left of `fd`, read to its end (a FIFO without data is not waited
// for); false with `why` when it cannot be read or holds more than `limit`
// bytes.
bool ReadWhole(int fd, size_t limit, std::string* bytes, std::string* why) {
  bytes->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // A non-blocking descriptor with nothing more to give ends the read as success, even with no
    // bytes at all; the loader then judges what was read.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (count < 0) {
      *why = std::strerror(errno);
      return false;
    }
    if (count == 0) return true;
    // Tested before appending, so `bytes` never exceeds the limit. With a limit of 100000, reads
    // of 65536 and 34464 bytes pass, while a second read of 34465 is refused.
    if (bytes->size() + static_cast<size_t>(count) > limit) {
      *why = "it is larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    bytes->append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace

bool IXmlBaseParser::parseXmlFrom(int fd) {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::parseXmlFrom(int fd)");
  m_loadProblem.clear();
  std::string bytes, why;
  if (!ReadWhole(fd, Tollomar::Limits::kMaxXmlFileBytes, &bytes, &why)) {
    m_loadProblem = wxString::FromUTF8(why.c_str());
    return false;
  }
  try {
    wxXmlDocument document;
    // Flags 0: text nodes of white space only are not kept.
    if (!Tollomar::LoadBoundedXml(&document, bytes, getEncoding(), 0, &why)) {
      m_loadProblem = wxString::FromUTF8(why.c_str());
      return false;
    }
    // The walk runs inside the try block because hooks may throw. endDocument is not called then,
    // so a reader's model can be left partly filled.
    return processRoot(document.GetRoot());
  } catch (...) {
    LOG4CXX_DEBUG(m_logger, "IXmlBaseParser::parseXmlFrom: Error during initialization!");
    return false;
  }
}

bool IXmlBaseParser::parseTrustedXml(const wxString& path) {
  m_trustProblem.clear();
  const Tollomar::TrustedFile file = Tollomar::TrustedFile::Open(PathBytes(path));
  switch (file.status()) {
    case Tollomar::TrustedFile::Status::Opened:
      // Read tells only that the file was opened: the parse may still return false, and
      // loadProblem() may then say why. In the other cases parseXmlFrom does not run, so
      // loadProblem() still speaks of an earlier parse.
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
  // The null test comes first because isValidRoot dereferences the root.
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

// Siblings are taken by the loop and levels by recursion, so stack use follows the nesting depth
// that LoadBoundedXml limits. Below a root, <b>1</b><c/> gives start b, characters "1", end b,
// start c, characters "", end c.
bool IXmlBaseParser::processChild(wxXmlNode* xmlNode) {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::processChild(wxXmlNode* xmlNode)");
  for (wxXmlNode* node = xmlNode; node != nullptr; node = node->GetNext()) {
    startElement(node->GetName(), node);
    characters(node->GetNodeContent());
    // Readers rely on this rule: an element whose first child is text is a
    // value and is not descended into.
    wxXmlNode* first = node->GetChildren();
    // In <v>12<u/></v> the element u therefore reaches no hook. Only a text node stops the
    // descent; a CDATA section as first child does not.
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
  // An XML element always has a name, so isValidRoot cannot match this until a reader overrides
  // it.
  return wxString();
}

wxString IXmlBaseParser::getEncoding() {
  LOG4CXX_DEBUG(m_logger, "entering IXmlBaseParser::getEncoding()");
  return "UTF-8";
}
