/*
 * Gives the version string fixed at compile time by TOL_VERSION_STRING.
 */
#include "util/Version.h"

namespace Tollomar {

const char* Version() { return TOL_VERSION_STRING; }

}  // namespace Tollomar
