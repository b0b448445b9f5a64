// The local signing road of one document, its document-API call, the hash
// report, and the treatment of the card errors with repeated signing.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <wx/file.h>

#include <chrono>
#include <memory>
#include <vector>

#include "config/entities/CCSPModuleDescriptor.h"
#include "config/entities/CConfiguration.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/CspMode.h"
#include "config/entities/SignatureMode.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "engines/base/BaseEngineRoadScope.h"
#include "engines/base/CBaseEngine.h"
#include "engines/base/CDocumentApi.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/EngineResult.h"
#include "engines/base/PreparedDescriptors.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "logging/LogTargetWriter.h"
#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CSignSession.h"
#include "ostrelapi/core/CSignatureFormField.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/hash/CFileHash.h"
#include "util/AtomicFile.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/PlacementLedger.h"
#include "util/SmallFile.h"
#include "util/TreeFolder.h"
#include "util/UniqueFd.h"

using ostrelapi::core::CCertRaw;
using ostrelapi::core::CSignatureDescriptor;
using ostrelapi::core::CSignatureStatus;
using ostrelapi::core::CSignSession;
namespace ErrorCode = ostrelapi::core::ErrorCode;

namespace {

namespace Mode = Tollomar::Configuration::SignatureMode;
namespace Result = Tollomar::EngineResult;

struct HashName {
  const char* name;
  int id;
};

// The configuration's digest algorithm as named in events and as
// identified to CFileHash; SHA-256 for anything unknown.
HashName HashOf(int algorithm) {
  switch (algorithm) {
    case 0:
      return {"SHA-1", ostrelapi::hash::CFileHash::HASH_SHA1};
    case 2:
      return {"SHA-384", ostrelapi::hash::CFileHash::HASH_SHA384};
    case 3:
      return {"SHA-512", ostrelapi::hash::CFileHash::HASH_SHA512};
    case 4:
      return {"RIPEMD-160", ostrelapi::hash::CFileHash::HASH_RIPEMD160};
    default:
      return {"SHA-256", ostrelapi::hash::CFileHash::HASH_SHA256};
  }
}

bool IsPinRefusal(int code) {
  return code == ErrorCode::PIN_INCORRECT || code == ErrorCode::PIN_LOCKED ||
         code == ErrorCode::PIN_REJECTED_BEFORE || code == ErrorCode::PIN_REQUIRED;
}

CSignatureStatus Failure(int code) {
  return CSignatureStatus(code, ostrelapi::core::DefaultErrorText(code),
                          ostrelapi::core::DefaultSeverity(code));
}

}  // namespace

// What one call of the local road works on.
struct CBaseEngine::RoadState {
  CTaskDescriptor* task = nullptr;
  SignResultDescriptor* result = nullptr;
  CSignatureDescriptor* prepared = nullptr;
  CSignatureDescriptor* copy = nullptr;
  // The name in events, and the file the bytes are read from.
  wxString source;
  Tollomar::HeldFile content;
  wxString work;
  CSignatureStatus status;
  bool hashFromSettings = false;
};

int CBaseEngine::Sign(CTaskDescriptor* task, SignResultDescriptor* result) {
  if (task == nullptr || result == nullptr) return Result::kNotRunning;
  return Sign(task, m_descriptors->Choose(task, false), result);
}

int CBaseEngine::Sign(CTaskDescriptor* task, CSignatureDescriptor* descriptor, SignResultDescriptor* result) {
  LOG4CXX_DEBUG(logger, "entering TollomarCore::sign");
  if (task == nullptr || result == nullptr) return Result::kNotRunning;
  RoadScope scope(this);
  wxStopWatch watch;
  const int fileType = task->getDocumentDescriptor()->getFiletype();
  if (m_stopRequested) return EndStopped(result);
  if (m_status != STATUS_RUNNING) {
    result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
    SetCause(result, ErrorCode::SESSION_NOT_OPEN, EngineMessages::Text(EngineMessages::NOT_RUNNING));
    return Result::kNotRunning;
  }
  if (!CheckSessionConstraints()) {
    Event(EVENT_INFO, MODULE_SIGNATURE_SESSION, "", CMsg(10105));
    AbortSession();
    result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
    SetCause(result, ErrorCode::SESSION_NOT_OPEN, CMsg(10105));
    return Result::kNotRunning;
  }
  bool finalTest = true;
  const int value = SignLocal(task, descriptor, result, fileType, watch, &finalTest);
  if (finalTest && !CheckSessionConstraints()) {
    Event(EVENT_INFO, MODULE_SIGNATURE_SESSION, "", CMsg(10105));
    AbortSession();
  }
  return WithCause(value, result);
}

