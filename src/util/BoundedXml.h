// The one loading of an XML document into a wxXmlDocument tree. The tree is
// built, walked and freed by recursion (the toolkit frees a node's children
// from its own destructor), so elements nested a few hundred thousand deep
// would overrun the stack: a document whose start tags nest deeper than
// Limits::kMaxXmlDepth is refused before any tree is built. The toolkit expands no
// internal entity, so only the tags written out count.
//
// Any thread; no state.
#ifndef TOL_UTIL_BOUNDEDXML_H
#define TOL_UTIL_BOUNDEDXML_H

#include <wx/string.h>

#include <string>

class wxXmlDocument;

namespace Tollomar {

// Whether the start tags of `text` nest no deeper than `maxDepth`. Tags in
// comments, CDATA sections, processing instructions, the document type
// declaration and attribute values do not count; an empty-element tag is
// a level that closes at once.
bool XmlNestsWithin(const std::string& text, int maxDepth);

// Loads `bytes` into `document` (wxXmlDocument::Load with `encoding` and
// `flags`). False when they nest deeper than Limits::kMaxXmlDepth (`why`, when
// given, says so; the document is left empty) or do not load (`why` is
// left empty: the toolkit's log has the parser's message).
bool LoadBoundedXml(wxXmlDocument* document, const std::string& bytes, const wxString& encoding, int flags,
                    std::string* why = nullptr);

}  // namespace Tollomar

#endif
