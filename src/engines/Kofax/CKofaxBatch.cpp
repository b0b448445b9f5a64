/*
 * Leaves building a document from its entry to the shared record.
 */
#include "engines/Kofax/CKofaxBatch.h"

#include "engines/Kofax/CKofaxIndexEntry.h"

CKofaxBatchDocument::CKofaxBatchDocument(const CKofaxIndexEntry* entry) : CaptureDocumentRecord(entry) {}
