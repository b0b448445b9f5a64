// The checks of a new signature in its work file (SignatureVerifier.h).
#include "engines/base/SignatureVerifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "config/entities/CSignatureModeDescriptor.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "engines/base/CDocumentApi.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CDetachedVerificationResult.h"
#include "ostrelapi/core/CSignatureDescriptor.h"
#include "ostrelapi/core/CVerificationDescriptor.h"
#include "ostrelapi/core/CVerificationResult.h"
#include "ostrelapi/core/StopToken.h"
#include "remotesign/IRemoteSignConnector.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/Logging.h"

using ostrelapi::core::CCertRaw;
using ostrelapi::core::CDetachedVerificationResult;
using ostrelapi::core::CVerificationDescriptor;
using ostrelapi::core::CVerificationResult;
using ostrelapi::core::CVerificationResultItem;
using Tollomar::HeldFile;

// Turns a signed work file into a yes or no and a trail of verification events. Check screens the
// held file and routes it by signature kind. The detached, time-stamp, embedded and TIFF paths
// then share one order: held files tested, a start event, a verification descriptor filled, the
// document API called inside a try block, the stop tested, and only then a verdict reported. The
// digest path ends before any API call. The paths share the API, the signature modes and the stop,
// and change none of them.
log4cxx::LoggerPtr SignatureVerifier::logger = Tollomar::GetClassLogger("SignatureVerifier");

namespace {

// The time-stamp and TIFF checks pass this value whatever the connector says; the detached and
// embedded checks take theirs from VerificationObject.
constexpr int kObjectSignature = 1;
constexpr int kObjectWithSigningTime = 9;

struct Signer {
  wxString name;
  wxString serial;
  wxString issuer;
};

// A missing certificate gives three empty texts, so the event still goes out and the verdict does
// not change.
Signer SignerOf(const CCertRaw* certificate) {
  Signer signer;
  if (certificate != nullptr) {
    signer.name = certificate->getSignerCN();
    signer.serial = certificate->getSerialNum();
    signer.issuer = certificate->getIssuerCN();
  }
  return signer;
}

}  // namespace

SignatureVerifier::SignatureVerifier(EventSink event, ConnectorSource connector,
                                     const ostrelapi::core::StopToken& stop)
    : m_event(std::move(event)), m_connector(std::move(connector)), m_stop(stop) {}

// Asks the source anew at each call, so a connector that appears later counts from the next check
// on. The source itself is tested first, because calling an empty std::function throws, and this
// call stands outside the try blocks.
int SignatureVerifier::VerificationObject() const {
  IRemoteSignConnector* connector = m_connector ? m_connector() : nullptr;
  // The && binds tighter than the ?:, so 9 needs both a connector and its yes; a null connector
  // gives 1.
  return connector != nullptr && connector->CheckSignatureSigningTime() ? kObjectWithSigningTime
                                                                        : kObjectSignature;
}

bool SignatureVerifier::CheckOnlyLastSignature() const {
  return m_modes != nullptr && m_modes->IsCheckOnlyLastSignature();
}

