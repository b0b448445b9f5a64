#ifndef TOL_UTIL_VERSION_H
#define TOL_UTIL_VERSION_H

namespace Tollomar {

// The version of the service, "2.4.0.0".
const char* Version();

}  // namespace Tollomar

#endif
