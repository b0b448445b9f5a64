// One document of a Capture-XML batch, made from an index entry: its path,
// id and class, and the state the batch processing records in it (see
// CaptureDocumentRecord).
//
// Ownership: owned by its batch; the batch pointer is a back reference.
// A plain record: logs nothing, no lock; one thread.
#ifndef TOL_ENGINES_CAPTUREXML_CCAPTUREXMLBATCHDOCUMENT_H
#define TOL_ENGINES_CAPTUREXML_CCAPTUREXMLBATCHDOCUMENT_H

#include "engines/Capture/CaptureBatchRecord.h"

class CCaptureXmlBatch;
class CCaptureXmlIndexEntry;

class CCaptureXmlBatchDocument : public CaptureDocumentRecord<CCaptureXmlBatch> {
 public:
  // Copies path, id and class of the entry (a null entry leaves them
  // empty); signature and extended result 4, authentic, every other flag
  // false, no batch. The entry stays the caller's.
  explicit CCaptureXmlBatchDocument(const CCaptureXmlIndexEntry* entry);
};

#endif