// The order of the tests decides for a descriptor that answers yes to more than one kind. When the
// work file is refused here, `out` keeps the caller's value.
bool SignatureVerifier::Check(ostrelapi::core::CSignatureDescriptor* descriptor, CTaskDescriptor* task,
                              const wxString& file, const HeldFile& work, bool* out) {
  // A work file that is missing or cannot be read is not a signature that
  // passed: it fails instead of being skipped.
  struct stat st {};
  // The order matters: fstat needs an open descriptor, and st_mode means something only once fstat
  // has succeeded. Asking the descriptor rather than the path examines the very file that is
  // verified next.
  if (!work.ok() || fstat(work.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    m_event(EVENT_ERROR, MODULE_VERIFICATION, file, CMsg(10214));
    return false;
  }
  if (descriptor->isEmbeddedSignature()) return CheckEmbeddedSignature(task, file, work, out);
  // A TIFF signature with a time stamp is a TIFF signature, not a bare
  // time-stamp response.
  if (descriptor->isTiffEmbeddedSignature()) return CheckTiffSignature(task, file, work, out);
  if (descriptor->isTimestampedSignature()) return CheckTSR(task, file, work, out);
  if (descriptor->isDigestSignature()) return CheckDigestSignature(task, file, work, out);
  // The fallback for a descriptor that answered no to all four questions.
  return CheckDetachedSignature(task, file, work, out);
}

bool SignatureVerifier::CheckDetachedSignature(CTaskDescriptor* task, const wxString& file,
                                               const HeldFile& work, bool* out) {
  return CheckSeparateFile(task, file, work, out, VerificationObject());
}

bool SignatureVerifier::CheckTSR(CTaskDescriptor* task, const wxString& file, const HeldFile& work,
                                 bool* out) {
  return CheckSeparateFile(task, file, work, out, kObjectSignature);
}

// The held content is the signed document and `work` the separate signature. The two callers
// differ only in `object`: 1 for a time-stamp response, 1 or 9 for a detached signature.
bool SignatureVerifier::CheckSeparateFile(CTaskDescriptor* task, const wxString& file, const HeldFile& work,
                                          bool* out, int object) {
  // No later line changes this, so a false return from here, even after a stop, leaves *out true.
  if (out != nullptr) *out = true;
  const wxString source = task->getDocumentDescriptor()->getSourcefile();
  const HeldFile& content = task->getDocumentDescriptor()->getContent();
  // Check has tested `work` already, but the five checks are public and can be called without it.
  if (!content.ok() || !work.ok()) {
    m_event(EVENT_ERROR, MODULE_VERIFICATION, file, CMsg(10214));
    return false;
  }
  // Marks the start of the check, not its outcome, and names the document; the outcome events
  // below name the signature file.
  m_event(EVENT_SUCCESS, MODULE_VERIFICATION, source, CMsg(10221));
  CVerificationDescriptor verification;
  verification.setVerificationModel(1);
  verification.setVerificationObject(object);
  verification.setCheckOnlyLastSignature(CheckOnlyLastSignature());
  std::unique_ptr<CDetachedVerificationResult> result;
  try {
    // reset takes ownership of the returned result. If the call throws, `result` stays null and
    // the null test below reports it, unless a stop came first.
    result.reset(m_api->CheckDetachedSignature(content, work, &verification, m_stop));
  } catch (...) {
    LOG4CXX_ERROR(logger, "CheckDetachedSignature failed with an exception");
  }
  // Cut short by a stop: no verdict, no event (the road ends as stopped).
  if (m_stop.stopped()) return false;
  if (!result) {
    m_event(EVENT_ERROR, MODULE_VERIFICATION, file, CMsg(10299));
    return false;
  }
  // Zero is the only passing code; any other is reported with the API's own description.
  if (result->getResult() != 0) {
    m_event(EVENT_ERROR, MODULE_VERIFICATION, file, CFMsg(10300, result->getDescription()));
    return false;
  }
  const Signer signer = SignerOf(result->getCertificate());
  m_event(EVENT_SUCCESS, MODULE_VERIFICATION, file, CFMsg(10301, signer.name, signer.serial, signer.issuer));
  return true;
}

// The file name is unused because the events here all name the source document.
bool SignatureVerifier::CheckEmbeddedSignature(CTaskDescriptor* task, const wxString&, const HeldFile& work,
                                               bool* out) {
  if (out != nullptr) *out = false;
  const wxString source = task->getDocumentDescriptor()->getSourcefile();
  // The content must be held although the API call below is given only the work file.
  if (!task->getDocumentDescriptor()->getContent().ok() || !work.ok()) {
    m_event(EVENT_ERROR, MODULE_VERIFICATION, source, CMsg(10214));
    return false;
  }
  m_event(EVENT_SUCCESS, MODULE_VERIFICATION, source, CMsg(10221));
  CVerificationDescriptor verification;
  verification.setVerificationModel(1);
  verification.setVerificationObject(VerificationObject());
  verification.setSSLActive(true);
  verification.setCheckOnlyLastSignature(CheckOnlyLastSignature());
  std::unique_ptr<CVerificationResult> result;
  try {
    result.reset(m_api->CheckEmbeddedSignatures(work, &verification, m_stop));
  } catch (...) {
    LOG4CXX_ERROR(logger, "CheckEmbeddedSignatures failed with an exception");
  }
  // Cut short by a stop: no verdict, no event (the road ends as stopped).
  if (m_stop.stopped()) return false;
  if (!result) {
    m_event(EVENT_ERROR, MODULE_VERIFICATION, source, CMsg(10299));
    return false;
  }
  wxList* items = result->getResults();
  // Covers a null list too, so the loops below run only over a list with items.
  const bool empty = items == nullptr || items->IsEmpty();
  if (result->isValid()) {
    // "Valid" without a single examined signature proves nothing.
    if (empty) {
      m_event(EVENT_ERROR, MODULE_VERIFICATION, source, CMsg(10299));
      return false;
    }
    for (wxList::compatibility_iterator node = items->GetFirst(); node; node = node->GetNext()) {
      const CVerificationResultItem* item = static_cast<const CVerificationResultItem*>(node->GetData());
      const Signer signer = SignerOf(item->getCertificate());
      // The index is raised by one for display: index 0 is reported as signature 1.
      m_event(EVENT_SUCCESS, MODULE_VERIFICATION, source,
              CFMsg(10407, item->getSignaturIndex() + 1, signer.name, signer.serial, signer.issuer));
    }
    return true;
  }
  // With no item to blame, the reason comes from the result as a whole, as text and code:
  // "unreadable" with code 12 becomes "unreadable [12]".
  if (empty) {
    const wxString reason =
        wxString::Format("%s [%d]", result->getErrorDescription(), result->getErrorCode());
    m_event(EVENT_ERROR, MODULE_VERIFICATION, source, CFMsg(10300, reason));
    return false;
  }
  int failures = 0;
  for (wxList::compatibility_iterator node = items->GetFirst(); node; node = node->GetNext()) {
    const CVerificationResultItem* item = static_cast<const CVerificationResultItem*>(node->GetData());
    // Only RESULT_FAILED counts as a failure; an item with another result gets a success event
    // although the whole check returns false.
    if (item->getResult() == CVerificationResultItem::RESULT_FAILED) {
      ++failures;
      m_event(EVENT_ERROR, MODULE_VERIFICATION, source,
              CFMsg(10406, item->getSignaturIndex() + 1, item->getDescription()));
    } else {
      const Signer signer = SignerOf(item->getCertificate());
      m_event(EVENT_SUCCESS, MODULE_VERIFICATION, source,
              CFMsg(10407, item->getSignaturIndex() + 1, signer.name, signer.serial, signer.issuer));
    }
  }
  // Three signatures with one failed give true; none or two failed give false. The return value is
  // false in each case, so a caller learns this only through `out`.
  if (out != nullptr) *out = failures == 1;
  return false;
}

// Follows the embedded check, but with the fixed object 1 and without a count of failures, so *out
// stays false even when the signature is accepted.
bool SignatureVerifier::CheckTiffSignature(CTaskDescriptor* task, const wxString& file, const HeldFile& work,
                                           bool* out) {
  if (out != nullptr) *out = false;
  const wxString source = task->getDocumentDescriptor()->getSourcefile();
  if (!task->getDocumentDescriptor()->getContent().ok() || !work.ok()) {
    m_event(EVENT_ERROR, MODULE_VERIFICATION, file, CMsg(10214));
    return false;
  }
  m_event(EVENT_SUCCESS, MODULE_VERIFICATION, source, CMsg(10221));
  CVerificationDescriptor verification;
  verification.setVerificationModel(1);
  verification.setVerificationObject(kObjectSignature);
  verification.setCheckOnlyLastSignature(CheckOnlyLastSignature());
  std::unique_ptr<CVerificationResult> result;
  try {
    result.reset(m_api->CheckTiffSignatures(work, &verification, m_stop));
  } catch (...) {
    LOG4CXX_ERROR(logger, "CheckTiffSignatures failed with an exception");
  }
  // Cut short by a stop: no verdict, no event (the road ends as stopped).
  if (m_stop.stopped()) return false;
  // A missing result and an invalid one share one event; no single signature is reported in either
  // case.
  if (!result || !result->isValid()) {
    m_event(EVENT_ERROR, MODULE_VERIFICATION, source, CMsg(10299));
    return false;
  }
  wxList* items = result->getResults();
  if (items == nullptr || items->IsEmpty()) return false;
  for (wxList::compatibility_iterator node = items->GetFirst(); node; node = node->GetNext()) {
    const CVerificationResultItem* item = static_cast<const CVerificationResultItem*>(node->GetData());
    const Signer signer = SignerOf(item->getCertificate());
    m_event(EVENT_SUCCESS, MODULE_VERIFICATION, source,
            CFMsg(10301, signer.name, signer.serial, signer.issuer));
  }
  return true;
}

// The answer depends only on the document and the work file both being held: the API is not called
// and the stop is not consulted.
bool SignatureVerifier::CheckDigestSignature(CTaskDescriptor* task, const wxString& file,
                                             const HeldFile& work, bool*) {
  const wxString source = task->getDocumentDescriptor()->getSourcefile();
  if (!task->getDocumentDescriptor()->getContent().ok() || !work.ok()) {
    m_event(EVENT_ERROR, MODULE_VERIFICATION, file, CMsg(10214));
    return false;
  }
  m_event(EVENT_SUCCESS, MODULE_VERIFICATION, source, CMsg(10405));
  return true;
}
