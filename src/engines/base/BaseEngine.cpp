// The engine's link to the core, the signing session and its life cycle,
// the session limit, the counters and the remote-signing accessors.
#include <wx/filefn.h>

#include <algorithm>
#include <chrono>

#include "config/entities/CCSPModuleDescriptor.h"
#include "config/entities/CConfiguration.h"
#include "config/entities/CPDFSignatureAttributes.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/CspMode.h"
#include "config/entities/SignatureMode.h"
#include "core/CFMsg.h"
#include "core/ApplicationContext.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/base/BaseEngineRoadScope.h"
#include "engines/base/CBaseEngine.h"
#include "engines/base/CDocumentApi.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/EngineResult.h"
#include "engines/base/PreparedDescriptors.h"
#include "engines/base/RemoteSigning.h"
#include "engines/base/SignatureVerifier.h"
#include "engines/base/WorkFolder.h"
#include "engines/base/common/TreeFiles.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CProxySettings.h"
#include "ostrelapi/core/CSignSession.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "remotesign/IRemoteSignConnector.h"
#include "util/FileIdentity.h"
#include "util/FileUtility.h"
#include "util/Logging.h"
#include "util/OpenedFile.h"
#include "util/OwnEntries.h"
#include "util/PlacementLedger.h"
#include "util/TreeFolder.h"

using ostrelapi::core::CCertRaw;
using ostrelapi::core::CSignatureProvider;
using ostrelapi::core::CSignSession;
using Tollomar::Configuration::CConfiguration;

log4cxx::LoggerPtr CBaseEngine::logger = Tollomar::GetClassLogger("CBaseEngine");

namespace {

namespace Result = Tollomar::EngineResult;

constexpr int kCardTypeTcos3 = 11;

// A catalogue sentence with its cause in parentheses before the full stop.
wxString TextWithCause(const wxString& text, const wxString& cause) {
  // With the text "Open failed." and the cause "no file" the result is "Open failed (no file).";
  // an empty cause returns the text as it is.
  if (cause.empty()) return text;
  const wxString sentence = text.EndsWith(".") ? text.Left(text.length() - 1) : text;
  return sentence + " (" + cause + ").";
}

}  // namespace

// The helpers are built before a core is known, so they get callbacks into this engine that look
// up the core when called. m_work must exist before m_remote, whose constructor receives a
// reference to it.
CBaseEngine::CBaseEngine() : m_api(new CDocumentApi()) {
  TOL_TRACE_ENTER(logger, "CBaseEngine::ctor");
  // GetRemoteSignConnector is asked at each check: engines and tests
  // override it.
  m_verifier.reset(
      new SignatureVerifier([this](int severity, int module, const wxString& file,
                                   const wxString& message) { Event(severity, module, file, message); },
                            [this] { return GetRemoteSignConnector(); }, m_roadStop));
  m_verifier->SetDocumentApi(m_api.get());
  m_work.reset(new WorkFolder(
      [this] {
        WorkFolder::Origin origin;
        if (m_core != nullptr && m_core->GetAppContext() != nullptr) {
          origin.instance = m_core->GetAppContext()->GetInstanceId();
          origin.home = m_core->GetAppContext()->GetApplicationHome();
        }
        return origin;
      },
      [this](int severity, int module, const wxString& file, const wxString& message) {
        Event(severity, module, file, message);
      }));
  m_remote.reset(new RemoteSigning(m_roadStop, *m_work));
  m_descriptors.reset(
      new PreparedDescriptors([this](int severity, int module, const wxString& file,
                                     const wxString& message) { Event(severity, module, file, message); }));
}

CBaseEngine::~CBaseEngine() {
  TOL_TRACE_ENTER(logger, "CBaseEngine::dtor");
  if (m_provider != nullptr) ReleaseSigprovider();
  // Destroyed ahead of RemoveMade below, since it was given a reference to m_work.
  m_remote.reset();
  // Not left to leak when the engine goes without a Stop.
  CloseSession();
  m_work->RemoveMade();
}

