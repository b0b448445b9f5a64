/*
 * Fills the metafile fields from XML text already held in memory. The size, the parse and the
 * root's name are all tested before the first setter runs, so a false result comes with no field
 * touched.
 */
#include "engines/Filestore/XMLMetaFile.h"

#include <wx/log.h>
#include <wx/xml/xml.h>

#include "util/BoundedXml.h"
#include "util/Limits.h"

XMLMetaFile::XMLMetaFile() = default;

XMLMetaFile::~XMLMetaFile() = default;

bool XMLMetaFile::process(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > Tollomar::Limits::kMaxMetaFileBytes) return false;
  wxXmlDocument document;
  {
    // A damaged file is an expected outcome, not a message for the
    // toolkit's log.
    wxLogNull quiet;
    if (!Tollomar::LoadBoundedXml(&document, bytes, "ISO-8859-1", wxXMLDOC_NONE)) return false;
  }
  const wxXmlNode* root = document.GetRoot();
  if (root == nullptr || root->GetName().CmpNoCase("MetaInformation") != 0) return false;
  // Only direct children of the root are looked at. A name that matches none of the five is passed
  // over without failing the file, and the result is true even if no child matches.
  for (const wxXmlNode* child = root->GetChildren(); child != nullptr; child = child->GetNext()) {
    // Comments and the white space between elements are nodes too; only elements carry a field.
    if (child->GetType() != wxXML_ELEMENT_NODE) continue;
    const wxString name = child->GetName();
    const wxString value = child->GetNodeContent();
    if (name.CmpNoCase("Reason") == 0)
      setReason(value);
    else if (name.CmpNoCase("Location") == 0)
      setLocation(value);
    else if (name.CmpNoCase("Subject") == 0)
      setSubject(value);
    else if (name.CmpNoCase("Recipient") == 0)
      setRecipient(value);
    else if (name.CmpNoCase("body") == 0)
      setBody(value);
  }
  return true;
}
