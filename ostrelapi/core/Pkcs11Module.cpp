/*
 * Keeps one loaded driver per path and uses it along two routes: the module's own function list
 * answers questions about slots, certificates and mechanisms, while libp11 performs logins and
 * supplies private keys. Both routes are set up by load, which Get runs before it hands out a
 * module. acquireKey and releaseKey form a pair around a key: under mutex_ they count users per
 * slot and in total, so that a login is shared, the last user logs out, and the libp11 slot list
 * is replaced only when the total is zero.
 */
#include "ostrelapi/core/Pkcs11Module.h"

#include <dlfcn.h>
#include <libp11.h>
#include <log4cxx/logger.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("ostrelapi.Pkcs11Module"); }

// PKCS#11 text fields are blank-padded and not terminated.
std::string Field(const unsigned char* data, size_t size) {
  // A field that is all blanks gives an empty string; otherwise only trailing blanks go, so "My
  // Card   " becomes "My Card" with its inner blank kept.
  std::string s(reinterpret_cast<const char*>(data), size);
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::string CkrText(unsigned long rv) {
  char buf[32];
  snprintf(buf, sizeof buf, "CKR 0x%lX", rv);
  return buf;
}

// Besides a removed card this covers dead sessions and a missing login: a key already handed out
// cannot go on in either case, so callers report them all as a lost card.
bool IsCommunicationLoss(unsigned long ckr) {
  switch (ckr) {
    case CKR_DEVICE_REMOVED:
    case CKR_DEVICE_ERROR:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_USER_NOT_LOGGED_IN:
      return true;
    default:
      return false;
  }
}

std::mutex g_registryMutex;

// The map is created on first use and never deleted, so no destructor unloads a module at process
// exit while other threads may still use it. Callers hold g_registryMutex.
std::map<std::string, std::shared_ptr<Pkcs11Module>>& Registry() {
  // Modules stay loaded for the life of the process (see the header).
  static auto* registry = new std::map<std::string, std::shared_ptr<Pkcs11Module>>();
  return *registry;
}

}  // namespace

std::shared_ptr<Pkcs11Module> Pkcs11Module::Get(const std::string& path, std::string* error) {
  // The lock is held through load as well, so two threads that ask for the same new path cannot
  // both load it; the second one finds the entry of the first.
  std::lock_guard<std::mutex> lock(g_registryMutex);
  auto it = Registry().find(path);
  if (it != Registry().end()) return it->second;
  std::shared_ptr<Pkcs11Module> module(new Pkcs11Module(path));
  std::string why;
  // Only a module that loaded gets into the registry. A failed one is destroyed on return, which
  // is why the next call for the same path starts afresh.
  if (!module->load(&why)) {
    if (error != nullptr) *error = why;
    // Reader queries ask often; one warning per module is enough.
    static std::set<std::string> warned;
    // insert reports true only for a path not seen before, so repeated failures still fill in the
    // error text but log nothing more. The set is guarded by the registry lock.
    if (warned.insert(path).second)
      LOG4CXX_WARN(Log(), "PKCS#11 module " << path << " cannot be loaded: " << why);
    return nullptr;
  }
  Registry()[path] = module;
  return module;
}

Pkcs11Module::Pkcs11Module(const std::string& path) : path_(path) {
  if (RAND_bytes(macKey_, sizeof macKey_) != 1) memset(macKey_, 0x5a, sizeof macKey_);
}

Pkcs11Module::~Pkcs11Module() {
  // Only reached for a module that failed to load.
  if (ctx_ != nullptr) PKCS11_CTX_free(ctx_);
}

