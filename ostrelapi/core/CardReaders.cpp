/*
 * Looks up a card reader by its position in the slot list of the configured PKCS#11 module, which
 * is fetched on each call.
 */
#include "ostrelapi/core/CardReaders.h"

#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace core {

std::shared_ptr<Pkcs11Module> CardReaders::Module() {
  std::string error;
  return Pkcs11Module::Get(ossl::ToPath(CSignatureProvider::GetPKCS11ModulePath()), &error);
}

bool CardReaders::Reader(int index, Pkcs11Module::Slot* slot) {
  if (index < 0) return false;
  std::shared_ptr<Pkcs11Module> module = Module();
  if (!module) return false;
  std::vector<Pkcs11Module::Slot> slots = module->listSlots();
  // With two slots, indexes 0 and 1 pass; negative ones were refused above, before the cast could
  // make them huge.
  if (static_cast<size_t>(index) >= slots.size()) return false;
  *slot = slots[static_cast<size_t>(index)];
  return true;
}

}  // namespace core
}  // namespace ostrelapi
