/*
 * Adds documents to a batch: the back reference is set before the document joins the list, and
 * null is ignored.
 */
#include "engines/KodakCP/CKodakBatch.h"

#include "engines/KodakCP/CKodakBatchDocument.h"

CKodakBatch::CKodakBatch() = default;

CKodakBatch::~CKodakBatch() = default;

void CKodakBatch::AddDocument(CKodakBatchDocument* document) {
  if (document == nullptr) return;
  document->SetBatch(this);
  Append(document);
}
