// The signature device, the choice of the start certificate (local or
// remote) and the digest-algorithm report.
#include <wx/filefn.h>

#include <memory>

#include "config/entities/CConfiguration.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "config/entities/CertSearchStrategy.h"
#include "config/entities/CspMode.h"
#include "config/entities/OperationMode.h"
#include "config/entities/ReaderConfig.h"
#include "config/entities/SignatureMode.h"
#include "core/ApplicationContext.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/CoreMessages.h"
#include "core/TollomarCore.h"
#include "core/TollomarCoreInternal.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/AlgoSuitabilityChecker.h"
#include "ostrelapi/core/CAlgorithmSuitability.h"
#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CSmartcardModule.h"
#include "remotesign/CRemoteSignFactory.h"
#include "remotesign/IRemoteSignConnector.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignConfig.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignLogin.h"
#include "remotesign/RemoteSignResult.h"
#include "util/Logging.h"

using ostrelapi::core::AlgoSuitabilityChecker;
using ostrelapi::core::CAlgorithmSuitability;
using ostrelapi::core::CCertRaw;
using ostrelapi::core::CDigestAlgoSuitabilityInfo;
using ostrelapi::core::CSignatureProvider;
using ostrelapi::core::CSignatureStatus;
using ostrelapi::core::CSmartcardModule;
using Tollomar::Configuration::CConfiguration;
namespace CertSearchStrategy = Tollomar::Configuration::CertSearchStrategy;
namespace CspMode = Tollomar::Configuration::CspMode;
namespace OperationMode = Tollomar::Configuration::OperationMode;
namespace SignatureMode = Tollomar::Configuration::SignatureMode;
using Tollomar::Configuration::ReaderConfig;
using Tollomar::Configuration::ReaderEntry;
using Tollomar::CoreDetail::Guarded;
using Tollomar::CoreDetail::GuardedVoid;

namespace {

// Sets up the signature provider for the configured certificate source, picks the certificate a
// session starts with, and reports how long the digest algorithm stays suitable. InitCSP puts the
// mode, file and password into the provider, and the local automatic start reads them back from
// there, so InitCSP has to come first. DoAutostart takes the remote or the local path; on success
// both store a copy of the certificate in the core and then call Start, which looks for it there.
// The held certificates are replaced under m_stateMutex, while events are raised after that lock
// is released.
bool IsCandidate(int strategy, const CCertRaw* cert) {
  // Invalid and CA certificates drop out before the strategy counts, so the default case accepts
  // qualified and non-qualified ones alike.
  if (!cert->isValid() || cert->isCaCert()) return false;
  switch (strategy) {
    case CertSearchStrategy::kValidSingleAes:
    case CertSearchStrategy::kValidFirstAes:
      return !cert->isQualified();
    case CertSearchStrategy::kValidSingleQes:
    case CertSearchStrategy::kValidFirstQes:
      return cert->isQualified();
    default:
      return true;
  }
}

// The configuration's digest algorithm as the suitability checker numbers
// it.
int CheckerDigest(int digestAlgo) {
  // The two numberings differ, so a configured value must pass through here before it reaches the
  // checker: 2 becomes 5, for instance. Zero and unknown values end in the default.
  switch (digestAlgo) {
    case 1:
      return 4;  // SHA-256
    case 2:
      return 5;  // SHA-384
    case 3:
      return 6;  // SHA-512
    case 4:
      return 2;  // RIPEMD-160
    default:
      return 1;  // SHA-1
  }
}

// wxList stores untyped pointers, so each entry is cast back to run the right destructor before
// the list itself goes. A certificate that is to outlive the list must be copied first.
void DeleteCertificates(wxList* list) {
  for (wxList::compatibility_iterator node = list->GetFirst(); node; node = node->GetNext())
    delete static_cast<CCertRaw*>(node->GetData());
  delete list;
}

}  // namespace

