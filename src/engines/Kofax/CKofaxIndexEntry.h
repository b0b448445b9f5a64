// The values of one text-plus record (one document of a Kofax batch) as
// CKofaxIndexParser read them: batch class, name, date, time, size and
// operator, and the document's id, class and path. They are the values a
// Capture-XML index entry carries, with the same accessors.
//
// A plain record: checks nothing, logs nothing, no lock; the one thread
// that parsed it uses it. The parser's caller owns it.
#ifndef TOL_ENGINES_KOFAX_CKOFAXINDEXENTRY_H
#define TOL_ENGINES_KOFAX_CKOFAXINDEXENTRY_H

#include "engines/CaptureXml/CCaptureXmlIndexEntry.h"

class CKofaxIndexEntry : public CCaptureXmlIndexEntry {
 public:
  // Every text empty, batch size 0.
  CKofaxIndexEntry() = default;
  ~CKofaxIndexEntry() override = default;
};

#endif