// --- Binding ------------------------------------------------------------------

int CBaseEngine::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "CBaseEngine::Initialize");
  m_core = core;
  if (m_core == nullptr) return Result::kDone;
  // The snapshot keeps the configuration alive for the engine's life, also
  // across reloads of the core.
  m_configSnapshot = m_core->GetConfigSnapshot();
  // This and m_signatureModes are plain pointers into the snapshot and may be null;
  // m_configSnapshot must not be replaced while they are in use.
  m_configuration = m_configSnapshot.get();
  m_signatureModes = m_configuration != nullptr ? m_configuration->GetSignatureMode() : nullptr;
  m_verifier->SetSignatureModes(m_signatureModes);
  InitSigprovider();
  m_descriptors->Prepare(m_configuration);
  CollectTrustedFolders();
  CollectOwnFiles();
  if (IsUseRemoteSign())
    m_remote->Initialize(m_core, [this](const wxString& name) {
      wxString path;
      Tollomar::UniqueFd opened;
      return CheckTaskFile(name, &path, &opened) == TaskFile::Usable ? std::move(opened)
                                                                     : Tollomar::UniqueFd();
    });
  return Result::kDone;
}

bool CBaseEngine::InitSigprovider() {
  m_provider = m_core != nullptr ? m_core->GetSignatureProvider() : nullptr;
  // m_provider and the document API must name the same provider, so InitSigprovider,
  // ReleaseSigprovider and SetDocumentApi each pass it on. Null is allowed.
  m_api->SetProvider(m_provider);
  return m_provider != nullptr;
}

int CBaseEngine::ReleaseSigprovider() {
  m_provider = nullptr;
  m_api->SetProvider(nullptr);
  return Result::kDone;
}

void CBaseEngine::SetDocumentApi(CDocumentApi* api) {
  if (api == nullptr) return;
  // Ownership of api passes to the engine and the former object is deleted here. The verifier was
  // given a plain pointer to that object, so it has to get the new one before this method returns.
  m_api.reset(api);
  m_api->SetProvider(m_provider);
  m_verifier->SetDocumentApi(api);
}

// --- Start ----------------------------------------------------------------------

int CBaseEngine::Start() { return Start(false, ""); }

int CBaseEngine::Start(bool pinGiven) { return Start(pinGiven, ""); }