bool Pkcs11Module::load(std::string* error) {
  if (path_.empty()) {
    *error = "no module configured";
    return false;
  }
  // Errors left in this thread's queue by earlier OpenSSL calls would otherwise end up in the text
  // that TakeErrors builds below.
  ERR_clear_error();
  ctx_ = PKCS11_CTX_new();
  if (ctx_ == nullptr || PKCS11_CTX_load(ctx_, path_.c_str()) != 0) {
    unsigned long ckr = 0;
    *error = TakeErrors(&ckr);
    if (error->empty()) *error = "the module could not be opened";
    return false;
  }
  // The same library handle libp11 holds; its function list serves the
  // fresh queries. The module is already initialised by libp11.
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto getList = handle_ != nullptr
                     ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"))
                     : nullptr;
  // Every slot query calls through fn_ without a null check, so load must not succeed without it.
  if (getList == nullptr || getList(&fn_) != CKR_OK || fn_ == nullptr) {
    *error = "the module has no PKCS#11 function list";
    return false;
  }
  // A plain module answers that libp11 initialised it already; a proxy
  // module hands out a separate instance per function list, which needs
  // its own initialisation.
  CK_C_INITIALIZE_ARGS args;
  // With the mutex callbacks left null, the flag tells the module to use the system's own locks.
  // That matters because slot queries run without mutex_ and can overlap with other calls.
  memset(&args, 0, sizeof args);
  args.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = fn_->C_Initialize(&args);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    *error = "the module cannot be initialised: " + CkrText(rv);
    return false;
  }
  return true;
}

std::string Pkcs11Module::TakeErrors(unsigned long* ckr) {
  *ckr = 0;
  std::string out;
  const int ckrLib = ERR_get_CKR_code();
  unsigned long e;
  char buf[256];
  // Reading the queue to its end also empties it, so a second call returns nothing. Entries come
  // oldest first and each libp11 entry overwrites *ckr: if 0x30 is followed by 0xA0, the caller
  // gets 0xA0, while the text holds both.
  while ((e = ERR_get_error()) != 0) {
    if (ERR_GET_LIB(e) == ckrLib) *ckr = ERR_GET_REASON(e);
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

std::vector<Pkcs11Module::Slot> Pkcs11Module::listSlots() {
  std::vector<Slot> out;
  CK_ULONG count = 0;
  // The first call, with a null buffer, only asks for the count; the second fills the buffer.
  // CK_FALSE includes readers without a card.
  if (fn_->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK) return out;
  std::vector<CK_SLOT_ID> ids(count);
  if (count > 0 && fn_->C_GetSlotList(CK_FALSE, ids.data(), &count) != CKR_OK) return out;
  // The second call may report fewer slots than the first, and the unused tail would otherwise be
  // queried as slot ids of zero.
  ids.resize(count);
  for (CK_SLOT_ID id : ids) {
    Slot s;
    if (querySlot(id, &s)) out.push_back(s);
  }
  return out;
}

bool Pkcs11Module::querySlot(CK_SLOT_ID id, Slot* out) {
  CK_SLOT_INFO info;
  if (fn_->C_GetSlotInfo(id, &info) != CKR_OK) return false;
  out->id = id;
  out->description = Field(info.slotDescription, sizeof info.slotDescription);
  // The token fields are reset before the early returns, so a Slot used again never shows the
  // facts of an earlier card.
  out->tokenPresent = false;
  out->label.clear();
  out->serial.clear();
  out->model.clear();
  out->tokenFlags = 0;
  if ((info.flags & CKF_TOKEN_PRESENT) == 0) return true;
  CK_TOKEN_INFO token;
  // A token that cannot be read counts as absent, yet the result is true because the slot itself
  // exists. Callers therefore have to test tokenPresent as well as the return value.
  if (fn_->C_GetTokenInfo(id, &token) != CKR_OK) return true;
  out->tokenPresent = true;
  out->label = Field(token.label, sizeof token.label);
  out->serial = Field(token.serialNumber, sizeof token.serialNumber);
  out->model = Field(token.model, sizeof token.model);
  out->tokenFlags = token.flags;
  return true;
}

int Pkcs11Module::listCertificates(CK_SLOT_ID slot, bool onlySigning,
                                   std::vector<Certificate>* out) {
  // Held so that a refresh of the key slots (which closes every session
  // of a slot) cannot cut this listing short.
  std::lock_guard<std::mutex> lock(mutex_);
  out->clear();
  Slot facts;
  if (!querySlot(slot, &facts) || !facts.tokenPresent) return ErrorCode::TOKEN_NOT_FOUND;
  CK_SESSION_HANDLE session;
  CK_RV rv = fn_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) return IsCommunicationLoss(rv) ? ErrorCode::CARD_COMMUNICATION_LOST
                                                   : ErrorCode::TOKEN_NOT_FOUND;

  auto attribute = [&](CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                       std::vector<unsigned char>* value) {
    // The value is fetched in two steps: a null pValue asks for the length, then the buffer of
    // that size is filled. A zero-length value can still count as success, hence the separate test
    // for an empty DER below.
    CK_ATTRIBUTE a = {type, nullptr, 0};
    value->clear();
    if (fn_->C_GetAttributeValue(session, object, &a, 1) != CKR_OK ||
        a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
      return false;
    value->resize(a.ulValueLen);
    a.pValue = value->data();
    return fn_->C_GetAttributeValue(session, object, &a, 1) == CKR_OK;
  };
  auto find = [&](CK_OBJECT_CLASS cls, const std::vector<unsigned char>* id) {
    std::vector<CK_OBJECT_HANDLE> found;
    // The template always filters by class; the CKA_ID entry counts only when n is 2.
    CK_ATTRIBUTE tmpl[2] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, nullptr, 0}};
    CK_ULONG n = 1;
    if (id != nullptr) {
      tmpl[1].pValue = const_cast<unsigned char*>(id->data());
      tmpl[1].ulValueLen = id->size();
      n = 2;
    }
    if (fn_->C_FindObjectsInit(session, tmpl, n) != CKR_OK) return found;
    CK_OBJECT_HANDLE batch[32];
    CK_ULONG got = 0;
    // Handles arrive in batches of up to 32 until one comes back empty: 70 objects take rounds of
    // 32, 32 and 6, then one with 0.
    while (fn_->C_FindObjects(session, batch, 32, &got) == CKR_OK && got > 0)
      found.insert(found.end(), batch, batch + got);
    // A session can run one search at a time. Ending it here is what allows the loop below to
    // search for private keys while it walks the certificates already collected.
    fn_->C_FindObjectsFinal(session);
    return found;
  };

  // This session does not log in, so on such a token a missing private key proves nothing and the
  // key test is skipped.
  const bool keysHidden = (facts.tokenFlags & CKF_LOGIN_REQUIRED) != 0;
  int index = 0;
  for (CK_OBJECT_HANDLE object : find(CKO_CERTIFICATE, nullptr)) {
    Certificate c;
    c.slot = slot;
    if (!attribute(object, CKA_VALUE, &c.der) || c.der.empty()) continue;
    attribute(object, CKA_ID, &c.id);
    std::vector<unsigned char> label;
    if (attribute(object, CKA_LABEL, &label)) c.label.assign(label.begin(), label.end());
    // The index is given before the key test, so it is the position among all readable
    // certificates. If the second of three has no key, the result holds 0 and 2, and the numbers
    // are the same with or without onlySigning.
    c.index = index++;
    if (onlySigning && !keysHidden && find(CKO_PRIVATE_KEY, &c.id).empty()) continue;
    out->push_back(std::move(c));
  }
  fn_->C_CloseSession(session);
  return ErrorCode::OK;
}

