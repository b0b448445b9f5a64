/*
 * Keeps the settings that signing, time stamping and verification run with, and turns numeric
 * codes into worded statuses. Class-wide values sit in file-level variables and per-object values
 * in members, with a separate mutex for each group apart from one atomic flag. Setters replace one
 * value at a time; snapshot() gathers device, chain, proxy and module values into one copy that an
 * operation can use without holding a lock. A status is built by MakeStatus through GetErrorText,
 * which asks the attached resolver first and falls back to the built-in text.
 */
#include "ostrelapi/core/CSignatureProvider.h"

#include <log4cxx/logger.h>

#include <atomic>
#include <cstdlib>

#include "ostrelapi/core/CAlgorithmSuitability.h"
#include "ostrelapi/core/CaStore.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/HashAlgo.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/ProviderSettings.h"
#include "ostrelapi/core/Version.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("ostrelapi.CSignatureProvider"); }

// Guards the language and module path strings below. The service flag is a lone atomic bool and is
// read and written without it.
std::mutex g_classMutex;
wxString g_language = "DE";
std::atomic<bool> g_callerIsService{false};
wxString g_cardModule;
wxString g_storeModule;

// A variable that is set but empty counts as unset, so an empty TOLLOMAR_PKCS11_MODULE still gives
// the fallback. The text goes into a wxString at once because a later change to the environment
// can invalidate the pointer from getenv.
wxString FromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return wxString::FromUTF8(value != nullptr && *value != '\0' ? value : fallback);
}

}  // namespace

CSignatureProvider::CSignatureProvider(const wxString& name) : name_(name) {
  LOG4CXX_DEBUG(Log(), "entering CSignatureProvider::CSignatureProvider");
}

CSignatureProvider::~CSignatureProvider() = default;

wxString CSignatureProvider::getVersion() { return wxString::FromUTF8(LibraryVersion()); }

void CSignatureProvider::SetLanguage(const wxString& code) {
  std::lock_guard<std::mutex> lock(g_classMutex);
  g_language = code;
}

wxString CSignatureProvider::GetLanguage() {
  std::lock_guard<std::mutex> lock(g_classMutex);
  // The returned copy is made before the lock is released, so a concurrent SetLanguage cannot
  // change it halfway.
  return g_language;
}

void CSignatureProvider::SetCallerIsService(bool service) { g_callerIsService = service; }

void CSignatureProvider::SetPKCS11ModulePath(const wxString& path) {
  std::lock_guard<std::mutex> lock(g_classMutex);
  g_cardModule = path;
}

wxString CSignatureProvider::GetPKCS11ModulePath() {
  std::lock_guard<std::mutex> lock(g_classMutex);
  // The environment is read at each call and not cached: once the path has been set back to empty,
  // the next call looks at the variable again.
  return !g_cardModule.empty() ? g_cardModule
                               : FromEnvironment("TOLLOMAR_PKCS11_MODULE", "opensc-pkcs11.so");
}

wxString CSignatureProvider::GetSystemStoreModulePath() {
  std::lock_guard<std::mutex> lock(g_classMutex);
  return !g_storeModule.empty()
             ? g_storeModule
             : FromEnvironment("TOLLOMAR_SYSTEM_STORE_MODULE", "p11-kit-proxy.so");
}

void CSignatureProvider::AttachErrorCodeResolver(IErrorCodeResolver* resolver) {
  // The lock covers only the pointer. GetErrorText calls the resolver after releasing it, so
  // detaching does not wait for a call already under way, and the resolver must outlive that call.
  std::lock_guard<std::mutex> lock(mutex_);
  resolver_ = resolver;
}

void CSignatureProvider::AttachAlgorithmSuitability(CAlgorithmSuitability* suitability) {
  std::lock_guard<std::mutex> lock(mutex_);
  suitability_ = suitability;
}

CAlgorithmSuitability* CSignatureProvider::GetAlgorithmSuitability() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return suitability_;
}

bool CSignatureProvider::IsHashAlgoSuitable(int id) const {
  // Fetched through the locking getter, so mutex_ is free again while the policy is asked. A
  // policy that is attached but not yet initialized counts as none, and the built-in rule decides.
  const CAlgorithmSuitability* policy = GetAlgorithmSuitability();
  if (policy == nullptr || !policy->isInitialized()) return HashAlgo::IsSuitableForNewSignatures(id);
  // The policy numbers digests its own way (1 SHA-1, 2 RIPEMD-160, 4
  // SHA-256, ...); the descriptor's ids reach it through the CFileHash ids.
  const int digest = CAlgorithmSuitability::DigestIdFromFileHashId(HashAlgo::ToFileHashId(id));
  // A hash that maps to 0 is refused without asking the policy. The verdict holds for the moment
  // of the call, so it can change over time for the same id.
  return digest != 0 && policy->isDigestAlgoSuitable(digest, wxDateTime::Now());
}

wxString CSignatureProvider::GetErrorText(int code) const {
  IErrorCodeResolver* resolver;
  {
    // std::mutex is not recursive: calling the resolver inside this block would deadlock if it
    // called back into a method that takes mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    resolver = resolver_;
  }
  wxString text;
  // When the resolver returns false, whatever it left in text is dropped.
  if (resolver != nullptr && resolver->ResolveErrorCode(code, text)) return text;
  return wxString::FromUTF8(DefaultErrorText(code));
}