// Takes over certificate and provider settings, prepares the folders and then follows one of three
// ways, asked in this order: timestamp instance, remote signing, local session. The status becomes
// STOPPED at the beginning and RUNNING only where one of these ways succeeds, so an early return
// leaves a stopped engine.
int CBaseEngine::Start(bool pinGiven, wxString pin) {
  TOL_TRACE_ENTER(logger, "CBaseEngine::Start");
  std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
  // A session change waits for the documents in progress.
  std::unique_lock<std::shared_mutex> road(m_roadMutex, std::defer_lock);
  // A thread that is inside this engine's road skips the lock: waiting for its own document to end
  // would block it for good. The lifecycle mutex is taken before the road mutex, as in Stop.
  if (!InsideRoad()) road.lock();
  {
    std::lock_guard<std::mutex> wake(m_wakeMutex);
    m_stopRequested = false;
  }
  m_status = STATUS_STOPPED;
  m_remote->SessionEnded();
  if (m_core == nullptr) return Result::kNotReady;
  if (!Tollomar::HeldFile::NamesAvailable()) {
    // The document library reads what the engine holds through the name of
    // its descriptor; without one it would have to read by path again.
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", EngineMessages::Text(EngineMessages::NO_DESCRIPTOR_NAMES));
    return Result::kNotReady;
  }

  CCertRaw* certificate = m_core->GetCertificate();
  // A missing certificate is no error yet. The timestamp and remote ways go on without it, and the
  // local way ends with kNoCertificate.
  m_certificate.reset(certificate != nullptr ? new CCertRaw(certificate) : nullptr);
  m_remote->TakeStartCopies(m_core);

  if (m_configuration != nullptr && m_configuration->GetProxySetting() != nullptr &&
      m_configuration->GetProxySetting()->isActivated() && m_provider != nullptr)
    m_provider->SetProxySettings(m_configuration->GetProxySetting());

  CSignatureModeDescriptor* modes =
      m_configuration != nullptr ? m_configuration->GetSignatureMode() : nullptr;
  CPDFSignatureAttributes* attributes =
      m_configuration != nullptr ? m_configuration->GetPDFSignatureAttributes() : nullptr;
  wxString caDirectory;
  bool addChain = false;
  // Just noted here, because only a local session fails over it: StartLocal turns it into
  // kNotReady, while the timestamp and remote ways start without the chain.
  bool chainError = false;
  if (modes != nullptr && modes->IsAddCertChainToSignature()) {
    const wxString path = modes->GetSSLCAPath();
    if (!path.empty() && wxDirExists(path)) {
      caDirectory = path;
      addChain = true;
      Event(EVENT_INFO, MODULE_CONFIGURATION, caDirectory, CFMsg(10465, caDirectory));
    } else {
      chainError = true;
    }
  }
  // The configured CA folder also names the issuers of validation data
  // when the chain is not embedded.
  wxString issuerDirectory;
  if (modes != nullptr && !modes->GetSSLCAPath().empty() && wxDirExists(modes->GetSSLCAPath()))
    issuerDirectory = modes->GetSSLCAPath();
  // A folder refused for the chain of a local session is named when that
  // session does not open; any other refused folder is named here.
  const bool localChain = addChain && !m_core->IsTimestampInstance() && !IsUseRemoteSign();
  if (!localChain && !issuerDirectory.empty() && m_provider != nullptr) {
    const wxString refusal = m_provider->GetCaFolderRefusal(issuerDirectory);
    if (!refusal.empty())
      Event(EVENT_ERROR, MODULE_CONFIGURATION, issuerDirectory,
            wxString::Format(EngineMessages::Text(EngineMessages::CA_FOLDER_NOT_USED), refusal));
  }
  if (m_provider != nullptr) {
    // False and empty values are written as well, since the provider comes from the core and can
    // still hold those of an earlier Start.
    m_provider->SetAddCertChainToSignature(addChain);
    m_provider->setCApath(caDirectory);
    m_provider->setIssuerPath(issuerDirectory);
    m_provider->SetAddDSSInformationToPDF(false);
    m_provider->SetAddCACertDSSInformationToPDF(false);
    m_provider->setRevocationList(nullptr);
    if (attributes != nullptr) {
      m_provider->SetAddDSSInformationToPDF(attributes->IsAddDSSInfos());
      bool caData = false;
      // The CA data can depend on the certificate: kCaDssAes takes it for one that is not
      // qualified, kCaDssQes for a qualified one. With no certificate both stay false, as does a
      // value not listed.
      switch (attributes->GetAddCACertDSSInfos()) {
        case CPDFSignatureAttributes::kCaDssAlways:
          caData = true;
          break;
        case CPDFSignatureAttributes::kCaDssAes:
          caData = m_certificate && !m_certificate->isQualified();
          break;
        case CPDFSignatureAttributes::kCaDssQes:
          caData = m_certificate && m_certificate->isQualified();
          break;
        default:
          break;
      }
      m_provider->SetAddCACertDSSInformationToPDF(caData);
    }
  }
  wxString why;
  if (!PrepareWorkDirectories(&why)) {
    // Work never goes beside the documents: without a private work
    // directory the engine does not start.
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "",
          wxString::Format(EngineMessages::Text(EngineMessages::NO_WORK_DIRECTORY), why));
    return Result::kNotReady;
  }
  m_work->SweepEarlierRuns();
  // What unfinished writes of an earlier run left in the trees.
  PrepareTrees();
  SweepTreesAtStart();

  int result = Result::kDone;
  if (m_core->IsTimestampInstance()) {
    const bool timestampMode =
        modes != nullptr &&
        (modes->GetPDFMode() == Tollomar::Configuration::SignatureMode::kSmimeTimestamp ||
         modes->GetBinaryMode() == Tollomar::Configuration::SignatureMode::kSmimeTimestamp);
    if (timestampMode && (attributes == nullptr || attributes->GetTimestampURL().empty())) {
      Event(EVENT_FATAL, MODULE_CONFIGURATION, "", CMsg(10393));
      result = Result::kNotReady;
    } else {
      Event(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, "", CMsg(10362));
      m_status = STATUS_RUNNING;
      PrepareSessionConstraints();
    }
  } else if (IsUseRemoteSign()) {
    if (m_remote->Certificate() == nullptr) {
      Event(EVENT_FATAL, MODULE_CONFIGURATION, "", CMsg(10426));
      result = Result::kNotReady;
    } else {
      Event(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, "", CMsg(10427));
      m_status = STATUS_RUNNING;
      m_remote->SessionStarted();
      PrepareSessionConstraints();
    }
  } else {
    if (!m_certificate) {
      Event(EVENT_ERROR, MODULE_SIGNATURE_SESSION, "", CMsg(10304));
      Event(EVENT_FATAL, MODULE_SIGNATURE_SESSION, "", CMsg(10177));
      return Result::kNoCertificate;
    }
    result = StartLocal(pinGiven, pin, chainError);
  }
  // Also reached with a failure result from the branches above. The document limit compares
  // m_processed, so zeroing it gives a new session its full count; the returns further up leave
  // the counters as they were.
  Cleanup();
  return result;
}

