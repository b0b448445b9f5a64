// The two steps that the text-index workers (the Kofax index processor
// thread, the Capture-XML index processor thread) take the same way over
// their own batch types: grouping parsed records into batches, and the
// records of a batch in the record layout of TextIndexFormat.
//
// Batch is CKofaxBatch or CCaptureXmlBatch, Document its document class,
// Parser a class whose ParseEntry(wxString) returns a new entry or null.
// Stateless; the caller's thread.
#ifndef TOL_ENGINES_KOFAX_TEXTINDEXBATCHES_H
#define TOL_ENGINES_KOFAX_TEXTINDEXBATCHES_H

#include <log4cxx/logger.h>
#include <wx/arrstr.h>
#include <wx/list.h>
#include <wx/string.h>

#include <memory>
#include <string>
#include <type_traits>

#include "engines/Kofax/TextIndexFormat.h"

namespace TextIndexBatches {

// Parses each entry and adds it to the first batch of `batches` (Batch*,
// appended as needed, with the values of the entry that opens it; they
// belong to the list's owner) whose name equals its batch name ignoring
// case. An entry that does not parse is traced "invalid entry found" and
// added to `invalid` (when given) unless it holds blanks only.
template <typename Batch, typename Parser>
void Sort(Parser& parser, const wxArrayString& entries, wxList* batches, const log4cxx::LoggerPtr& logger,
          wxArrayString* invalid) {
  using Entry = std::remove_pointer_t<decltype(parser.ParseEntry(wxString()))>;
  for (const wxString& text : entries) {
    std::unique_ptr<Entry> entry(parser.ParseEntry(text));
    if (!entry) {
      LOG4CXX_DEBUG(logger, "invalid entry found");
      if (invalid != nullptr && !text.Strip(wxString::both).empty()) invalid->Add(text);
      continue;
    }
    Batch* batch = nullptr;
    for (wxList::compatibility_iterator node = batches->GetFirst(); node && !batch; node = node->GetNext()) {
      Batch* candidate = static_cast<Batch*>(node->GetData());
      if (candidate->GetBatchName().CmpNoCase(entry->GetBatchName()) == 0) batch = candidate;
    }
    if (batch == nullptr) {
      batch = new Batch();
      batch->SetBatchName(entry->GetBatchName());
      batch->SetBatchClass(entry->GetBatchClass());
      batch->SetBatchSize(entry->GetBatchSize());
      batch->SetBatchDate(entry->GetBatchDate());
      batch->SetBatchTime(entry->GetBatchTime());
      batch->SetOperator(entry->GetOperator());
      batches->Append(batch);
    }
    batch->AddDocument(entry.get());
  }
}

// One record per document of the batch, in list order (null items
// skipped): the batch's values and the document's id, class and path.
template <typename Document, typename Batch>
std::string Records(const Batch* batch) {
  std::string out;
  if (batch == nullptr) return out;
  TextIndexFormat::Record record;
  record.batchClass = batch->GetBatchClass();
  record.batchTime = batch->GetBatchTime();
  record.batchDate = batch->GetBatchDate();
  record.batchName = batch->GetBatchName();
  record.operatorName = batch->GetOperator();
  record.batchSize = batch->GetBatchSize();
  for (wxList::compatibility_iterator node = batch->GetDocuments()->GetFirst(); node; node = node->GetNext()) {
    const Document* document = static_cast<const Document*>(node->GetData());
    if (document == nullptr) continue;
    record.documentId = document->GetDocumentId();
    record.documentClass = document->GetDocumentClass();
    record.path = document->GetPath();
    out += TextIndexFormat::FormatRecord(record);
  }
  return out;
}

}  // namespace TextIndexBatches

#endif