void CBaseEngine::SetCause(SignResultDescriptor* result, int code, const wxString& text) {
  if (result == nullptr) return;
  result->SetOstrelApiResult(code);
  result->SetOstrelApiMessage(text);
}

int CBaseEngine::EndStopped(SignResultDescriptor* result) {
  if (result == nullptr) return Result::kNotRunning;
  result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
  SetCause(result, ErrorCode::STOPPED, ostrelapi::core::DefaultErrorText(ErrorCode::STOPPED));
  return Result::kNotRunning;
}

bool CBaseEngine::EndedByStop(const SignResultDescriptor& result) {
  return result.GetOstrelApiResult() == ErrorCode::STOPPED;
}

int CBaseEngine::WithCause(int value, SignResultDescriptor* result) {
  if (result == nullptr || value == Result::kDone) return value;
  if (value == Result::kNotSigned) {
    // Left by configuration: nothing failed, but the text says so.
    if (result->GetOstrelApiMessage().empty()) result->SetOstrelApiMessage(CMsg(10294));
    return value;
  }
  // The document API's success is no answer for a road that failed.
  if (result->GetOstrelApiResult() == ErrorCode::OK)
    SetCause(result, ErrorCode::GENERAL, ostrelapi::core::DefaultErrorText(ErrorCode::GENERAL));
  return value;
}

