/*
 * Holds the constant settings row of each capture engine, which the shared batch algorithm reads
 * in place of branching on the engine. Each accessor builds its row on the first call and returns
 * the same object from then on, so a caller may keep the reference.
 */
#include "engines/Capture/CapturePolicy.h"

#include "logging/ILogTarget.h"

const CapturePolicy& CapturePolicy::CaptureXml() {
  // Values go by field position: after the module come the document, locked, backup and extracted
  // texts, all unsigned, so two swapped ids would still compile.
  static const CapturePolicy row{"CCaptureXmlEngine", MODULE_CAPTURE_XML, 10298, 10191, 10086, 10180, SAMPLE_CAPTURE_XML,
                                 /*backupIndex=*/true, /*reviewBeforeSign=*/true, /*abortOnRefusal=*/false,
                                 /*stopAfterIndex=*/true, /*internalViewer=*/true, /*recordReview=*/true,
                                 /*locationTest=*/false};
  return row;
}

const CapturePolicy& CapturePolicy::Kodak() {
  // The only row that sets levelsFailedResult; the other two omit this last field and take its
  // default, kDocumentFailed.
  static const CapturePolicy row{"CKodakEngine",
                                 MODULE_KODAK,
                                 11015,
                                 11009,
                                 11014,
                                 10998,
                                 SAMPLE_KODAK,
                                 /*backupIndex=*/true,
                                 /*reviewBeforeSign=*/false,
                                 /*abortOnRefusal=*/true,
                                 /*stopAfterIndex=*/false,
                                 /*internalViewer=*/false,
                                 /*recordReview=*/false,
                                 /*locationTest=*/true,
                                 /*levelsFailedResult=*/Tollomar::EngineResult::kNotRunning};
  return row;
}

const CapturePolicy& CapturePolicy::Kofax() {
  static const CapturePolicy row{"CKofaxEngine", MODULE_KOFAX, 10298, 10191, 10086, 10180, SAMPLE_KOFAX,
                                 /*backupIndex=*/false, /*reviewBeforeSign=*/false, /*abortOnRefusal=*/true,
                                 /*stopAfterIndex=*/false, /*internalViewer=*/false, /*recordReview=*/false,
                                 /*locationTest=*/false};
  return row;
}
