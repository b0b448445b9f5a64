// One document of a Kofax batch, made from a text-plus record: its path,
// id and class, and the state the batch processing records in it (see
// CaptureDocumentRecord).
//
// Ownership: owned by its batch; the batch pointer is a back reference.
// A plain record: logs nothing, no lock; one thread.
#ifndef TOL_ENGINES_KOFAX_CKOFAXBATCHDOCUMENT_H
#define TOL_ENGINES_KOFAX_CKOFAXBATCHDOCUMENT_H

#include "engines/Capture/CaptureBatchRecord.h"

class CKofaxBatch;
class CKofaxIndexEntry;

class CKofaxBatchDocument : public CaptureDocumentRecord<CKofaxBatch> {
 public:
  // Copies class, id and path of the entry (a null entry leaves them
  // empty); signature and extended result 4, every flag false but
  // authentic, no batch. The entry stays the caller's.
  explicit CKofaxBatchDocument(const CKofaxIndexEntry* entry);
};

#endif