int CBaseEngine::SignLocal(CTaskDescriptor* task, CSignatureDescriptor* descriptor,
                           SignResultDescriptor* result, int fileType, wxStopWatch& watch, bool* finalTest) {
  TaskDocumentDescriptor* document = task->getDocumentDescriptor();
  if (descriptor == nullptr) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, document->getSourcefile(), CMsg(10289));
    SetCause(result, ErrorCode::INVALID_ARGUMENT, CMsg(10289));
    return Result::kNotReady;
  }
  watch.Start();
  RoadState road;
  road.task = task;
  road.result = result;
  road.prepared = descriptor;
  road.source = document->getSourcefile();
  road.content = document->getContent();
  auto fail = [&](const CSignatureStatus& status) {
    result->SetOstrelApiResult(status.getErrorCode());
    result->SetOstrelApiMessage(status.getErrorDescription());
    ++m_processed;
    return ReportStatusError(status, road.source, result);
  };
  if (document->isPathRefused()) return fail(Failure(ErrorCode::INVALID_ARGUMENT));
  // Only what the engine opened is read: a record without it is never
  // read by its name instead.
  if (!road.content.ok()) return fail(Failure(ErrorCode::SOURCE_NOT_READABLE));
  // A stop ends the road with nothing of it in the work directory.
  const auto stopped = [&] {
    if (!road.work.empty()) m_work->Remove(road.work);
    return EndStopped(result);
  };
  // An engine that keeps its tasks leaves this one, untouched, while the
  // work folder is replaced (told once by the folder).
  const auto workFolderGone = [&] { return WaitsForWorkFolder() && !m_work->InPlace(); };

  const wxString directory = GetWorkDirectory(false);
  // Stale work files are swept at most once a minute.
  const long long nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
  long long lastMs = m_lastCleanupMs;
  if (!directory.empty() && (lastMs < 0 || nowMs - lastMs >= Tollomar::Limits::kWorkSweepMillis) &&
      m_lastCleanupMs.compare_exchange_strong(lastMs, nowMs))
    CleanupTemp(directory, Tollomar::Limits::kWorkFileAgeMinutes);
  LOG4CXX_DEBUG(logger, "Processing tempdir: " << Tollomar::ToLog(directory));

  const CSignatureModeDescriptor* modes = m_signatureModes;
  if (fileType == TaskDocumentDescriptor::FILETYPE_IMAGE && modes != nullptr &&
      modes->GetImageMode() == Mode::kConvertImage) {
    // The PDF is a work file: nobody but the service can change it before
    // it is signed. Its name below the roots is the image's with ".pdf".
    const wxString pdf = m_work->Make(document->getFilename() + ".pdf");
    bool converted = false;
    try {
      const WorkFolder::Entry made = m_work->Find(pdf);
      converted = !pdf.empty() && made.ok() && m_api->ConvertImage(road.content, made.Output(), RoadStop());
    } catch (...) {
      LOG4CXX_ERROR(logger, "ConvertImage failed with an exception");
    }
    // Held from now on like the document it replaces: read from this
    // descriptor only.
    const Tollomar::HeldFile made =
        converted ? Tollomar::HeldFile(Tollomar::UniqueFd(m_work->OpenForReading(pdf))) : Tollomar::HeldFile();
    converted = made.ok();
    if (!converted && !pdf.empty()) m_work->Remove(pdf);
    if (!converted && (RoadStop().stopped() || (pdf.empty() && workFolderGone()))) return EndStopped(result);
    if (converted) {
      Event(EVENT_SUCCESS, MODULE_SIGNATURE, road.source, CMsg(10179));
      task->setConvertedDocument(true);
      document->setOriginfile(road.source);
      task->processFile(road.source + ".pdf");
      document->setContent(made);
      document->setConvertedFile(pdf);
      road.source = document->getSourcefile();
      road.content = made;
      road.prepared = m_descriptors->Pdf();
    } else {
      Event(EVENT_ERROR, MODULE_SIGNATURE, road.source, CMsg(10178));
      road.prepared = m_descriptors->Binary();
    }
  }

  // The prepared descriptors are shared by parallel roads: the hash is set
  // and the road's copy taken in one step.
  int hashAlgorithm = 0;
  std::unique_ptr<CSignatureDescriptor> copy = m_descriptors->RoadCopy(
      road.prepared, m_configuration != nullptr ? m_configuration->GetDigestAlgo() : 1,
      task->getDigestAlgorithmID(), &hashAlgorithm);
  task->setSignatureType(SignatureTypeOf(road.prepared));

  const int mode = SignatureModeFor(fileType, false);
  if (mode == Mode::kIgnored || mode == Mode::kMove || mode == Mode::kCopy) {
    result->SetSigResult(SignResultDescriptor::SIGRESULT_NOT_SIGNED);
    return PassThrough(mode, task, road.source, result);
  }

  // A stop from here on leaves the converted PDF to the engine, as a
  // failure would (the hot folder's Discard removes it).
  if (!ReportHash(road.source, road.content, hashAlgorithm, road.prepared->isDigestSignature()))
    return stopped();

  road.copy = copy.get();
  CSignatureStatus refusal;
  if (!ApplyTaskSettings(task, road.copy, road.source, TaskSettingsOptions(), &road.hashFromSettings,
                         &refusal))
    return fail(refusal);
  const bool inDocument = road.copy->isEmbeddedSignature() || road.copy->isTiffEmbeddedSignature();
  road.work = m_work->FreshName(inDocument ? document->getFilename() : document->getSignatureFilename(road.copy));
  if (road.work.empty()) return workFolderGone() ? stopped() : fail(Failure(ErrorCode::TARGET_NOT_WRITABLE));

  road.status = SignDocument(road.content, road.work, road.copy, m_certificate.get(), m_session);
  road.status = NamedAsSource(road.status, road.content, road.source);
  result->SetOstrelApiResult(road.status.getErrorCode());
  result->SetOstrelApiMessage(road.status.getErrorDescription());

  if (HandleCardErrors(road)) {
    *finalTest = false;
    return Result::kDeviceFailed;
  }
  if (road.status.getErrorCode() == ErrorCode::STOPPED) return stopped();

  bool ok = true;
  int continuation = 1;
  if (modes != nullptr && modes->IsCheckSignature() && road.status.getErrorCode() == 0) {
    bool flag = false;
    ok = doCheckSignature(road.copy, task, road.work, &flag);
    // A check cut short is no verdict on the new signature.
    if (!ok && RoadStop().stopped()) return stopped();
    if (!ok) {
      ++m_failed;
      result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
      SetCause(result, ErrorCode::VERIFY_SIGNATURE_INVALID,
               EngineMessages::Text(EngineMessages::SIGNATURE_NOT_CONFIRMED));
      continuation = 3;
    }
  }
  OnFinishSignature();
  if (continuation == 1 && road.status.getErrorCode() == 0) {
    wxString destination = document->getDestfile();
    if (!inDocument)
      destination = wxString::Format("%s.%s", destination, document->getSignatureFileExt(road.copy));
    // A result of a document that has changed meanwhile replaces nothing.
    const bool unchanged = SourceUnchanged(task);
    if (!unchanged) SetCause(result, ErrorCode::GENERAL, EngineMessages::Text(EngineMessages::SOURCE_CHANGED));
    const bool placed = unchanged && TransferWithRetries(task, road.source, road.work, destination, result);
    if (unchanged && !placed && EndedByStop(*result)) return stopped();
    if (!placed) {
      ++m_failed;
      result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
      continuation = 6;
      ok = false;
    }
  }
  // The success text tells what was made: the copy, fallbacks included.
  const bool timestamped = road.copy->isTimestampedSignature();
  const bool embedded = road.copy->isEmbeddedSignature();
  road.copy = nullptr;
  copy.reset();
  ++m_processed;
  const long long elapsedMicros = watch.TimeInMicro().GetValue();

  // An attempt given up keeps nothing in the work directory: the work
  // file of a result that was not placed goes at once.
  if (!ok || road.status.getErrorCode() != 0)
    m_work->Remove(road.work);
  if (!ok) return continuation;
  if (road.status.getErrorCode() != 0) return ReportStatusError(road.status, road.source, result);
  // The converted PDF has served; after a failure it stays for the engine
  // (the hot folder puts it beside the image in the error tree).
  if (task->isConvertedDocument())
    m_work->Remove(document->getConvertedFile());

  // Only what an offline validator needs (time stamp, chain, revocation
  // data) is B-LT; otherwise what is missing.
  if (road.status.hasLongTermValidationData()) {
    Event(EVENT_SUCCESS, MODULE_SIGNATURE, road.source, CMsg(10464));
  } else if (!road.status.getLongTermValidationGap().empty()) {
    Event(EVENT_INFO, MODULE_SIGNATURE, road.source,
          wxString::Format(EngineMessages::Text(EngineMessages::LONG_TERM_INCOMPLETE),
                           road.status.getLongTermValidationGap()));
  }
  const int ms = static_cast<int>(elapsedMicros / 1000);
  int textId = 10302;
  if (timestamped) textId = embedded ? 10466 : 10363;
  ReportSigned(road.source, CFMsg(textId, ms));
  result->SetSigResult(task->isDetachedSignature() ? SignResultDescriptor::SIGRESULT_SIGNED_DETACHED
                                                   : SignResultDescriptor::SIGRESULT_SIGNED);
  return Result::kDone;
}