// Returns true once the provider is set up for one of three modes. False means there is no
// configuration or provider, or that the smartcard or PKCS#12 setup failed; m_cspMode may already
// have changed by then.
bool TollomarCore::InitCSP() {
  TOL_TRACE_ENTER(logger, "TollomarCore::InitCSP");
  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  CSignatureProvider* provider = m_provider;
  if (!config || provider == nullptr) return false;

  CSmartcardModule::SetLogLevel(0);
  const int configured = config->GetCSPMode();
  // Any configured value other than smartcard or PKCS#12 is turned into the Windows certificate
  // store, so the provider is not handed an unknown mode.
  provider->SetSignCSPMode(configured == CspMode::kSmartcard || configured == CspMode::kPkcs12
                               ? configured
                               : CspMode::kWindowsCertStore);
  // The branches below follow the mode the provider reports, not the configured one.
  const int mode = provider->GetSignCSPMode();

  if (mode == CspMode::kSmartcard) {
    m_cspMode = CspMode::kSmartcard;
    CCSPModuleDescriptor* module = config->GetCSPModuleDescriptor();
    if (module == nullptr) return false;
    LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, CMsg(10378));
    CSmartcardModule::InitLogging(module->GetLogfile(), module->GetLogdetail());
    LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, CFMsg(10107, module->GetName()));
    const wxString readerList = m_context != nullptr ? m_context->GetReaderConfigLocation() : wxString();
    LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, readerList, CFMsg(10381, readerList));
    ReaderConfig readers(provider, readerList);
    // A refused reader list ends the setup before any lookup, so its entries are not used.
    if (!readers.getRefusal().empty()) {
      LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, readerList,
               CoreMessages::Text(CoreMessages::FILE_NOT_TRUSTED, readerList, readers.getRefusal()));
      return false;
    }
    const wxString alias = module->GetName();
    ReaderEntry* entry = nullptr;
    // A configured module name is looked up as an alias; without one the first reader is taken.
    // The count test keeps index 0 from being asked of an empty list, which leaves entry null and
    // ends in event 10276.
    if (!alias.empty())
      entry = readers.getReaderForAlias(alias);
    else if (readers.getReaderCount() > 0)
      entry = readers.getReaderForIdx(0);
    if (entry == nullptr) {
      // Names the alias that was looked up (empty when none is configured).
      LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, readerList, CFMsg(10276, alias));
      return false;
    }
    LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, readerList,
             CFMsg(10380, entry->getAlias(), entry->getId(), entry->getName()));
    // The reader ID comes from the entry that was found, while slot and certificate ID come from
    // the module's own configuration.
    provider->setSSLReaderID(entry->getId());
    provider->setSSLSlotID(module->GetSlotId());
    provider->setSSLCertID(module->GetCertId());
    return true;
  }

  if (mode == CspMode::kPkcs12) {
    m_cspMode = CspMode::kPkcs12;
    CPKCS12ModuleDescriptor* p12 = config->GetPKCS12ModuleDescriptor();
    // Without a PKCS#12 descriptor the code falls through to the Windows store at the end, which
    // overwrites both m_cspMode and the provider's mode.
    if (p12 != nullptr) {
      const wxString file = p12->GetFilename();
      LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, CMsg(10508));
      // File and password go into the provider before any check, because CheckPkcs12 tests what
      // the provider holds and DoAutostartLocal reads both from it later.
      provider->setSoftcertP12File(file);
      provider->setSoftcertPassword(p12->GetPassword());
      // A stored password that could not be decoded is not an empty one.
      if (p12->GetPassword().empty() && p12->GetPasswordProblem().empty())
        LogEvent(EVENT_WARNING, MODULE_SIGNATURE_SESSION, file, CMsg(10507));
      // An empty password only warned above, but a missing file ends the setup. Testing for the
      // file first gives it its own message, 10510, instead of the provider's error text.
      if (!wxFileExists(file)) {
        LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, file, CMsg(10510));
        return false;
      }
      if (m_callerIsService) WarnIfReadableByOthers(file);
      // "Can be used" only for a file that opens with its password.
      wxString cause;
      if (!CheckPkcs12(*config, &cause)) {
        LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, file, cause);
        return false;
      }
      LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, file, CMsg(10509));
      return true;
    }
  }

  // Reached for the Windows store itself and for PKCS#12 mode without a descriptor. Setting the
  // mode again matters for the second case, where the provider still stands on PKCS#12.
  m_cspMode = CspMode::kWindowsCertStore;
  provider->SetSignCSPMode(CspMode::kWindowsCertStore);
  LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, CMsg(10382));
  return true;
}