// Must not be called with mutex_ held, since GetErrorText takes it.
CSignatureStatus CSignatureProvider::MakeStatus(int code, const std::string& detail) const {
  wxString text = GetErrorText(code);
  // A text T with the detail "no reader with index 3" becomes "T (no reader with index 3)". With
  // OK the detail is ignored.
  if (code != ErrorCode::OK && !detail.empty()) text += " (" + ossl::FromUtf8(detail) + ")";
  // The detail reaches the log as well as the status, so callers must never put a PIN or password
  // into it.
  if (code != ErrorCode::OK)
    LOG4CXX_WARN(Log(), "status " << code << ": " << ossl::ToUtf8(text));
  return CSignatureStatus(code, text, DefaultSeverity(code));
}

CSignatureStatus CSignatureProvider::StoppedOr(const CSignatureStatus& status, const StopToken& stop) const {
  // A success stays a success even when the stop comes in late, because the work is already done.
  // Any other failure gives up its own code and detail once the stop is set.
  if (status.getErrorCode() == ErrorCode::OK || status.getErrorCode() == ErrorCode::STOPPED ||
      !stop.stopped())
    return status;
  return MakeStatus(ErrorCode::STOPPED, "");
}

void CSignatureProvider::SetProxySettings(const CProxySettings* proxy) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The new copy is built before the old one is deleted, and both happen under the lock, so
  // snapshot() never reads a proxy that is being replaced.
  proxy_.reset(proxy != nullptr ? new CProxySettings(proxy) : nullptr);
}

void CSignatureProvider::SetAddCertChainToSignature(bool add) {
  std::lock_guard<std::mutex> lock(mutex_);
  addChain_ = add;
}

bool CSignatureProvider::IsAddCertChainToSignature() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return addChain_;
}

void CSignatureProvider::setCApath(const wxString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  caPath_ = path;
}

wxString CSignatureProvider::GetCaFolderRefusal(const wxString& folder) const {
  std::string detail;
  // Works on the argument alone and not on caPath_, so it takes no lock and a folder can be asked
  // about before it is set.
  return CaStore::Refused(ossl::ToPath(folder), &detail) ? ossl::FromUtf8(detail) : wxString();
}

void CSignatureProvider::setIssuerPath(const wxString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  issuerPath_ = path;
}

void CSignatureProvider::setRevocationList(CRevokationCache* cache) {
  std::lock_guard<std::mutex> lock(mutex_);
  revocation_ = cache;
}

void CSignatureProvider::SetAddDSSInformationToPDF(bool add) {
  std::lock_guard<std::mutex> lock(mutex_);
  addDss_ = add;
}

bool CSignatureProvider::IsAddDSSInformationToPDF() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return addDss_;
}

void CSignatureProvider::SetAddCACertDSSInformationToPDF(bool add) {
  std::lock_guard<std::mutex> lock(mutex_);
  addCaDss_ = add;
}

void CSignatureProvider::SetSignCSPMode(int mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A mode of 5 is stored as 0, so readers of the setting meet only the three known modes.
  cspMode_ = (mode == CSP_SMARTCARD || mode == CSP_PKCS12) ? mode : CSP_SYSTEM_STORE;
}

int CSignatureProvider::GetSignCSPMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cspMode_;
}

void CSignatureProvider::setSSLReaderID(int reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Not range-checked here, since the number of readers is known only from the loaded card module;
  // an index outside its slots makes the certificate listing fail.
  readerId_ = reader;
}

int CSignatureProvider::getSSLReaderID() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readerId_;
}

void CSignatureProvider::setSSLSlotID(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  slotId_ = slot;
}

int CSignatureProvider::getSSLSlotID() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slotId_;
}

void CSignatureProvider::setSSLCertID(int cert) {
  std::lock_guard<std::mutex> lock(mutex_);
  certId_ = cert;
}

int CSignatureProvider::getSSLCertID() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return certId_;
}

void CSignatureProvider::setSoftcertP12File(const wxString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  p12File_ = path;
}

wxString CSignatureProvider::getSoftcertP12File() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return p12File_;
}

void CSignatureProvider::setSoftcertPassword(const wxString& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  p12Password_ = password;
}

wxString CSignatureProvider::getSoftcertPassword() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return p12Password_;
}

void CSignatureProvider::setSignHashAlgo(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  hashAlgo_ = id;
}

int CSignatureProvider::getSignHashAlgo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hashAlgo_;
}

CSignatureProvider::Settings CSignatureProvider::snapshot() const {
  // Both paths are fetched before mutex_ is taken, because their getters lock the class-wide
  // mutex. The two locks are thus never held together here and no lock order has to be kept.
  const std::string cardModule = ossl::ToPath(GetPKCS11ModulePath());
  const std::string storeModule = ossl::ToPath(GetSystemStoreModulePath());
  std::lock_guard<std::mutex> lock(mutex_);
  Settings s;
  s.cspMode = cspMode_;
  s.readerId = readerId_;
  s.slotId = slotId_;
  s.certId = certId_;
  s.p12File = ossl::ToPath(p12File_);
  // The copy carries the password in clear text, so a Settings must not be logged as a whole.
  s.p12Password = ossl::ToUtf8(p12Password_);
  s.hashAlgo = hashAlgo_;
  s.addChain = addChain_;
  s.caPath = ossl::ToPath(caPath_);
  s.issuerPath = ossl::ToPath(issuerPath_);
  // Copied by value, so SetProxySettings may delete the original while an operation still runs.
  // Without a proxy the field keeps its default.
  if (proxy_) s.proxy = CProxySettings(proxy_.get());
  s.networkTimeout = networkTimeout_;
  s.cardModule = cardModule;
  s.storeModule = storeModule;
  return s;
}

}  // namespace core
}  // namespace ostrelapi
