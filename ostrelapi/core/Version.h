#ifndef OSTRELAPI_CORE_VERSION_H
#define OSTRELAPI_CORE_VERSION_H

namespace ostrelapi {
namespace core {

// Version of the document API library.
const char* LibraryVersion();

}  // namespace core
}  // namespace ostrelapi

#endif