void CBaseEngine::SweepTreesAtStart() { Tollomar::SweepTrees(m_trees); }

// Opens a session with the smartcard or the CSP and keeps it in m_session only if it reports
// itself open. Start calls this with the lifecycle mutex held. Failures are told by an event and a
// result code, exceptions while opening included.
int CBaseEngine::StartLocal(bool pinGiven, const wxString& pin, bool chainError) {
  if (chainError) {
    Event(EVENT_ERROR, MODULE_SIGNATURE_SESSION, "", CMsg(10462));
    return Result::kNotReady;
  }
  // The old session has to be gone by now: SwapSession further down returns the previous pointer
  // and the call there ignores it, so a session still stored would leak.
  CloseSession();

  const int cspMode = m_configuration != nullptr ? m_configuration->GetCSPMode() : 0;
  const int digest = m_configuration != nullptr ? m_configuration->GetDigestAlgo() : 1;
  CSignSession* session = nullptr;
  try {
    if (cspMode == Tollomar::Configuration::CspMode::kSmartcard) {
      const int reader = m_configuration->GetCSPModuleDescriptor() != nullptr
                             ? m_configuration->GetCSPModuleDescriptor()->GetReaderId()
                             : 0;
      AnnounceCard(reader);
      // Asked before the PIN, so a card that fails here has not used up an attempt.
      if (m_api->GetSSLActive() && m_api->GetCardType(reader) == kCardTypeTcos3 &&
          !m_api->CheckTCOSIFDPubkey(reader)) {
        Event(EVENT_ERROR, MODULE_SIGNATURE_SESSION, "", CMsg(11024));
        return Result::kDeviceFailed;
      }
      wxString pinText;
      if (m_api->GetReaderPINPADSupport(reader)) {
        // Without a given PIN the text stays empty here and the input is left to the reader's own
        // pad, so this branch lacks the empty test of the other one.
        if (pinGiven)
          pinText = pin;
        else
          m_core->StartPINInputOnReader();
        m_api->SetSignHashAlgo(digest);
        session = m_api->OpenSignSessionSilent(m_certificate.get(), pinText);
        if (!pinGiven) m_core->EndPINInputOnReader();
      } else {
        pinText = pinGiven ? pin : m_core->StartPINInput();
        // An empty PIN is never presented to a card: a failed attempt
        // counts against the card's retry counter.
        if (pinText.empty()) {
          LOG4CXX_WARN(logger, "No PIN for the card; the session is not opened");
          Event(EVENT_ERROR, MODULE_SIGNATURE_SESSION, "", CMsg(10304));
          return Result::kDeviceFailed;
        }
        m_api->SetSignHashAlgo(digest);
        session = m_api->OpenSignSessionSilent(m_certificate.get(), pinText);
      }
    } else {
      // In this mode pinGiven only decides whether the core is told that an input begins and ends;
      // the text of pin is not handed to OpenSignSession.
      if (!pinGiven) m_core->StartPINInputOnCSP();
      m_api->SetSignHashAlgo(digest);
      session = m_api->OpenSignSession(m_certificate.get());
      if (!pinGiven) m_core->EndPINInputOnCSP();
    }
  } catch (...) {
    LOG4CXX_ERROR(logger, "Opening the signing session failed with an exception");
    session = nullptr;
  }

  if (session == nullptr) {
    Event(EVENT_ERROR, MODULE_SIGNATURE_SESSION, "", CMsg(10304));
    return Result::kDeviceFailed;
  }
  // A returned object is not yet an open session; a closed one carries the reason for the failure
  // and is this method's to delete.
  if (session->isSessionOpen()) {
    if (session->getCertificateChainListSize() > 0 && !session->hasErrorOnBuildCertificateChain())
      Event(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, "", CMsg(10463));
    Event(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, "", CMsg(10305));
    // Stored before the status turns to RUNNING, so that whoever sees the change finds the
    // session.
    SwapSession(session);
    m_status = STATUS_RUNNING;
    PrepareSessionConstraints();
    return Result::kDone;
  }
  // The event names the cause the document API gave: a CA folder or
  // PKCS#12 file that is not used names the file and who may change it.
  const wxString cause = session->getErrorDetail();
  if (session->hasErrorOnBuildCertificateChain()) {
    Event(EVENT_ERROR, MODULE_SIGNATURE_SESSION, "", TextWithCause(CMsg(10461), cause));
    Event(EVENT_INFO, MODULE_SIGNATURE_SESSION, "", CMsg(10309));
  } else {
    Event(EVENT_ERROR, MODULE_SIGNATURE_SESSION, "", TextWithCause(CMsg(10304), cause));
  }
  session->closeSession();
  delete session;
  return Result::kDeviceFailed;
}

