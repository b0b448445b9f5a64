#include <atomic>
#include <mutex>

#include "ostrelapi/core/CSignatureProvider.h"

namespace ostrelapi {
namespace core {

namespace {

// Until the PKCS#11 slot source exists, no reader is reachable.
class NoReaders : public IReaderSource {
 public:
  int count() override { return 0; }
  std::string name(int) override { return std::string(); }
  bool pinPad(int) override { return false; }
};

std::mutex g_readerMutex;
IReaderSource* g_readerSource = nullptr;
std::atomic<bool> g_sslActive{false};

IReaderSource& Source() {
  static NoReaders none;
  return g_readerSource != nullptr ? *g_readerSource : none;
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

void CSignatureProvider::SetReaderSource(IReaderSource* source) {
  std::lock_guard<std::mutex> lock(g_readerMutex);
  g_readerSource = source;
}

}  // namespace core
}  // namespace ostrelapi
