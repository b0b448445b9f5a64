#include "ostrelapi/core/Version.h"

namespace ostrelapi {
namespace core {

const char* LibraryVersion() { return "1.0.0"; }

}  // namespace core
}  // namespace ostrelapi