int CBaseEngine::PassThrough(int mode, CTaskDescriptor* task, const wxString& source,
                             SignResultDescriptor* result) {
  TaskDocumentDescriptor* document = task->getDocumentDescriptor();
  const wxString destination = document->getDestfile();
  Event(EVENT_SUCCESS, MODULE_SIGNATURE, source, CMsg(10294));
  if (mode != Mode::kMove && mode != Mode::kCopy) return Result::kNotSigned;
  bool done = false;
  if (!DestinationTaken(destination)) {
    OpenedDocument* opened = m_documents.Find(task);
    wxString unused;
    std::string name;
    if (opened != nullptr && Tollomar::SplitFolderPath(destination, &unused, &name) &&
        name == opened->file().name()) {
      // Its destination is where it lies.
      done = opened->Unchanged();
    } else if (mode == Mode::kMove) {
      done = MoveSource(document, destination);
    } else {
      done = CopySource(task, destination);
    }
  }
  // A copy the stop cut short: the document stays as it was.
  if (!done && RoadStop().stopped()) return EndStopped(result);
  if (mode == Mode::kMove)
    Event(done ? EVENT_SUCCESS : EVENT_ERROR, MODULE_SIGNATURE, source, CMsg(done ? 11018 : 11041));
  else
    Event(done ? EVENT_SUCCESS : EVENT_ERROR, MODULE_SIGNATURE, source, CMsg(done ? 11017 : 11040));
  return Result::kNotSigned;
}