std::vector<CK_MECHANISM_TYPE> Pkcs11Module::mechanisms(CK_SLOT_ID slot) {
  CK_ULONG count = 0;
  std::vector<CK_MECHANISM_TYPE> out;
  if (fn_->C_GetMechanismList(slot, nullptr, &count) != CKR_OK) return out;
  out.resize(count);
  if (count > 0 && fn_->C_GetMechanismList(slot, out.data(), &count) != CKR_OK) out.clear();
  // The list may have shrunk between the calls: 10 announced and 8 delivered leaves 8. After a
  // failure the vector is already empty and min keeps it so.
  out.resize(std::min<size_t>(out.size(), count));
  return out;
}

std::string Pkcs11Module::pinMac(const std::string& tokenKey, const std::string& pin) const {
  // The zero byte marks where the token key ends and the PIN begins. Including the token key makes
  // the same PIN give different digests on different tokens.
  std::string data = tokenKey + '\0' + pin;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), macKey_, sizeof macKey_, reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &len);
  // The buffer holds a copy of the PIN, so it is wiped before its memory is released.
  OPENSSL_cleanse(&data[0], data.size());
  return std::string(reinterpret_cast<const char*>(md), len);
}

// Call with mutex_ held and totalUsers_ at zero. Releasing the list invalidates every slot pointer
// and closes the sessions that keys depend on, and the login states go with it because they
// describe those sessions.
void Pkcs11Module::refreshSlotsLocked() {
  if (slots_ != nullptr) PKCS11_release_all_slots(ctx_, slots_, slotCount_);
  slots_ = nullptr;
  slotCount_ = 0;
  states_.clear();
  // When enumeration fails the list stays empty, so findSlotLocked finds nothing and acquireKey
  // answers TOKEN_NOT_FOUND.
  if (PKCS11_enumerate_slots(ctx_, &slots_, &slotCount_) != 0) {
    slots_ = nullptr;
    slotCount_ = 0;
  }
}

