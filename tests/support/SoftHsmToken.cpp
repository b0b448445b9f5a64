/*
 * Builds SoftHSM2 tokens by running command-line tools, and reads or resets the shim's counters
 * through symbols looked up in the loaded module. Get() makes the single token set on first use;
 * make() fills a cached folder, copies it to a private one and leaves SOFTHSM2_CONF pointing at
 * the copy.
 */
#include "support/SoftHsmToken.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "peers/TestPki.h"

namespace toltest {

namespace {

void Run(const std::string& command) {
  std::string output;
  if (RunCommand(command, &output) != 0)
    throw std::runtime_error("SoftHSM set-up: '" + command + "' failed: " + output);
}

// dlopen gives the same instance of a library throughout a process, so the counters reached here
// belong to the shim the code under test has loaded. The handle is not closed, which keeps their
// state alive.
void* ShimHandle() {
  const std::string path = SoftHsmToken::ShimModule();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  return handle != nullptr ? handle : dlopen(path.c_str(), RTLD_NOW);
}

}  // namespace

const SoftHsmToken& SoftHsmToken::Get() {
  static std::unique_ptr<SoftHsmToken> token;
  static std::once_flag once;
  // If make() throws, call_once does not count the call as done, and the next Get() starts again
  // with a new object.
  std::call_once(once, [] {
    token.reset(new SoftHsmToken());
    token->make();
  });
  return *token;
}

std::string SoftHsmToken::ShimModule() { return BinaryDir() + "/lib/libtol_pkcs11_shim.so"; }

SoftHsmToken::SoftHsmToken() : dir_(std::make_unique<TempDir>("tol-hsm")) {}

namespace {

void WriteConf(const std::string& folder) {
  WriteFile(folder + "/softhsm2.conf", "directories.tokendir = " + folder +
                                           "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n"
                                           "slots.removable = false\n");
}

}  // namespace

void SoftHsmToken::make() {
  const TestPki& pki = TestPki::Get();
  const std::string d = dir_->path();
  // Token set-up runs a dozen tool processes: done once per build tree (and
  // per set of test keys), then copied.
  std::string key = std::string("hsm-") + __DATE__ + "-" + __TIME__ + "-" + TestPki::CacheKey();
  // __DATE__ contains spaces and __TIME__ colons; "12:30:05" becomes "12_30_05".
  for (char& c : key)
    if (c == ' ' || c == ':') c = '_';
  CopyCachedFolder(key, [&](const std::string& g) {
    Run("mkdir -p " + ShellQuote(g + "/tokens"));
    WriteConf(g);
    setenv("SOFTHSM2_CONF", (g + "/softhsm2.conf").c_str(), 1);
    auto token = [&](const std::string& label) {
      Run("softhsm2-util --init-token --free --label " + label + " --so-pin 87654321 --pin " +
          pin());
    };
    token(mainLabel());
    add(mainLabel(), pki.signer(), "01", true);
    token(multiLabel());
    add(multiLabel(), pki.qcSigner(), "01", true);
    add(multiLabel(), pki.emailSigner(), "02", true);
    add(multiLabel(), pki.ca(), "03", false);
  }, d);
  // The copied configuration still names the token folder it was made in, so it is written anew
  // for `d`, and the variable moved from the cache folder to it.
  WriteConf(d);
  setenv("SOFTHSM2_CONF", (d + "/softhsm2.conf").c_str(), 1);
}

// Key and certificate get the same object id, which is what pairs them on the token.
void SoftHsmToken::add(const std::string& label, const TestPki::Identity& id,
                       const std::string& objectId, bool withKey) const {
  if (withKey)
    Run("softhsm2-util --import " + ShellQuote(id.key) + " --token " + label + " --id " +
        objectId + " --label key" + objectId + " --pin " + pin());
  Run("pkcs11-tool --module " + ShellQuote(SoftHsmModule()) + " --token-label " + label +
      " --login --pin " + pin() + " --write-object " + ShellQuote(id.der) + " --type cert --id " +
      objectId + " --label cert" + objectId);
}

void SoftHsmToken::importIdentity(const std::string& label, const TestPki::Identity& identity,
                                  const std::string& objectId) const {
  add(label, identity, objectId, true);
}

int SoftHsmToken::ShimLoginCalls() {
  auto fn = reinterpret_cast<int (*)()>(dlsym(ShimHandle(), "toltest_shim_login_calls"));
  // -1 tells a missing symbol from a count of 0.
  return fn != nullptr ? fn() : -1;
}

void SoftHsmToken::ShimReset() {
  auto fn = reinterpret_cast<void (*)()>(dlsym(ShimHandle(), "toltest_shim_reset"));
  if (fn != nullptr) fn();
}

}  // namespace toltest