bool CBaseEngine::CopySource(CTaskDescriptor* task, const wxString& destination) {
  DeferredEventWaits::WaitCurrent();
  // From the bytes the road reads, not from whatever the name holds now.
  Tollomar::UniqueFd in = task->getDocumentDescriptor()->getContent().OpenAnew();
  if (!in.ok()) return false;
  Tollomar::TreeFolder folder;
  std::string name;
  OpenedDocument* opened = nullptr;
  const Tollomar::TreeFolder::Status status = OpenPlacementFolder(task, destination, &folder, &name, &opened);
  if (status != Tollomar::TreeFolder::Status::Opened) {
    ReportFolderNotPlaced(destination, status);
    return false;
  }
  FileIdentity placed;
  if (!folder.PlaceCopy(in.get(), name, RoadStop(), &placed)) {
    if (folder.error() == ESTALE) ReportFolderNotPlaced(destination, Tollomar::TreeFolder::Status::Replaced);
    return false;
  }
  NotePlaced(destination, folder, name, placed);
  return true;
}

int CBaseEngine::SignatureModeFor(int fileType, bool remote) const {
  const CSignatureModeDescriptor* modes = m_signatureModes;
  if (modes == nullptr) return Mode::kIgnored;
  switch (fileType) {
    case TaskDocumentDescriptor::FILETYPE_PDF:
      return modes->GetPDFMode();
    case TaskDocumentDescriptor::FILETYPE_OTHER:
      return modes->GetBinaryMode();
    case TaskDocumentDescriptor::FILETYPE_IMAGE:
    case 5:
      return modes->GetImageMode();
    case TaskDocumentDescriptor::FILETYPE_XML:
      return modes->GetXMLMode();
    case TaskDocumentDescriptor::FILETYPE_DIGEST:
      if (remote) return Mode::kIgnored;
      return modes->GetDigestMode() == Mode::kBinaryMode ? modes->GetBinaryMode() : modes->GetDigestMode();
    default:
      return Mode::kIgnored;
  }
}

int CBaseEngine::SignatureTypeOf(const CSignatureDescriptor* descriptor) {
  // A time stamp only is a separate .tsr; a TIFF or enveloping signature
  // that carries a time stamp stays what it is.
  return CTaskDescriptor::signatureTypeFor(
      descriptor->isIgnore(), descriptor->isTimestampOnly(), descriptor->isEmbeddedSignature(),
      descriptor->isTiffEmbeddedSignature(), descriptor->isEnvelopedSignature());
}

int CBaseEngine::ReportStatusError(const CSignatureStatus& status, const wxString& source,
                                   SignResultDescriptor* result) {
  Event(EVENT_ERROR, MODULE_SIGNATURE, source,
        CFMsg(10138, status.getErrorDescription(), status.getErrorCode()));
  result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
  ++m_failed;
  if (status.getSeverity() == ostrelapi::core::Severity::kFatal) {
    Event(EVENT_FATAL, MODULE_SIGNATURE, source, CMsg(10162));
    AbortSession();
    return Result::kFatal;
  }
  return Result::kNotRunning;
}

// --- The document-API call -------------------------------------------------------------

CSignatureStatus CBaseEngine::SignDocument(const Tollomar::HeldFile& source, wxString target,
                                           CSignatureDescriptor* descriptor, CCertRaw* certificate,
                                           CSignSession* session) {
  // Left as constructed, the status is the general failure: an exception
  // or a call that never finished is never taken for a signature.
  CSignatureStatus status;
  if (descriptor == nullptr) return status;
  // Written only through the held work folder, whatever its path holds now.
  const WorkFolder::Entry work = m_work->Find(target);
  if (!work.ok()) return status;
  try {
    // The work file moves on at once; its destination's folder is synced.
    ostrelapi::core::helperio::UnsyncedFolderScope unsynced;
    if (descriptor->isTimestampOnly())
      status = m_api->TimestampDocument(source, work.Output(), descriptor, RoadStop());
    else
      status = m_api->SignDocument(source, work.Output(), descriptor, certificate, session, RoadStop());
  } catch (...) {
    LOG4CXX_ERROR(logger, "The document API failed with an exception");
    status = CSignatureStatus();
  }
  return status;
}

