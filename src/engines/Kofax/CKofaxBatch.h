// One Kofax batch: the values its first record gave, the file it was read
// from (the spool file's name, for the signer thread) and its documents in
// the order they were added (see CaptureBatchRecord). The batch size is
// what the records announce, never the number of documents. A Kofax batch
// has no subfolder of its own.
//
// Ownership: owns its document list and every document in it (deleted with
// the batch); never keeps an entry (AddDocument copies). A plain record:
// logs nothing, no lock; the one thread that built it uses it.
#ifndef TOL_ENGINES_KOFAX_CKOFAXBATCH_H
#define TOL_ENGINES_KOFAX_CKOFAXBATCH_H

#include "engines/Capture/CaptureBatchRecord.h"
#include "engines/Kofax/CKofaxBatchDocument.h"

class CKofaxIndexEntry;

class CKofaxBatch : public CaptureBatchRecord<CKofaxBatch, CKofaxBatchDocument, CKofaxIndexEntry> {};

#endif
