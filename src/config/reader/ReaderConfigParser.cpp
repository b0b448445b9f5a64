/*
 * Turns the walk over a reader-list document into a list of ReaderEntry objects. parseConfig
 * starts the walk with parseTrustedXml; then startElement opens an entry or notes which child has
 * begun, characters fills the noted field, and endElement moves the finished entry into m_entries.
 * The callbacks share m_rootLevel, m_readerLevel and m_leaf to know where the walk stands, so they
 * rely on being called in document order.
 */
#include "config/reader/ReaderConfigParser.h"

#include <wx/filefn.h>

#include "config/entities/ReaderEntry.h"
#include "config/reader/DecimalText.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

namespace {

// Each state belongs to one member: kInsideRoot to m_rootLevel, kInsideReader to m_readerLevel and
// the leaf values to m_leaf. In all three members 0 means "not there".
constexpr int kInsideRoot = 1;
constexpr int kInsideReader = 20;
constexpr int kLeafAlias = 30;
constexpr int kLeafId = 31;
constexpr int kLeafName = 32;

}  // namespace

log4cxx::LoggerPtr ReaderConfigParser::logger = GetClassLogger("ReaderConfigParser");

// The list must exist before parseConfig runs, because endElement appends to it during the walk.
ReaderConfigParser::ReaderConfigParser(wxString path) : m_path(path), m_entries(new wxList()) {
  LOG4CXX_DEBUG(logger, "entering ReaderConfigParser::ReaderConfigParser(file=" << ToLog(path) << ")");
  parseConfig();
}

ReaderConfigParser::~ReaderConfigParser() {
  LOG4CXX_DEBUG(logger, "entering ReaderConfigParser::~ReaderConfigParser()");
  // Deleting a wxList does not delete the objects its plain data pointers refer to, so the entries
  // go first.
  for (wxList::compatibility_iterator node = m_entries->GetFirst(); node; node = node->GetNext())
    delete static_cast<ReaderEntry*>(node->GetData());
  delete m_entries;
  // Still set only when the walk stopped between the start and the end of a "reader"; otherwise
  // null, which delete accepts.
  delete m_current;
}

wxList* ReaderConfigParser::GetReaders() const {
  auto* readers = new wxList();
  for (wxList::compatibility_iterator node = m_entries->GetFirst(); node; node = node->GetNext()) {
    auto* entry = static_cast<ReaderEntry*>(node->GetData());
    auto* copy = new ReaderEntry();
    copy->setId(entry->getId());
    copy->setAlias(entry->getAlias());
    copy->setName(entry->getName());
    readers->Append(copy);
  }
  return readers;
}

void ReaderConfigParser::parseConfig() {
  LOG4CXX_DEBUG(logger, "entering ReaderConfigParser::parseConfig");
  m_success = false;
  m_documentStarted = false;
  m_success = parseTrustedXml(m_path);
  // The trust outcomes are tested before m_documentStarted: a file that was never read leaves that
  // flag false too and would otherwise be reported as an XML parse error.
  if (m_success)
    m_errorText.clear();
  else if (trustOutcome() == TrustOutcome::Missing)
    m_errorText = "File does not exist";
  else if (trustOutcome() == TrustOutcome::Refused)
    m_errorText = "users other than the service user may change it (" + trustProblem() + ")";
  else if (trustOutcome() == TrustOutcome::Failed)
    m_errorText = trustProblem();
  else if (m_documentStarted)  // loaded, but the root was refused
    m_errorText = "root element is not readers";
  else
    m_errorText = "XML parse error";
}

void ReaderConfigParser::startDocument() {
  LOG4CXX_DEBUG(logger, "entering ReaderConfigParser::startDocument()");
  m_documentStarted = true;
}

void ReaderConfigParser::startElement(wxString name, wxXmlNode*) {
  LOG4CXX_DEBUG(logger, "entering startElement(elem=" << ToLog(name) << ")");
  if (name.CmpNoCase("readers") == 0) {
    m_rootLevel = kInsideRoot;
    m_readerLevel = 0;
  } else if (name.CmpNoCase("reader") == 0 && m_rootLevel == kInsideRoot) {
    m_readerLevel = kInsideReader;
    m_leaf = 0;
    delete m_current;  // an unfinished outer "reader" is dropped
    m_current = new ReaderEntry();
  } else if (m_readerLevel == kInsideReader) {
    if (name.CmpNoCase("alias") == 0)
      m_leaf = kLeafAlias;
    else if (name.CmpNoCase("name") == 0)
      m_leaf = kLeafName;
    else if (name.CmpNoCase("id") == 0)
      m_leaf = kLeafId;
  }
}

void ReaderConfigParser::characters(wxString text) {
  LOG4CXX_DEBUG(logger, "entering ReaderConfigParser::OnCharacterData");
  if (m_current != nullptr) {
    if (m_leaf == kLeafAlias)
      m_current->setAlias(text);
    else if (m_leaf == kLeafId)
      m_current->setId(ParseDecimalInt(text));
    else if (m_leaf == kLeafName)
      m_current->setName(text);
  }
  // Only the first text after a child's start is taken. Without this reset, a line break following
  // the child's end could overwrite the value just stored.
  m_leaf = 0;
}

void ReaderConfigParser::endElement(wxString name) {
  LOG4CXX_DEBUG(logger, "entering endElement(elem=" << ToLog(name) << ")");
  // The ends of "id", "alias" and "name" return here and leave the entry open for its next child.
  if (name.CmpNoCase("reader") != 0 || m_readerLevel != kInsideReader) return;
  if (m_current != nullptr) m_entries->Append(m_current);
  m_current = nullptr;
  m_readerLevel = 0;
  m_leaf = 0;
}

wxString ReaderConfigParser::getRootName() {
  LOG4CXX_DEBUG(logger, "entering ReaderConfigParser::getRootName()");
  return "readers";
}

wxString ReaderConfigParser::getEncoding() {
  LOG4CXX_DEBUG(logger, "entering ReaderConfigParser::getEncoding()");
  return "ISO-8859-1";
}

}  // namespace Configuration
}  // namespace Tollomar
