// A PKCS#11 module for tests: forwards to SoftHSM2 (or TOLTEST_SHIM_TARGET)
// and changes what a real card reader would do differently, as the
// environment says at each call (see tests/support/SoftHsmToken.h).
#include <dlfcn.h>
#include <p11-kit-1/p11-kit/pkcs11.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

CK_FUNCTION_LIST g_list;
// Stays null until C_GetFunctionList has loaded the target. The replacements below use it without
// a check because callers reach them through g_list, which is filled only after it.
CK_FUNCTION_LIST_PTR g_target = nullptr;
std::mutex g_mutex;
std::atomic<int> g_loginCalls{0};
// Wrong user PINs since the last good login or reset. There is one count for the whole process,
// whatever the slot or session.
std::atomic<int> g_wrongPins{0};

bool Flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

std::string Text(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Text that atoi reads as 0 locks the token from the start, since 0 wrong PINs already reach a
// limit of 0.
int Retries() {
  const char* v = std::getenv("TOLTEST_SHIM_RETRIES");
  return v != nullptr ? std::atoi(v) : 3;
}

bool Locked() { return g_wrongPins >= Retries(); }

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
  CK_RV rv = g_target->C_GetSlotInfo(slot, info);
  if (rv == CKR_OK && Flag("TOLTEST_SHIM_REMOVED")) info->flags &= ~CKF_TOKEN_PRESENT;
  return rv;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  if (Flag("TOLTEST_SHIM_REMOVED")) return CKR_TOKEN_NOT_PRESENT;
  CK_RV rv = g_target->C_GetTokenInfo(slot, info);
  if (rv != CKR_OK) return rv;
  if (Flag("TOLTEST_SHIM_PINPAD")) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
  // With 3 retries, one wrong PIN sets COUNT_LOW, two add FINAL_TRY (2 == 3 - 1), and three give
  // COUNT_LOW and LOCKED without FINAL_TRY.
  int wrong = g_wrongPins;
  if (wrong > 0) info->flags |= CKF_USER_PIN_COUNT_LOW;
  if (wrong == Retries() - 1) info->flags |= CKF_USER_PIN_FINAL_TRY;
  if (Locked()) info->flags |= CKF_USER_PIN_LOCKED;
  return rv;
}

// Other user types go straight to the target and are not counted. For the user, the lock is tested
// before the target is asked, so even the right PIN is refused once locked, and that call still
// counts as a login.
CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
  if (user != CKU_USER) return g_target->C_Login(session, user, pin, length);
  g_loginCalls++;
  if (Locked()) return CKR_PIN_LOCKED;
  std::string padPin;
  if (pin == nullptr && Flag("TOLTEST_SHIM_PINPAD")) {
    // What the holder typed on the reader's keypad.
    padPin = Text("TOLTEST_SHIM_PAD_PIN");
    // Points into padPin, which is declared outside this block so that it lives until C_Login has
    // returned.
    pin = reinterpret_cast<CK_UTF8CHAR_PTR>(&padPin[0]);
    length = padPin.size();
  }
  CK_RV rv = g_target->C_Login(session, user, pin, length);
  if (rv == CKR_PIN_INCORRECT) {
    g_wrongPins++;
    // The attempt that reaches the limit already reports the lock: with 3 retries the answers are
    // INCORRECT, INCORRECT, LOCKED.
    if (Locked()) return CKR_PIN_LOCKED;
  } else if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
    g_wrongPins = 0;
  }
  return rv;
}

CK_RV GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
  const std::string mode = Text("TOLTEST_SHIM_MECHS");
  if (mode.empty()) return g_target->C_GetMechanismList(slot, list, count);
  static const CK_MECHANISM_TYPE kSha256Only[] = {CKM_SHA256_RSA_PKCS, CKM_SHA256};
  static const CK_MECHANISM_TYPE kNone[] = {CKM_SHA256};
  // Any non-empty mode other than "sha256only" gives the list that holds a digest but no RSA
  // signature.
  const CK_MECHANISM_TYPE* mechs = mode == "sha256only" ? kSha256Only : kNone;
  CK_ULONG n = mode == "sha256only" ? 2 : 1;
  // A null list asks for the count alone; callers then come back with a buffer of that size.
  if (list == nullptr) {
    *count = n;
    return CKR_OK;
  }
  if (*count < n) {
    *count = n;
    return CKR_BUFFER_TOO_SMALL;
  }
  std::memcpy(list, mechs, n * sizeof(CK_MECHANISM_TYPE));
  *count = n;
  return CKR_OK;
}

CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  if (Flag("TOLTEST_SHIM_REMOVED")) return CKR_DEVICE_REMOVED;
  return g_target->C_SignInit(session, mechanism, key);
}

CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signatureLength) {
  if (Flag("TOLTEST_SHIM_REMOVED")) return CKR_DEVICE_REMOVED;
  return g_target->C_Sign(session, data, length, signature, signatureLength);
}

}  // namespace

extern "C" {

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_target == nullptr) {
    std::string path = Text("TOLTEST_SHIM_TARGET");
    if (path.empty()) path = "/usr/lib/softhsm/libsofthsm2.so";
    // RTLD_LOCAL keeps the target's symbols, which include a C_GetFunctionList of its own, out of
    // the global scope. The handle stays open because g_list points into the library.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto get = handle != nullptr
                   ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"))
                   : nullptr;
    if (get == nullptr || get(&g_target) != CKR_OK) return CKR_GENERAL_ERROR;
    // The whole table is copied first and six entries are replaced after; the other way round the
    // copy would undo them.
    g_list = *g_target;
    g_list.C_GetSlotInfo = GetSlotInfo;
    g_list.C_GetTokenInfo = GetTokenInfo;
    g_list.C_Login = Login;
    g_list.C_GetMechanismList = GetMechanismList;
    g_list.C_SignInit = SignInit;
    g_list.C_Sign = Sign;
  }
  *list = &g_list;
  return CKR_OK;
}

__attribute__((visibility("default"))) int toltest_shim_login_calls() { return g_loginCalls; }

// Also lifts the simulated lock; the target's own PIN state is not touched.
__attribute__((visibility("default"))) void toltest_shim_reset() {
  g_loginCalls = 0;
  g_wrongPins = 0;
}

}  // extern "C"