PKCS11_slot_st* Pkcs11Module::findSlotLocked(CK_SLOT_ID id) {
  for (unsigned int i = 0; i < slotCount_; ++i)
    if (PKCS11_get_slotid_from_slot(&slots_[i]) == id) return &slots_[i];
  return nullptr;
}

int Pkcs11Module::acquireKey(CK_SLOT_ID slotId, const std::vector<unsigned char>& certDer,
                             const std::string* pin, EVP_PKEY** key, std::string* detail) {
  *key = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  ERR_clear_error();
  // While a key is out on any slot, the existing list is used. querySlot below still asks the
  // module directly, so a card removed since then is noticed.
  if (totalUsers_ == 0) refreshSlotsLocked();
  PKCS11_SLOT* slot = findSlotLocked(slotId);
  Slot facts;
  if (slot == nullptr || slot->token == nullptr || !querySlot(slotId, &facts) ||
      !facts.tokenPresent) {
    *detail = "no token in the slot";
    return ErrorCode::TOKEN_NOT_FOUND;
  }
  // The separator keeps serial "12" with label "3" apart from serial "1" with label "23".
  const std::string tokenKey = facts.serial + '\0' + facts.label;
  const bool pinGiven = pin != nullptr && !pin->empty();
  SlotState& state = states_[slotId];

  // This test comes before any login, so a locked token is not given a further attempt.
  if ((facts.tokenFlags & CKF_USER_PIN_LOCKED) != 0) {
    *detail = "the token reports its user PIN as locked";
    return ErrorCode::PIN_LOCKED;
  }

  bool loggedInHere = false;
  if (state.users > 0) {
    // The token is logged in for another session of ours; a login call now
    // would succeed for any PIN, so compare with the PIN of that login.
    if (pinGiven && !state.pinMac.empty() && pinMac(tokenKey, *pin) != state.pinMac) {
      *detail = "the PIN differs from the PIN of the open session";
      return ErrorCode::PIN_INCORRECT;
    }
  } else if ((facts.tokenFlags & CKF_LOGIN_REQUIRED) != 0) {
    const bool pinPad = (facts.tokenFlags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
    if (!pinGiven && !pinPad) {
      *detail = "no PIN given and the reader has no PIN pad";
      return ErrorCode::PIN_REQUIRED;
    }
    std::string mac = pinGiven ? pinMac(tokenKey, *pin) : std::string();
    // A known bad PIN ends here without reaching the card, whose retry counter stays as it is.
    if (pinGiven && rejected_[tokenKey].count(mac) != 0) {
      *detail = "the card rejected this PIN before";
      return ErrorCode::PIN_REJECTED_BEFORE;
    }
    int loggedIn = 0;
    // A login left standing could make the next one succeed without testing this PIN, so it is
    // ended first.
    if (PKCS11_is_logged_in(slot, 0, &loggedIn) == 0 && loggedIn) PKCS11_logout(slot);
    ERR_clear_error();
    if (PKCS11_login(slot, 0, pinGiven ? pin->c_str() : nullptr) != 0) {
      unsigned long ckr = 0;
      std::string errors = TakeErrors(&ckr);
      *detail = "login failed: " + (ckr != 0 ? CkrText(ckr) : errors);
      // Only codes that blame the PIN itself add to rejected_. A lost card or a cancelled entry
      // says nothing about the PIN, which may then be tried again.
      switch (ckr) {
        case CKR_PIN_INCORRECT:
        case CKR_PIN_INVALID:
        case CKR_PIN_LEN_RANGE:
          if (pinGiven) rejected_[tokenKey].insert(mac);
          return ErrorCode::PIN_INCORRECT;
        case CKR_PIN_LOCKED:
          return ErrorCode::PIN_LOCKED;
        case CKR_FUNCTION_CANCELED:
          return ErrorCode::PIN_REQUIRED;
        default:
          return IsCommunicationLoss(ckr) ? ErrorCode::CARD_COMMUNICATION_LOST
                                          : ErrorCode::SIGNING_FAILED;
      }
    }
    loggedInHere = true;
    state.pinMac = mac;
  }

  // Ends only a login made by this call; one shared with other sessions must survive a failed
  // search for a key.
  auto undoLogin = [&]() {
    if (loggedInHere) {
      PKCS11_logout(slot);
      state.pinMac.clear();
      ERR_clear_error();
    }
  };

  // d2i_X509 advances the pointer it is given, so it gets a copy. DER that does not parse leaves
  // wanted null and ends as KEY_NOT_FOUND.
  const unsigned char* p = certDer.data();
  ossl::Ptr<X509> wanted(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())));
  PKCS11_CERT* certs = nullptr;
  unsigned int ncerts = 0;
  PKCS11_KEY* found = nullptr;
  if (wanted && PKCS11_enumerate_certs(slot->token, &certs, &ncerts) == 0) {
    for (unsigned int i = 0; i < ncerts && found == nullptr; ++i)
      if (certs[i].x509 != nullptr && X509_cmp(certs[i].x509, wanted.get()) == 0)
        found = PKCS11_find_key(&certs[i]);
  }
  EVP_PKEY* pkey = found != nullptr ? PKCS11_get_private_key(found) : nullptr;
  if (pkey == nullptr) {
    unsigned long ckr = 0;
    // The errors must be taken before undoLogin, which clears the queue.
    std::string errors = TakeErrors(&ckr);
    *detail = "no private key for the certificate on the token" +
              (errors.empty() ? std::string() : ": " + errors);
    undoLogin();
    return IsCommunicationLoss(ckr) ? ErrorCode::CARD_COMMUNICATION_LOST
                                    : ErrorCode::KEY_NOT_FOUND;
  }
  // A good login: earlier rejections of other PINs no longer matter.
  if (loggedInHere) rejected_.erase(tokenKey);
  // Users are counted only on success, so a failed call needs no releaseKey. totalUsers_ stays the
  // sum of the users of all slots.
  state.users++;
  totalUsers_++;
  *key = pkey;
  return ErrorCode::OK;
}