CSignatureStatus CBaseEngine::NamedAsSource(const CSignatureStatus& status, const Tollomar::HeldFile& content,
                                            const wxString& source) {
  wxString text = status.getErrorDescription();
  const wxString name = content.NameText();
  if (name.empty() || text.Replace(name, source) == 0) return status;
  return CSignatureStatus(status.getErrorCode(), text, status.getSeverity());
}

CSignatureStatus CBaseEngine::GuardedProviderSign(const Tollomar::HeldFile& source, const wxString& target,
                                                  CSignatureDescriptor* descriptor) {
  const WorkFolder::Entry work = m_work->Find(target);
  if (!work.ok()) return CSignatureStatus();
  try {
    ostrelapi::core::helperio::UnsyncedFolderScope unsynced;
    return m_api->SignDocument(source, work.Output(), descriptor, m_certificate.get(), m_session, RoadStop());
  } catch (...) {
    LOG4CXX_ERROR(logger, "The document API failed with an exception");
  }
  return CSignatureStatus();
}

void CBaseEngine::ComputeHash(const wxString& file, const Tollomar::HeldFile& content, int hashAlgorithm,
                              bool digestFile, bool logIt) {
  // Nothing of it is used but the event.
  if (logIt) ReportHash(file, content, hashAlgorithm, digestFile);
}

