/*
 * Answers queries about card readers from one process-wide source: a source set by the caller if
 * there is one, else the slots of the configured card module. Queries and the change of source
 * take the same mutex, so a source is not swapped during a call. The SSL flag is independent of
 * this and is a plain atomic.
 */
#include <atomic>
#include <mutex>

#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CardReaders.h"

namespace ostrelapi {
namespace core {

namespace {

// The slots of the configured card module, read fresh on every query.
class CardModuleReaders : public IReaderSource {
 public:
  // No loaded module counts as zero readers.
  int count() override {
    std::shared_ptr<Pkcs11Module> module = CardReaders::Module();
    return module ? static_cast<int>(module->listSlots().size()) : 0;
  }
  std::string name(int index) override {
    Pkcs11Module::Slot slot;
    return CardReaders::Reader(index, &slot) ? slot.description : std::string();
  }
  // The flag belongs to the token, so a reader without a card reports no PIN pad.
  bool pinPad(int index) override {
    Pkcs11Module::Slot slot;
    return CardReaders::Reader(index, &slot) && slot.tokenPresent &&
           (slot.tokenFlags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
  }
};

std::mutex g_readerMutex;
IReaderSource* g_readerSource = nullptr;
std::atomic<bool> g_sslActive{false};

// Call with g_readerMutex held, as g_readerSource is read here without a lock.
IReaderSource& Source() {
  static CardModuleReaders cardModule;
  return g_readerSource != nullptr ? *g_readerSource : cardModule;
}

}  // namespace

int CSignatureProvider::getNumReaders() {
  std::lock_guard<std::mutex> lock(g_readerMutex);
  return Source().count();
}

std::string CSignatureProvider::getReaderName(int index) {
  std::lock_guard<std::mutex> lock(g_readerMutex);
  return Source().name(index);
}

bool CSignatureProvider::getReaderPINPADSupport(int index) {
  std::lock_guard<std::mutex> lock(g_readerMutex);
  return Source().pinPad(index);
}

bool CSignatureProvider::getSSLActive() { return g_sslActive.load(); }

void CSignatureProvider::setSSLActive(bool active) { g_sslActive.store(active); }

// The pointer is not owned: the source must outlive its use here, and null brings back the card
// module.
void CSignatureProvider::SetReaderSource(IReaderSource* source) {
  std::lock_guard<std::mutex> lock(g_readerMutex);
  g_readerSource = source;
}

}  // namespace core
}  // namespace ostrelapi