// Tells whether the PKCS#12 file opens with its password. `cause` must not be null and is written
// only when the result is false. InitCSP and DoAutostartLocal both use it, so they judge the file
// alike.
bool TollomarCore::CheckPkcs12(const CConfiguration& config, wxString* cause) {
  CPKCS12ModuleDescriptor* p12 = config.GetPKCS12ModuleDescriptor();
  // A password that could not be decoded fails here with its own reason, before the provider tries
  // the file with whatever password it was given.
  if (p12 != nullptr && !p12->GetPasswordProblem().empty()) {
    *cause = CoreMessages::Text(CoreMessages::PASSWORD_NOT_DECODED, p12->GetPasswordProblem());
    return false;
  }
  CSignatureProvider* provider = m_provider;
  // With no provider there is nothing to test, and that counts as no objection.
  if (provider == nullptr) return true;
  // The provider checks the file and password set on it earlier, not those in `config`.
  const CSignatureStatus status = provider->CheckSoftcert();
  if (status.isSuccess()) return true;
  *cause = CoreMessages::Text(CoreMessages::PKCS12_NOT_OPENED, status.getErrorDescription());
  return false;
}

// Returns a new certificate that the caller must delete, or null when none fits or the provider
// gives no list.
CCertRaw* TollomarCore::SearchAutoStartCert(int strategy) {
  TOL_TRACE_ENTER(logger, "TollomarCore::SearchAutoStartCert");
  CSignatureProvider* provider = m_provider;
  if (provider == nullptr) return nullptr;
  wxList* list = provider->GetCertificates(false);
  if (list == nullptr) return nullptr;
  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  const wxString serial = config ? config->GetAutostartCertificate() : wxString();

  CCertRaw* chosen = nullptr;
  if (strategy == CertSearchStrategy::kSerialNumber) {
    LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CFMsg(10545, serial));
    // The loop stops at the first match. Case is ignored, so a configured 0a1f finds a certificate
    // with serial 0A1F.
    for (wxList::compatibility_iterator node = list->GetFirst(); node && !chosen; node = node->GetNext()) {
      CCertRaw* cert = static_cast<CCertRaw*>(node->GetData());
      if (cert->getSerialNum().IsSameAs(serial, false)) chosen = cert;
    }
    if (chosen == nullptr) LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, CFMsg(10085, serial));
  } else if (strategy >= CertSearchStrategy::kValidSingle && strategy <= CertSearchStrategy::kValidFirstQes) {
    // The catalogue's texts 10546 to 10551 follow the strategies' order.
    LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10545 + strategy));
    // Relies on the numeric order of the strategies: those up to kValidSingleQes demand exactly
    // one candidate, the later ones take the first. A new strategy has to keep this order and that
    // of the message numbers, where strategy 1 logs 10546 and 6 logs 10551.
    const bool single = strategy <= CertSearchStrategy::kValidSingleQes;
    int candidates = 0;
    for (wxList::compatibility_iterator node = list->GetFirst(); node; node = node->GetNext()) {
      CCertRaw* cert = static_cast<CCertRaw*>(node->GetData());
      if (!IsCandidate(strategy, cert)) continue;
      // The first candidate is remembered, but a single strategy goes on counting. With two
      // candidates the count reaches 2 and the choice is dropped below; a first strategy breaks
      // off at 1 and keeps it.
      if (++candidates == 1) chosen = cert;
      if (!single) break;
    }
    if (candidates != 1) chosen = nullptr;
    if (chosen == nullptr) LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, CMsg(10552));
  }

  // The copy has to be made before the list is deleted, since `chosen` points into it.
  CCertRaw* copy = chosen != nullptr ? new CCertRaw(chosen) : nullptr;
  DeleteCertificates(list);
  return copy;
}

void TollomarCore::DoAutostart() {
  TOL_TRACE_ENTER(logger, "TollomarCore::DoAutostart");
  // The snapshot is held until the chosen path returns, which keeps the raw pointer passed on
  // valid even if a reload publishes another configuration meanwhile.
  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  if (!config) return;
  CRemoteSignDescriptor* remote = config->GetRemoteSignDescriptor();
  if (remote != nullptr && remote->IsActivated())
    DoAutostartRemote(config.get());
  else
    DoAutostartLocal(config.get());
}

