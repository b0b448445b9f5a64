// One Capture-XML batch: the index file it was read from, its identity, its
// own subfolder (empty when the engine keeps none) and its documents in the
// order they were added (see CaptureBatchRecord).
//
// Ownership: owns its document list and every document in it (deleted with
// the batch); never owns an entry (AddDocument copies). A plain record:
// logs nothing, no lock; the one thread that built it uses it.
#ifndef TOL_ENGINES_CAPTUREXML_CCAPTUREXMLBATCH_H
#define TOL_ENGINES_CAPTUREXML_CCAPTUREXMLBATCH_H

#include "engines/Capture/CaptureBatchRecord.h"
#include "engines/CaptureXml/CCaptureXmlBatchDocument.h"

class CCaptureXmlIndexEntry;

class CCaptureXmlBatch
    : public CaptureBatchRecord<CCaptureXmlBatch, CCaptureXmlBatchDocument, CCaptureXmlIndexEntry> {};

#endif
