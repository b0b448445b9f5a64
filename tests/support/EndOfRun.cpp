// The end of a test program's exit: the leak check, then the mark that
// tells cmake/RunTestGroup.sh the check ran (see EndOfRun.h).
#include "support/EndOfRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// The sanitizer's leak check; absent from a build without it.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

// From the program's own destructors (fini_array), after main's atexit
// handlers and the static destructors. The sanitizer's own check at exit
// comes later still with GCC's shared runtime, after the libraries'
// destructors, where no mark of the program could follow it: the check is
// run here instead (it runs once; the one at exit then does nothing).
__attribute__((destructor)) void CheckLeaksAndMarkTheExit() {
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  const char* marks = std::getenv("TOL_EXIT_MARKS");
  if (marks == nullptr || *marks == '\0') return;
  char path[4096];
  const int length = std::snprintf(path, sizeof path, "%s/exited-%ld", marks, static_cast<long>(getpid()));
  if (length <= 0 || length >= static_cast<int>(sizeof path)) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

}  // namespace

namespace toltest {

void EndOfRun::Add() { testing::UnitTest::GetInstance()->listeners().Append(new EndOfRun); }

bool EndOfRun::ChecksLeaks() { return __lsan_do_leak_check != nullptr; }

}  // namespace toltest
