// The card module's readers by index, for the class-wide reader and card
// queries. Internal; thread-safe.
#ifndef OSTRELAPI_CORE_CARDREADERS_H
#define OSTRELAPI_CORE_CARDREADERS_H

#include <memory>

#include "ostrelapi/core/Pkcs11Module.h"

namespace ostrelapi {
namespace core {

class CardReaders {
 public:
  // The configured card module; null when it cannot be loaded.
  static std::shared_ptr<Pkcs11Module> Module();
  // Reader `index` (0-based slot position); false when there is none.
  static bool Reader(int index, Pkcs11Module::Slot* slot);
};

}  // namespace core
}  // namespace ostrelapi

#endif