void Pkcs11Module::releaseKey(CK_SLOT_ID slotId, EVP_PKEY* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The reference is dropped before a possible logout, and also when the slot has no recorded
  // user.
  EVP_PKEY_free(key);
  auto it = states_.find(slotId);
  if (it == states_.end() || it->second.users == 0) return;
  totalUsers_--;
  // With two users the first release only lowers the count to 1; the second reaches 0 and logs
  // out. The slot list stays until the next acquireKey.
  if (--it->second.users == 0) {
    PKCS11_SLOT* slot = findSlotLocked(slotId);
    int loggedIn = 0;
    if (slot != nullptr && PKCS11_is_logged_in(slot, 0, &loggedIn) == 0 && loggedIn)
      PKCS11_logout(slot);
    ERR_clear_error();
    it->second.pinMac.clear();
  }
}

int Pkcs11Module::classifyFailure(CK_SLOT_ID slotId, unsigned long ckr) {
  // The code is judged first: a card taken out and put back would pass the presence test although
  // its login is gone.
  if (IsCommunicationLoss(ckr)) return ErrorCode::CARD_COMMUNICATION_LOST;
  Slot facts;
  if (!querySlot(slotId, &facts) || !facts.tokenPresent)
    return ErrorCode::CARD_COMMUNICATION_LOST;
  return 0;
}

}  // namespace core
}  // namespace ostrelapi