// A card that can sign repeatedly gives an INFO, another one a WARNING. The text "Card found" and
// the name "X1" give "Card found [X1]". With no card present there is no event, and StartLocal
// goes on.
void CBaseEngine::AnnounceCard(int reader) {
  if (!m_api->IsSmartCardPresent(reader)) return;
  const bool multi = m_api->IsSmartCardMultiSign(reader);
  wxString text = multi ? CMsg(11052) : CMsg(11051);
  const wxString name = m_api->GetSmartCardName(reader);
  if (!name.empty()) text = wxString::Format("%s [%s]", text, name);
  Event(multi ? EVENT_INFO : EVENT_WARNING, MODULE_SIGNATURE_SESSION, "", text);
}

// --- Stop, pause, resume ---------------------------------------------------------------

std::vector<const CBaseEngine*>& CBaseEngine::RoadsOfThisThread() {
  // Each thread has its own list, which spares InsideRoad a lock. The engines share it, so one
  // thread can be inside the roads of several at once.
  thread_local std::vector<const CBaseEngine*> roads;
  return roads;
}

bool CBaseEngine::InsideRoad() const {
  for (const CBaseEngine* engine : RoadsOfThisThread())
    if (engine == this) return true;
  return false;
}

// Without a configuration the mode is no obstacle. The mutex also keeps the session alive during
// the test, since CloseSession must swap the pointer out under it before deleting.
bool CBaseEngine::SessionKeyIsShareable() {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  return m_session != nullptr && m_session->isSessionOpen() && !m_session->isKeyOnDevice() &&
         (m_configuration == nullptr ||
          m_configuration->GetCSPMode() != Tollomar::Configuration::CspMode::kSmartcard);
}