// Asks the service for its version, then either installs an entry that holds only a certificate
// type or queries the certificates and looks for the configured ID. Start is called only after a
// certificate entry and a login are stored; every other way out leaves the session unstarted.
void TollomarCore::DoAutostartRemote(CConfiguration* config) {
  CRemoteSignDescriptor* remote = config->GetRemoteSignDescriptor();
  m_timestampOnly = false;

  CRemoteSignConfig address;
  address.SetHost(remote->GetHost());
  address.SetPort(remote->GetPort());
  CRemoteSignLogin login;
  // False when no certificate is looked up: for one connector type, and for SOAP operation
  // configured without certificate selection. The login then stays empty and is stored that way
  // further down.
  const bool query = !(remote->GetConnectorType() == CRemoteSignDescriptor::kConnectorSwisscom ||
                       (remote->IsNoCertSelection() && config->GetOperationMode() == OperationMode::kSoap));
  if (query) {
    login.SetUsername(remote->GetUser());
    login.SetPassword(remote->GetPassword());
    login.SetUseremail(remote->GetEmail());
    // A missing user name or password, or a configured login dialog, ends the automatic start
    // without an event.
    if (login.GetUsername().empty() || login.GetPassword().empty() || remote->IsShowLoginDlg()) return;
  }

  CRemoteSignInput input;
  CRemoteSignResult result;
  const int type = remote->GetConnectorType();
  // The cast on the fallback fixes Guarded's result type, which a bare nullptr would make
  // nullptr_t. The unique_ptr deletes the connector on every return below.
  std::unique_ptr<IRemoteSignConnector> connector(
      Guarded(logger, "CRemoteSignFactory::GetConnector", static_cast<IRemoteSignConnector*>(nullptr),
              [type] { return CRemoteSignFactory::GetConnector(type); }));
  if (!connector) {
    LOG4CXX_WARN(logger, "No remote-signing connector for type " << type);
    return;
  }
  const wxString wanted = config->GetAutostartCertificate();
  // Any failure of the connector counts as a failed query; a stop of the
  // start-up ends the exchange and the start-up, which is no failure.
  const int versionError = Guarded(logger, "remote-signing version query", -1, [&] {
    connector->Initialize(this);
    connector->SetConfiguration(&address);
    connector->SetLogin(&login);
    connector->SetCancelFd(m_startupCancelFd.get());
    connector->GetVersion(&input, &result);
    // Zero means success. An exception gives the fallback -1, so it takes the same path as an
    // error code from the connector.
    return connector->GetLastErrorCode();
  });
  // Tested before the error code, so an exchange that was cut short raises no 10085 event.
  if (m_startupCancelled) return;
  if (versionError != 0) {
    LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, CFMsg(10085, wanted));
    return;
  }
  SetRemoteSignSynchronRequest(result.IsSynchronRequest());

  if (!query) {
    // Start refuses a remote session without certificate info, so an entry with only its type set
    // is stored here. SetRemoteSignCertInfo makes its own copy, so a local object is enough.
    CRemoteSignCertInfo info;
    const int signatureType = remote->GetSignatureType();
    // The base and advanced types keep their number as the certificate's type.
    info.SetCertType(signatureType == CRemoteSignDescriptor::kSignatureBase ||
                             signatureType == CRemoteSignDescriptor::kSignatureAdvanced
                         ? signatureType
                         : CRemoteSignCertInfo::CERTTYPE_QUALIFIED);
    SetRemoteSignCertInfo(&info);
    SetRemoteSignLogin(&login);
    LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, CMsg(10425));
    Start();
    return;
  }

  const int signatureType = remote->GetSignatureType();
  // The range test needs the types from base to qualified to be numbered without gaps. A type in
  // that range is used as the sign mode unchanged; any other value means selection from the full
  // list.
  const int signMode = signatureType >= CRemoteSignDescriptor::kSignatureBase &&
                               signatureType <= CRemoteSignDescriptor::kSignatureQualified
                           ? signatureType
                           : CRemoteSignDescriptor::kSignatureCertSelected;
  input.SetSignmode(signMode);
  const int queryError = Guarded(logger, "remote-signing certificate query", -1, [&] {
    if (signMode != CRemoteSignDescriptor::kSignatureCertSelected)
      connector->GetSignCertificate(&input, &result);
    else
      connector->GetCertificates(&input, &result);
    return connector->GetLastErrorCode();
  });
  if (m_startupCancelled) return;
  // Both queries leave their answer in `result`. This list is not deleted here, unlike the one the
  // provider returns in SearchAutoStartCert.
  wxList* certificates = result.GetCertificates();
  if (queryError != 0 || certificates == nullptr || certificates->IsEmpty()) {
    LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, CFMsg(10085, wanted));
    return;
  }
  bool found = false;
  for (wxList::compatibility_iterator node = certificates->GetFirst(); node; node = node->GetNext()) {
    CRemoteSignCertInfo* entry = static_cast<CRemoteSignCertInfo*>(node->GetData());
    // The configured start certificate is compared with the certificate ID, ignoring case. Even an
    // answer to the query by signature type must match it, or the start ends with 10085.
    if (!entry->GetCertID().IsSameAs(wanted, false)) continue;
    // Every match is installed in turn: the last one stays.
    SetRemoteSignCertInfo(entry);
    SetRemoteSignLogin(&login);
    found = true;
  }
  if (!found) {
    LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, CFMsg(10085, wanted));
    return;
  }
  wxString subject;
  wxString serial;
  {
    // Another thread may replace m_remoteCertInfo, so the texts are copied under the lock. The
    // event follows after the release, so that log targets do not run while this mutex is held.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    subject = m_remoteCertInfo->GetSubject();
    serial = m_remoteCertInfo->GetSerialnum();
  }
  LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, CFMsg(10084, subject, serial));
  Start();
}

