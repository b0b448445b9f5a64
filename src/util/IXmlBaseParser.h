// Base of every reader of the service's XML files: loads one file into a
// wxXmlDocument and walks it depth first, calling start/characters/end
// hooks like an event-driven parser. A file is read only from a descriptor
// its caller opened (the one opener for files outside input names, or
// TrustedFile for the service's configuration): there is no reading by
// name here.
#ifndef TOL_UTIL_IXMLBASEPARSER_H
#define TOL_UTIL_IXMLBASEPARSER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <cstddef>

class wxXmlNode;

// A reader derives from it, names its root element (getRootName) and fills
// its model in the hooks. Its only state is the outcome of the last
// parseTrustedXml: one reader object is used by one thread at a time.
// Nodes handed to the hooks are valid only during the walk.
//
// Hook order for an accepted document: startDocument; startElement(root);
// for each node reached: startElement, characters, its children when they
// are walked, endElement; endElement(root); endDocument. A node's children
// are walked only when its first child is not a text node. A rejected root
// gives startDocument and endDocument only; a file that does not load,
// no hook at all.
class IXmlBaseParser {
 public:
  IXmlBaseParser();
  virtual ~IXmlBaseParser();

  // A file is read whole, up to Limits::kMaxXmlFileBytes, and loaded only when its
  // elements nest no deeper than Limits::kMaxXmlDepth (BoundedXml).

  // Reads the file open as `fd` (borrowed) from where it stands. True when
  // it loaded, has a root accepted by isValidRoot and the walk ran to its
  // end. An exception thrown by a hook ends the walk where it was raised
  // and gives false.
  bool parseXmlFrom(int fd);
  // Why the last parseXmlFrom did not load the file, when it was not the
  // XML itself (empty then): it cannot be read, it is larger than
  // Limits::kMaxXmlFileBytes, its elements nest too deep.
  const wxString& loadProblem() const { return m_loadProblem; }
  // The same for a file of the service's configuration: opened once
  // through TrustedFile and read from that descriptor. False, with no hook
  // called, when it is missing, refused or cannot be opened; trustOutcome()
  // then says which.
  bool parseTrustedXml(const wxString& path);
  enum class TrustOutcome { Read, Missing, Refused, Failed };
  TrustOutcome trustOutcome() const { return m_trustOutcome; }
  // Refused: why users other than the service user may change the file;
  // Failed: what failed.
  const wxString& trustProblem() const { return m_trustProblem; }
  virtual bool processRoot(wxXmlNode* root);
  virtual bool processChild(wxXmlNode* xmlNode);
  // The root's name equals getRootName() ignoring case.
  virtual bool isValidRoot(wxXmlNode* root);
  virtual void startDocument();
  virtual void startElement(wxString name, wxXmlNode* node);
  virtual void endElement(wxString name);
  virtual void characters(wxString text);
  virtual void endDocument();
  // Empty in the base: no document is accepted.
  virtual wxString getRootName();
  virtual wxString getEncoding();

  static log4cxx::LoggerPtr m_logger;

 private:
  TrustOutcome m_trustOutcome = TrustOutcome::Read;
  wxString m_trustProblem;
  wxString m_loadProblem;
};

#endif
