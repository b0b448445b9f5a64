// The calling process's id without a system call per ask: read when the
// library is loaded and again in the child after every fork() (glibc runs
// the handler). A child made by a raw clone system call is not seen; the
// service makes none.
#ifndef TOL_UTIL_PROCESSID_H
#define TOL_UTIL_PROCESSID_H

#include <sys/types.h>

namespace Tollomar {

pid_t CurrentProcessId();

}  // namespace Tollomar

#endif