int CBaseEngine::Stop() {
  TOL_TRACE_ENTER(logger, "CBaseEngine::Stop");
  {
    std::lock_guard<std::mutex> wake(m_wakeMutex);
    // Written under the mutex that SleepSeconds waits with; otherwise the notify could fall
    // between its test of the flag and its sleep and be lost. The wake-ups come before the locks,
    // so sleepers can end while Stop waits for the road.
    m_stopRequested = true;
  }
  m_wake.notify_all();
  m_remote->WakeCalls();
  m_status = STATUS_STOPPED;
  if (InsideRoad()) {
    // From the road itself (TollomarCore::Abort): it must not wait for its
    // own document; the session goes when the road returns.
    m_closeWhenRoadEnds = true;
    m_remote->SessionEnded();
    return Result::kDone;
  }
  std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
  // Exclusive, so it waits until the documents in progress have left the road; after that none of
  // them is using the session that CloseSession deletes.
  std::lock_guard<std::shared_mutex> road(m_roadMutex);
  CloseSession();
  m_closeWhenRoadEnds = false;
  // Set again because a Start or Resume that held the lifecycle mutex meanwhile may have put it to
  // RUNNING after the first assignment.
  m_status = STATUS_STOPPED;
  m_remote->SessionEnded();
  return Result::kDone;
}

// Pause and Resume change the status and nothing else: the session stays open with its limits, and
// a deadline from PrepareSessionConstraints keeps running.
int CBaseEngine::Pause() {
  std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
  m_status = STATUS_PAUSED;
  return Result::kDone;
}

int CBaseEngine::Resume() {
  std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
  m_status = STATUS_RUNNING;
  return Result::kDone;
}

int CBaseEngine::Cleanup() {
  m_processed = 0;
  m_failed = 0;
  return Result::kDone;
}

// The previous session passes to the caller, who has to close and delete it. The mutex covers the
// exchange alone.
CSignSession* CBaseEngine::SwapSession(CSignSession* session) {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  CSignSession* previous = m_session;
  m_session = session;
  return previous;
}

void CBaseEngine::CloseSession() {
  // Taking the pointer out first makes a second call find null and return, so no session is
  // deleted twice, and the close itself runs without m_sessionMutex. The object is deleted even if
  // closing throws; the destructor relies on nothing escaping.
  CSignSession* session = SwapSession(nullptr);
  if (session == nullptr) return;
  try {
    session->closeSession();
  } catch (...) {
    LOG4CXX_ERROR(logger, "Closing the signing session failed with an exception");
  }
  delete session;
}

wxDateTime CBaseEngine::GetSessionStart() {
  // An open local session comes first, then the start the remote helper knows; without either the
  // result is an invalid wxDateTime.
  const bool remote = IsUseRemoteSign();
  {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    if (m_session != nullptr && m_session->isSessionOpen()) return m_session->getStartedAt();
  }
  return remote ? m_remote->SessionStart() : wxDateTime();
}

// --- Session limit --------------------------------------------------------------------------

void CBaseEngine::PrepareSessionConstraints() {
  if (m_core == nullptr) return;
  // Mode and limit are copies, so a later change in the core counts only when this method runs
  // again. The same limit means documents in one mode and minutes in the other.
  m_limitMode = m_core->GetSessionConstraintMode();
  m_limit = m_core->GetSessionConstraintLimit();
  switch (m_limitMode) {
    case LIMIT_NONE:
      Event(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, "", CMsg(10216));
      break;
    case LIMIT_DOCUMENT_COUNT:
      Event(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, "", CFMsg(10116, static_cast<int>(m_limit)));
      break;
    case LIMIT_TIMESPAN: {
      // Fixed once: a limit of 90 set at 10:00 gives 11:30, however many documents are signed
      // until then.
      m_deadline = wxDateTime::Now() + wxTimeSpan::Minutes(m_limit);
      Event(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, "",
            CFMsg(10261, m_deadline.Format("%d.%m.%Y %H:%M", wxDateTime::Local)));
      break;
    }
    default:
      break;
  }
}

