// One PKCS#11 module (a card driver, SoftHSM2, the p11-kit proxy), loaded
// once per process and path through libp11 and never unloaded, so that
// keys handed out stay usable and no C_Finalize pulls the module from
// under another user.
//
// Slot facts (readers, token flags, certificates, mechanisms) are read
// fresh with the module's own function list on every call. Keys come from
// libp11; their slot list is enumerated anew only while no key is out,
// because releasing a libp11 slot list closes every session of that slot.
//
// PINs: the module never presents a PIN twice to a card that rejected it
// (it keeps a keyed digest of rejected PINs per token for the life of the
// process), never tries a PIN on a token whose PIN is locked, and while a
// token is logged in for an open session it does not log in again: a
// second session with the same PIN shares the login, one with another PIN
// is refused as wrong without touching the card. Internal; thread-safe.
#ifndef OSTRELAPI_CORE_PKCS11MODULE_H
#define OSTRELAPI_CORE_PKCS11MODULE_H

#include <openssl/evp.h>
#include <p11-kit-1/p11-kit/pkcs11.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct PKCS11_ctx_st;
struct PKCS11_slot_st;

namespace ostrelapi {
namespace core {

class Pkcs11Module {
 public:
  struct Slot {
    CK_SLOT_ID id = 0;
    std::string description;
    bool tokenPresent = false;
    std::string label;
    std::string serial;
    std::string model;
    CK_FLAGS tokenFlags = 0;
  };

  struct Certificate {
    CK_SLOT_ID slot = 0;
    std::vector<unsigned char> der;
    std::vector<unsigned char> id;
    std::string label;
    int index = 0;
  };

  // The module at `path` (a file path or a library name the dynamic linker
  // finds), loaded on first use. Null, with `error` set, when it cannot be
  // loaded; a later call tries again.
  static std::shared_ptr<Pkcs11Module> Get(const std::string& path, std::string* error);

  const std::string& path() const { return path_; }

  // Every slot in the module's order (the reader index is the position).
  // Empty when the module answers with an error.
  std::vector<Slot> listSlots();
  // Fresh facts of one slot; false when the slot is gone.
  bool querySlot(CK_SLOT_ID id, Slot* out);

  // The certificates of the token in `slot`, in token order. With
  // `onlySigning` a certificate is kept only when its token needs a login
  // (its keys are hidden until then) or a private key with its CKA_ID is
  // visible; this leaves out trust stores. Returns 0 or an error code.
  int listCertificates(CK_SLOT_ID slot, bool onlySigning, std::vector<Certificate>* out);

  // The mechanisms of the token in `slot`; empty when it cannot tell.
  std::vector<CK_MECHANISM_TYPE> mechanisms(CK_SLOT_ID slot);

  // Logs in as needed and returns the private key of the certificate with
  // DER `certDer` on the token in `slot`. `pin` null or empty: the reader's
  // PIN pad when the token has one, no login when the token needs none,
  // else PIN_REQUIRED. Returns 0 and a new reference in *key, or an error
  // code (PIN_INCORRECT, PIN_LOCKED, PIN_REJECTED_BEFORE, PIN_REQUIRED,
  // TOKEN_NOT_FOUND, KEY_NOT_FOUND, CARD_COMMUNICATION_LOST, SIGNING_FAILED)
  // with a detail text that never contains the PIN.
  int acquireKey(CK_SLOT_ID slot, const std::vector<unsigned char>& certDer,
                 const std::string* pin, EVP_PKEY** key, std::string* detail);
  // Gives back a key from acquireKey; the last key of a slot logs out.
  void releaseKey(CK_SLOT_ID slot, EVP_PKEY* key);

  // After an operation with a key of `slot` failed: CARD_COMMUNICATION_LOST
  // when the card is gone or its login was lost (`ckr` is the PKCS#11 code
  // of the failure, 0 unknown), else 0.
  int classifyFailure(CK_SLOT_ID slot, unsigned long ckr);

  // Drains the thread's OpenSSL error queue into text; *ckr receives the
  // last PKCS#11 return code libp11 put there (0 none).
  static std::string TakeErrors(unsigned long* ckr);

  ~Pkcs11Module();
  Pkcs11Module(const Pkcs11Module&) = delete;
  Pkcs11Module& operator=(const Pkcs11Module&) = delete;

 private:
  explicit Pkcs11Module(const std::string& path);
  bool load(std::string* error);
  void refreshSlotsLocked();
  PKCS11_slot_st* findSlotLocked(CK_SLOT_ID id);
  std::string pinMac(const std::string& tokenKey, const std::string& pin) const;

  struct SlotState {
    int users = 0;
    std::string pinMac;  // digest of the PIN of the current login; empty: none or PIN pad
  };

  std::string path_;
  std::mutex mutex_;
  PKCS11_ctx_st* ctx_ = nullptr;
  CK_FUNCTION_LIST_PTR fn_ = nullptr;
  void* handle_ = nullptr;
  PKCS11_slot_st* slots_ = nullptr;
  unsigned int slotCount_ = 0;
  int totalUsers_ = 0;
  std::map<CK_SLOT_ID, SlotState> states_;
  // Per token (serial and label): digests of the PINs it rejected.
  std::map<std::string, std::set<std::string>> rejected_;
  unsigned char macKey_[32];
};

}  // namespace core
}  // namespace ostrelapi

#endif