// Starts a timestamp-only session, or finds a local certificate, selects it and starts with it.
// m_timestampOnly is cleared on every path beyond the timestamp branch, so Start then insists on a
// certificate.
void TollomarCore::DoAutostartLocal(CConfiguration* config) {
  CSignatureModeDescriptor* modes = config->GetSignatureMode();
  // One of the two modes set to timestamps is enough to skip the certificate search. The session
  // starts only if m_timestampOnly is already set, since Start would otherwise refuse for want of
  // a certificate.
  if (modes != nullptr && (modes->GetBinaryMode() == SignatureMode::kSmimeTimestamp ||
                           modes->GetPDFMode() == SignatureMode::kSmimeTimestamp)) {
    if (m_timestampOnly) Start();
    return;
  }

  CSignatureProvider* provider = m_provider;
  if (provider != nullptr && provider->GetSignCSPMode() == CspMode::kPkcs12) {
    const wxString file = provider->getSoftcertP12File();
    const bool undecoded = config->GetPKCS12ModuleDescriptor() != nullptr &&
                           !config->GetPKCS12ModuleDescriptor()->GetPasswordProblem().empty();
    // Holds the message number of the first fault, 0 for none: no file name, then a missing file,
    // then an empty password. An undecoded password is left out here so that CheckPkcs12 can
    // report its real cause.
    int failure = 0;
    if (file.empty())
      failure = 10505;
    else if (!wxFileExists(file))
      failure = 10506;
    else if (provider->getSoftcertPassword().empty() && !undecoded)
      failure = 10507;
    if (failure != 0) {
      LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, file, CMsg(failure));
      m_timestampOnly = false;
      return;
    }
    // A file that does not open ends the automatic start here, with why,
    // rather than in a search that finds no certificate.
    wxString cause;
    if (!CheckPkcs12(*config, &cause)) {
      LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, file, CoreMessages::Text(CoreMessages::AUTOSTART_ENDED, cause));
      m_timestampOnly = false;
      return;
    }
  }

  // The search hands over a copy, which the unique_ptr frees at the end. SelectCertificate makes
  // another one for the core.
  std::unique_ptr<CCertRaw> cert(SearchAutoStartCert(config->GetAutostartCertificateSearchStrategy()));
  m_timestampOnly = false;
  if (!cert) return;
  LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION,
           CFMsg(10084, cert->getDisplayname(), cert->getSerialNum()));
  SelectCertificate(cert.get());
  // The PIN is read from the smartcard module's descriptor whatever the provider's mode, and is
  // empty without one. Together with the flag `true` it is passed on to the engine's Start; the
  // remote path starts with false.
  const wxString pin = config->GetCSPModuleDescriptor() != nullptr
                           ? config->GetCSPModuleDescriptor()->GetAdvancedPin()
                           : wxString();
  Start(true, pin);
}