bool CBaseEngine::CheckSessionConstraints() {
  switch (m_limitMode) {
    case LIMIT_DOCUMENT_COUNT:
      // With a limit of 3 the counts 0, 1 and 2 pass and 3 is refused; a limit of 0 refuses the
      // first document.
      return m_processed < m_limit;
    case LIMIT_TIMESPAN:
      return wxDateTime::UNow() <= m_deadline;
    default:
      return true;
  }
}

bool CBaseEngine::isDocumentRequired(CTaskDescriptor* task) {
  return task != nullptr && task->isDocumentRequired();
}

// --- Verification ------------------------------------------------------------------------------

bool CBaseEngine::doCheckSignature(ostrelapi::core::CSignatureDescriptor* descriptor, CTaskDescriptor* task,
                                   wxString file, bool* out) {
  TOL_TRACE_ENTER(logger, "CBaseEngine::doCheckSignature");
  // Read back through the held work folder, like it was written.
  const Tollomar::HeldFile work(Tollomar::UniqueFd(m_work->OpenForReading(file)));
  return m_verifier->Check(descriptor, task, file, work, out);
}

// --- Remote signing ----------------------------------------------------------------------------

bool CBaseEngine::IsUseRemoteSign() { return m_core != nullptr && m_core->IsUseRemoteSign(); }

bool CBaseEngine::IsRemoteSignSynchronRequest() {
  return m_core != nullptr && m_core->IsRemoteSignSynchronRequest();
}

IRemoteSignConnector* CBaseEngine::GetRemoteSignConnector() {
  return IsUseRemoteSign() ? m_remote->Connector() : nullptr;
}

bool CBaseEngine::IsRemoteSignNeedsTANTransmition() {
  IRemoteSignConnector* connector = GetRemoteSignConnector();
  return connector != nullptr && connector->NeedsTANTransmition();
}

void CBaseEngine::OnPrepareSignature(ostrelapi::core::CSignatureDescriptor*) {}

void CBaseEngine::OnFinishSignature() {}

// --- Helpers -------------------------------------------------------------------------------------

bool CBaseEngine::SleepSeconds(int seconds) {
  std::unique_lock<std::mutex> lock(m_wakeMutex);
  // True after the full time, false once a stop is requested; a flag that is already set ends the
  // wait at once. A negative time counts as 0.
  return !m_wake.wait_for(lock, std::chrono::seconds(seconds < 0 ? 0 : seconds),
                          [this] { return m_stopRequested.load(); });
}

void CBaseEngine::Event(int severity, int module, const wxString& file, const wxString& message) {
  TollomarCore* core = GetCore();
  if (core == nullptr) return;
  // A FATAL event gets past the muting. m_anyMuted is looked at first so that the usual case, with
  // no thread muted, does without the mutex.
  if (severity != EVENT_FATAL && m_anyMuted) {
    std::lock_guard<std::mutex> lock(m_mutedMutex);
    for (const std::thread::id& muted : m_mutedThreads)
      if (muted == std::this_thread::get_id()) return;
  }
  if (file.empty())
    core->LogEvent(severity, module, message);
  else
    core->LogEvent(severity, module, file, message);
}

void CBaseEngine::MuteEventsOfThisThread(bool mute) {
  std::lock_guard<std::mutex> lock(m_mutedMutex);
  const std::thread::id me = std::this_thread::get_id();
  // An entry of this thread is removed before one is added, so muting twice needs a single unmute;
  // calls do not nest. A thread has to unmute before it ends, as its id may be given to a later
  // thread, which would then be silent.
  m_mutedThreads.erase(std::remove(m_mutedThreads.begin(), m_mutedThreads.end(), me), m_mutedThreads.end());
  if (mute) m_mutedThreads.push_back(me);
  m_anyMuted = !m_mutedThreads.empty();
}

