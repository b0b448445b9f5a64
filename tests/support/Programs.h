// The programs run.sh builds and ships (tollomard, tollomar-demo-setup,
// tol_fake_gateway), as the tests start them. Tests take their path only
// from here: CI runs every test that started one a second time against
// run.sh's own build (RelWithDebInfo, NDEBUG), which the test build's
// Debug programs with sanitizers do not stand for.
#ifndef TOL_TESTS_SUPPORT_PROGRAMS_H
#define TOL_TESTS_SUPPORT_PROGRAMS_H

#include <string>

namespace toltest {

// The path of run.sh's program `name`: in the folder TOL_PROGRAM_DIR names
// when it is set, else in the test build's bin/. A name that is none of
// run.sh's programs fails the test. The running test's suite is added as a
// line to the file TOL_PROGRAM_TESTS names, when it is set (CI: the suites
// to run again against run.sh's build).
std::string ProgramPath(const std::string& name);

}  // namespace toltest

#endif