bool CBaseEngine::ReportHash(const wxString& file, const Tollomar::HeldFile& content, int hashAlgorithm,
                             bool digestFile) {
  const HashName hash = HashOf(hashAlgorithm);
  wxString text;
  if (digestFile) {
    // A file longer than any digest gets its hash told.
    const Tollomar::UniqueFd digest = content.OpenAnew();
    struct stat st;
    std::string bytes;
    if (digest.ok() && fstat(digest.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        Tollomar::ReadSmallFd(digest.get(), Tollomar::Limits::kMaxDigestFileBytes, &bytes) ==
            Tollomar::SmallFileResult::Read &&
        !bytes.empty())
      text = CFMsg(10396, wxString(hash.name),
                   ostrelapi::hash::CFileHash::bin2Hex(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                       static_cast<int>(bytes.size())));
  }
  if (text.empty()) {
    const wxString hex = ostrelapi::hash::CFileHash::getHashString(content.NameText(), hash.id, RoadStop());
    if (hex.empty() && RoadStop().stopped()) return false;
    text = CFMsg(10303, wxString(hash.name), hex);
  }
  Event(EVENT_SUCCESS, MODULE_SIGNATURE, file, text);
  return true;
}

// --- Card errors and repeated signing ----------------------------------------------------------

void CBaseEngine::FatalEnd(SignResultDescriptor* result) {
  ++m_processed;
  ++m_failed;
  AbortSession();
  result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
}

bool CBaseEngine::HandleCardErrors(RoadState& road) {
  if (road.status.getErrorCode() == ErrorCode::CARD_ONLY_SHA256) {
    Event(EVENT_ERROR, MODULE_SIGNATURE_SESSION, "", CMsg(11039));
    if (!road.hashFromSettings) {
      FatalEnd(road.result);
      return true;
    }
  }
  if (road.status.getErrorCode() == ErrorCode::CARD_HASH_NOT_SUPPORTED) {
    Event(EVENT_ERROR, MODULE_SIGNATURE_SESSION, "",
          CFMsg(11047, wxString(HashOf(road.copy->getSignatureHashAlgo()).name)));
    if (!road.hashFromSettings) {
      FatalEnd(road.result);
      return true;
    }
  }
  if (road.status.getErrorCode() == ErrorCode::CARD_COMMUNICATION_LOST) {
    Event(EVENT_INFO, MODULE_SIGNATURE_SESSION, "", CMsg(10241));
    const CCSPModuleDescriptor* card =
        m_configuration != nullptr ? m_configuration->GetCSPModuleDescriptor() : nullptr;
    const int restart = card != nullptr ? card->GetAdvancedPinAutoRestart() : 0;
    const int wait = restart != 0 ? restart : Tollomar::Limits::kLostCardWaitSeconds;
    bool recovered = false;
    for (int attempt = 1; attempt <= Tollomar::Limits::kLostCardAttempts; ++attempt) {
      if (!ReopenSessionAfterLostCard()) break;
      road.status = GuardedProviderSign(road.content, road.work, road.copy);
      // A stop ends the road without a verdict on the card.
      if (road.status.getErrorCode() == ErrorCode::STOPPED) return false;
      if (road.status.getErrorCode() == 0) {
        recovered = true;
        break;
      }
      if (!SleepSeconds(wait)) {
        road.status = Failure(ErrorCode::STOPPED);
        return false;
      }
    }
    if (!recovered) {
      Event(EVENT_ERROR, MODULE_SIGNATURE_SESSION, "", CMsg(10370));
      FatalEnd(road.result);
      return true;
    }
  }
  if (road.status.getErrorCode() == ErrorCode::VISIBLE_SIGNATURE_FAILED) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, road.source, CMsg(10385));
    Event(EVENT_INFO, MODULE_SIGNATURE, road.source, CMsg(10364));
    PreparedDescriptors::WithoutAppearance(road.copy);
    road.status = GuardedProviderSign(road.content, road.work, road.copy);
  }
  // A background image that cannot be drawn: as for any appearance that
  // does not load, the signature is made invisible.
  if (road.status.getErrorCode() == ErrorCode::PDF_IMAGE_UNUSABLE && road.copy->isVisibleSignature()) {
    const ostrelapi::core::CSignatureFormField* field = road.copy->getFormfields();
    const wxString image = field != nullptr && field->getBackground() != nullptr
                               ? field->getBackground()->getContent()
                               : wxString();
    Event(EVENT_ERROR, MODULE_SIGNATURE, road.source,
          wxString::Format(EngineMessages::Text(EngineMessages::IMAGE_NOT_USED), image,
                           road.status.getErrorDescription()));
    Event(EVENT_INFO, MODULE_SIGNATURE, road.source, CMsg(10364));
    PreparedDescriptors::WithoutAppearance(road.copy);
    road.status = GuardedProviderSign(road.content, road.work, road.copy);
  }
  return false;
}

bool CBaseEngine::ReopenSessionAfterLostCard() {
  const Tollomar::Configuration::CConfiguration* config = m_configuration;
  if (config == nullptr) return true;
  const CCSPModuleDescriptor* card = config->GetCSPModuleDescriptor();
  const wxString pin = card != nullptr ? card->GetAdvancedPin() : wxString();
  // Without automatic start and a configured PIN the call is only repeated.
  if (!config->IsAutostart() || pin.empty()) return true;
  CloseSession();
  std::unique_ptr<CCertRaw> found;
  try {
    found.reset(m_api->GetCertificate(config->GetAutostartCertificate()));
  } catch (...) {
    LOG4CXX_ERROR(logger, "GetCertificate failed with an exception");
  }
  if (!found) return true;
  CSignSession* session = nullptr;
  try {
    m_api->SetSignHashAlgo(config->GetDigestAlgo());
    if (config->GetCSPMode() == Tollomar::Configuration::CspMode::kSmartcard) {
      AnnounceCard(card != nullptr ? card->GetReaderId() : 0);
      session = m_api->OpenSignSessionSilent(m_certificate.get(), pin);
    } else {
      session = m_api->OpenSignSession(m_certificate.get());
    }
  } catch (...) {
    LOG4CXX_ERROR(logger, "Reopening the signing session failed with an exception");
  }
  SwapSession(session);
  // A PIN the card refused is never presented again: another attempt
  // would count against the card's retry counter.
  if (session != nullptr && !session->isSessionOpen() && IsPinRefusal(session->getErrorCode())) {
    LOG4CXX_WARN(logger, "The card refused the configured PIN; no further attempts");
    return false;
  }
  return true;
}