void CBaseEngine::ReportSigned(const wxString& file, const wxString& message) {
  Event(EVENT_SUCCESS, MODULE_SIGNATURE, file, message);
}

bool CBaseEngine::SourceUnchanged(CTaskDescriptor* task) { return m_documents.Unchanged(task); }

// Opens the source folder, the file in it and the destination folder in turn, then moves the
// opened file. A folder that cannot be opened is reported; a file that cannot be opened or moved
// just gives false, without an event from here.
bool CBaseEngine::MoveSource(TaskDocumentDescriptor* document, const wxString& destination) {
  using Status = Tollomar::TreeFolder::Status;
  Tollomar::TreeFolder from;
  std::string name;
  Status status = m_trees.OpenFolderOf(document->getSourcefile(), &from, &name);
  if (status != Status::Opened) {
    ReportFolderNotPlaced(document->getSourcefile(), status);
    return false;
  }
  Tollomar::OpenedFile file;
  if (file.Open(from.fd(), std::string(), name, FileIdentity(), false, *m_ownFiles) !=
      Tollomar::OpenedFile::OpenResult::Opened)
    return false;
  Tollomar::TreeFolder to;
  std::string target;
  status = m_trees.OpenFolderOf(destination, &to, &target);
  if (status != Status::Opened) {
    ReportFolderNotPlaced(destination, status);
    return false;
  }
  FileIdentity placed;
  bool sourceKept = false;
  if (file.MoveTo(to, target, true, RoadStop(), &placed, &sourceKept) != Tollomar::OpenedFile::Outcome::Done)
    return false;
  // Noted before sourceKept is looked at, because the file is in the destination even when the
  // source is still there. False from this method therefore does not prove that nothing was
  // placed.
  NotePlaced(destination, to, target, placed);
  return !sourceKept;
}

void CBaseEngine::TellOwnEntriesTrouble(Tollomar::OwnEntries* record) {
  std::string why;
  if (record == nullptr || !record->NewTrouble(&m_ownEntriesTold, &why)) return;
  Event(EVENT_ERROR, MODULE_POSTPROCESSING, PathText(record->path()),
        wxString::Format(EngineMessages::Text(EngineMessages::OWN_ENTRIES_UNUSABLE), PathText(why)));
}

void CBaseEngine::TellOwnEntriesUnfound(Tollomar::OwnEntries* record) {
  std::string where;
  // A null record counts as 0 and returns below, so record is not null where the event reads its
  // path.
  const size_t unfound = record != nullptr ? record->Unfound(&where) : 0;
  if (unfound == 0) return;
  Event(EVENT_WARNING, MODULE_POSTPROCESSING, PathText(record->path()),
        wxString::Format(EngineMessages::Text(EngineMessages::OWN_ENTRIES_UNFOUND), static_cast<int>(unfound),
                         PathText(where)));
}

// True means refused: the caller has to stop, and the error event has already been sent.
bool CBaseEngine::RefuseReviewSampling(bool reviewDocuments) {
  if (!reviewDocuments) return false;
  Event(EVENT_ERROR, MODULE_CONFIGURATION, "", EngineMessages::Text(EngineMessages::REVIEW_REFUSED));
  return true;
}

void CBaseEngine::NotePlaced(const wxString& destination, const Tollomar::TreeFolder& folder, const std::string& name,
                             const FileIdentity& placed) {
  if (m_ledger != nullptr) m_ledger->Placed(destination, folder, name, placed);
}

void CBaseEngine::AbortSession() {
  TollomarCore* core = GetCore();
  if (core == nullptr) return;
  // Abort runs on the calling thread and can come back into Stop, which inside a road returns
  // without closing the session. An exception is logged and ends here, so the caller carries on
  // after a failed abort.
  try {
    core->Abort();
  } catch (...) {
    LOG4CXX_ERROR(logger, "TollomarCore::Abort failed with an exception");
  }
}
