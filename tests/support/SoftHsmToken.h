// SoftHSM2 tokens for tests, made once per test program in a private
// folder: SOFTHSM2_CONF is pointed there (a process-wide setting, so Get()
// must run before any PKCS#11 module is loaded in the process).
//
// Tokens: "tol-main" holds the plain signer's key and certificate (id 01);
// "tol-multi" holds the qualified signer (01) and the e-mail signer (02)
// with their keys and the CA certificate (03) without a key. Both use
// pin() as user PIN.
//
// The shim module (tests/helpers/pkcs11shim) wraps SoftHSM2 and, driven by
// environment settings read on every call, plays a card reader with a PIN
// pad, a card that counts wrong PINs and locks, a card that was pulled,
// and a card with a short mechanism list:
//   TOLTEST_SHIM_PINPAD=1      token reports CKF_PROTECTED_AUTHENTICATION_PATH;
//                              a login without PIN uses TOLTEST_SHIM_PAD_PIN
//   TOLTEST_SHIM_RETRIES=n     wrong PINs before the card locks (default 3)
//   TOLTEST_SHIM_REMOVED=1     no token in any slot; signing fails with
//                              CKR_DEVICE_REMOVED
//   TOLTEST_SHIM_MECHS=sha256only | none   reduced mechanism list
#ifndef TOL_TESTS_SUPPORT_SOFTHSMTOKEN_H
#define TOL_TESTS_SUPPORT_SOFTHSMTOKEN_H

#include <memory>
#include <string>

#include "peers/TestPki.h"
#include "support/TestSupport.h"

namespace toltest {

class SoftHsmToken {
 public:
  static const SoftHsmToken& Get();

  static std::string SoftHsmModule() { return "/usr/lib/softhsm/libsofthsm2.so"; }
  static std::string ShimModule();

  std::string pin() const { return "4711-test"; }
  std::string mainLabel() const { return "tol-main"; }
  std::string multiLabel() const { return "tol-multi"; }

  // Imports the key and certificate of `identity` into the token `label`
  // with the object id `objectId` (hexadecimal), for a test that needs a
  // further signer on a card. The objects stay for the rest of the process.
  void importIdentity(const std::string& label, const TestPki::Identity& identity,
                      const std::string& objectId) const;

  // C_Login calls the shim passed on (or refused as locked) since the last
  // ShimReset(); the shim's wrong-PIN counter and lock are cleared by it.
  static int ShimLoginCalls();
  static void ShimReset();

 private:
  SoftHsmToken();
  void make();
  void add(const std::string& label, const TestPki::Identity& id, const std::string& objectId,
           bool withKey) const;

  std::unique_ptr<TempDir> dir_;
};

}  // namespace toltest

#endif
