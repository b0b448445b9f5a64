// How the three capture engines differ inside the one batch algorithm of
// CCaptureBatchEngine: a constant row per engine. What differs in the
// files of a batch beyond this table (where the index file goes, which
// folders go after the batch, the batch location test) is the engines'
// own hooks (CCaptureBatchEngine.h).
//
//                         Capture-XML      Kodak                Kofax
//   batch-event module    20               17                   11
//   document / locked /   10298 / 10191 /  11015 / 11009 /      10298 / 10191 /
//   backup texts          10086            11014                10086
//   extracted text        10180            10998                10180
//   sampling              bounds p<1,p>99, PDFs only, first and no bounds, no
//                         first/last, one  last PDF added, % of first/last,
//                         fallback         PDFs                 fallback if j<n
//   backup                documents, index documents, index     documents
//                         and companion
//   review before sign,   yes              no                   no
//   authentic filter
//   refusal while signing 23               Abort, 23            Abort, 23
//   stop after index      yes              no                   no
//   location test         no               yes                  no
//
// Threads: the rows are constants, read from any thread.
#ifndef TOL_ENGINES_CAPTURE_CAPTUREPOLICY_H
#define TOL_ENGINES_CAPTURE_CAPTUREPOLICY_H

#include "engines/base/EngineResult.h"

struct CapturePolicy {
  enum Sampling {
    // Probability above 99: every document; below 1: the first and the
    // last document by their settings; otherwise one draw per document,
    // the first and last added by their settings. None selected and check
    // every batch on: exactly one. Nothing at all for a batch size of 0.
    SAMPLE_CAPTURE_XML,
    // PDF documents only, one draw per document (PDF or not), no bounds;
    // check every batch adds the first and the last PDF; the percentage is
    // of the PDFs.
    SAMPLE_KODAK,
    // One draw per document, no bounds, no first or last; none selected
    // and check every batch on: one more draw, kept only when it names a
    // listed document.
    SAMPLE_KOFAX
  };

  // The engine's class name: its logger is "Tollomar." + this, its
  // traces read "entering <class>::<operation>".
  const char* engineClass;
  // Event module of the batch events (10086, 10119, 10120, 10222-10227,
  // 10247, 10296 and the document-of-batch notice).
  int batchModule;
  // Catalogue ids: which document of which batch is signed now; a locked
  // document; the backup of a batch begins.
  unsigned documentText;
  unsigned lockedText;
  unsigned backupText;
  // A batch was read from its index file.
  unsigned extractedText;
  Sampling sampling;
  // The index file (and its companion) is backed up with the documents.
  bool backupIndex;
  // The engine offers review before signing, and then signs only the
  // documents the operator did not refuse.
  bool reviewBeforeSign;
  // A refusal while signing ends the signing session (the core's Abort).
  bool abortOnRefusal;
  // The engine offers stop after index (event 10105 and the core's Abort
  // after a stored, rolled-back or refused batch).
  bool stopAfterIndex;
  // The review may ask for the internal PDF viewer.
  bool internalViewer;
  // The operator's answer is recorded in the document (reviewed,
  // authentic).
  bool recordReview;
  // CheckBatchLocation runs before anything else of the batch.
  bool locationTest;
  // What SignDocument returns when a document's output folder levels
  // cannot be made (a failure either way).
  int levelsFailedResult = Tollomar::EngineResult::kDocumentFailed;

  static const CapturePolicy& CaptureXml();
  static const CapturePolicy& Kodak();
  static const CapturePolicy& Kofax();
};

#endif