// Replaces the held certificate with a copy of the given one; null only clears it, without events.
// The caller keeps its object, which must not be the held one, as that is deleted before the copy
// is made.
void TollomarCore::SelectCertificate(CCertRaw* certificate) {
  TOL_TRACE_ENTER(logger, "TollomarCore::SelectCertificate");
  wxString signer;
  wxString serial;
  bool qualified = false;
  bool eSign = false;
  bool eSeal = false;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    delete m_certificate;
    m_certificate = nullptr;
    if (certificate == nullptr) return;
    m_certificate = new CCertRaw(certificate);
    // Everything the events need is read while the lock protects the new certificate, because
    // another thread may replace it as soon as the lock is released.
    signer = m_certificate->getSignerCN();
    serial = m_certificate->getSerialNum();
    qualified = m_certificate->isQualified();
    eSign = m_certificate->isEU_QCT_eSign();
    eSeal = m_certificate->isEU_QCT_eSeal();
  }
  LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, CFMsg(10372, signer, serial));
  LogDigestAlgoInfos(qualified, eSign, eSeal);
}

// The remote counterpart of SelectCertificate, with the same rules: a copy is kept, null clears
// without events, and the held object must not be passed in.
void TollomarCore::SetRemoteSignCertInfo(CRemoteSignCertInfo* info) {
  TOL_TRACE_ENTER(logger, "TollomarCore::SetRemoteSignCertInfo");
  wxString subject;
  wxString serial;
  bool qualified = false;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    delete m_remoteCertInfo;
    m_remoteCertInfo = nullptr;
    if (info == nullptr) return;
    m_remoteCertInfo = new CRemoteSignCertInfo(info);
    subject = m_remoteCertInfo->GetSubject();
    serial = m_remoteCertInfo->GetSerialnum();
    qualified = m_remoteCertInfo->IsQualified();
  }
  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  CRemoteSignDescriptor* remote = config ? config->GetRemoteSignDescriptor() : nullptr;
  // In SOAP operation without certificate selection no certificate was picked, so the selection
  // event is left out. The digest report still follows.
  const bool noSelection =
      remote != nullptr && remote->IsNoCertSelection() && config->GetOperationMode() == OperationMode::kSoap;
  if (!noSelection) LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, CFMsg(10372, subject, serial));
  // Both EU flags are passed as false, so a qualified remote certificate is reported with 10279.
  LogDigestAlgoInfos(qualified, false, false);
}

void TollomarCore::LogDigestAlgoInfos(bool qualified, bool euQualifiedSignature, bool euQualifiedSeal) {
  TOL_TRACE_ENTER(logger, "TollomarCore::LogDigestAlgoInfos");
  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  // Without a configuration the report assumes 1, which CheckerDigest turns into SHA-256.
  const int digestAlgo = config ? config->GetDigestAlgo() : 1;
  if (config && config->GetAdvancedMode()) {
    LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(11033));
  } else if (qualified) {
    // The seal wins over the signature: with both flags set the event is 10517, with neither
    // 10279.
    const unsigned int mode = euQualifiedSeal ? 10517 : euQualifiedSignature ? 10516 : 10279;
    LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(mode));
    // Digest 0 raises an error for a qualified certificate but does not stop the report, which
    // goes on with SHA-1 from CheckerDigest's default.
    if (digestAlgo == 0) LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, CMsg(10277));
  } else {
    LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, CMsg(10278));
  }

  AlgoSuitabilityChecker checker(m_suitability, 0);
  checker.setType(0);
  checker.setModel(0);
  const int algorithm = CheckerDigest(digestAlgo);
  const CDigestAlgoSuitabilityInfo info = checker.getDigestAlgoSuitabilityInfo(algorithm);
  wxString name;
  wxString until;
  // The detailed record is preferred because it also knows an open end and the source. Without a
  // valid one, date and name come from the checker's two simpler queries.
  if (info.isValid()) {
    name = info.getAlgoName();
    until =
        info.isNoEnd() ? wxString("Ende der Zeit") : info.getEndDate().Format("%d.%m.%Y", wxDateTime::Local);
    // The source is appended to the date, as in "31.12.2030 (BNetzA)"; any other source adds
    // nothing.
    if (info.getSource() == CAlgorithmSuitability::SOURCE_BNETZA)
      until += " (BNetzA)";
    else if (info.getSource() == CAlgorithmSuitability::SOURCE_SOGIS)
      until += " (SOG-IS)";
  } else {
    until = checker.getDigestAlgoSuitability(algorithm).Format("%d.%m.%Y", wxDateTime::Local);
    name = checker.getDigestAlgoNameEx(algorithm);
  }
  LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE_SESSION, CFMsg(10376, name, until));
}
