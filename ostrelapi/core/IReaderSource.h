// Where the signature provider's class-wide reader queries get their
// answers. The library's own source lists the slots of the configured
// PKCS#11 module; tests put a fake in its place.
#ifndef OSTRELAPI_CORE_IREADERSOURCE_H
#define OSTRELAPI_CORE_IREADERSOURCE_H

#include <string>

namespace ostrelapi {
namespace core {

class IReaderSource {
 public:
  virtual ~IReaderSource() = default;
  // Number of readers; 0 when none can be reached.
  virtual int count() = 0;
  // Narrow name of reader `index` (0-based); empty when out of range.
  virtual std::string name(int index) = 0;
  // Whether reader `index` has a PIN pad.
  virtual bool pinPad(int index) = 0;
};

}  // namespace core
}  // namespace ostrelapi

#endif
