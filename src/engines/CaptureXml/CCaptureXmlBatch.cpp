/*
 * Builds a batch document by handing the index entry on to the shared record base.
 */
#include "engines/CaptureXml/CCaptureXmlBatch.h"

#include "engines/CaptureXml/CCaptureXmlIndexEntry.h"

CCaptureXmlBatchDocument::CCaptureXmlBatchDocument(const CCaptureXmlIndexEntry* entry)
    : CaptureDocumentRecord(entry) {}
