// How deep the elements of an XML document nest, told without parsing it:
// a guard that readers of outside documents run before they build anything
// of the document, so that a document nested beyond any sensible depth
// costs no more than one pass over its bytes.
//
// Stateless; any thread.
#ifndef TOL_UTIL_XMLNESTING_H
#define TOL_UTIL_XMLNESTING_H

#include <string>

namespace Tollomar {

// Whether no element of the document `bytes` lies deeper than `limit`. A
// rough walk over the markup (comments, CDATA sections, processing
// instructions and a DOCTYPE skipped; quoted values in tags honoured; NUL
// bytes of UTF-16 passed over); it only ever errs towards refusing.
bool XmlWithinNesting(const std::string& bytes, int limit);

}  // namespace Tollomar

#endif
