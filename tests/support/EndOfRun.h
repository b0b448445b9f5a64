// Records in gtest's XML report how the run of the tests ended
// (tol_end_pid, tol_end_passed): cmake/RunTestGroup.sh takes only the
// report of the process it started, not one that a child forked by a test
// wrote after its parent ended, and only one whose run gtest itself counts
// as passed (which includes failures outside the tests: a test suite's
// or environment's set-up or tear-down, which the report shows only as
// skipped tests). Every test program's main adds it after
// InitGoogleTest: gtest calls the listeners of the run's end last-added
// first, so this one records before the XML report is written.
//
// Adding it also brings in the end of the program's exit (EndOfRun.cpp):
// once the atexit handlers and static destructors have run, the leak
// check runs (a leak ends the process with the sanitizer's status), and
// then, when TOL_EXIT_MARKS names a folder, the file "exited-<pid>" is
// made there. A process that ends otherwise (quick_exit, _exit, a
// signal) makes none: RunTestGroup.sh fails such a program, whose leaks
// were never looked for.
#ifndef TOL_TESTS_SUPPORT_ENDOFRUN_H
#define TOL_TESTS_SUPPORT_ENDOFRUN_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace toltest {

class EndOfRun : public testing::EmptyTestEventListener {
 public:
  // Call once, from main, after InitGoogleTest.
  static void Add();
  // Whether the build has a leak check (AddressSanitizer's).
  static bool ChecksLeaks();

  void OnTestIterationEnd(const testing::UnitTest& run, int) override {
    testing::Test::RecordProperty("tol_end_pid", std::to_string(getpid()));
    testing::Test::RecordProperty("tol_end_passed", run.Passed() ? "1" : "0");
  }
};

}  // namespace toltest

#endif
