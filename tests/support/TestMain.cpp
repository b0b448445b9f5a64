// Entry point of every test program: wxWidgets and log4cxx are set up once.
#include <gtest/gtest.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/init.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/EndOfRun.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  toltest::EndOfRun::Add();
  wxInitializer wx;
  if (!wx.IsOk()) {
    fprintf(stderr, "wxWidgets could not be initialised\n");
    return 1;
  }
  log4cxx::PropertyConfigurator::configure(TOL_TEST_LOG4CXX);
  if (const char* level = std::getenv("TOL_TEST_LOGLEVEL"))
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::toLevel(level));
  // Stored passwords need a key file; tests that do not name one get a
  // private one instead of the user's $HOME/.tollomar.key.
  std::string keyFile;
  if (std::getenv("TOLLOMAR_KEYFILE") == nullptr) {
    const char* tmp = std::getenv("TMPDIR");
    keyFile = std::string(tmp && *tmp ? tmp : "/tmp") + "/tol-test-" + std::to_string(getpid()) + ".key";
    setenv("TOLLOMAR_KEYFILE", keyFile.c_str(), 1);
  }
  // Input claims and node leases meet in a claims folder of the test
  // user's, as on a machine set up for several service users: one for
  // this run of the program and the services it starts, so that a test
  // finds there only what its own program made (test programs run side by
  // side). Tests of the other cases name their own.
  std::string claims;
  if (std::getenv("TOLLOMAR_CLAIMS_DIR") == nullptr) {
    mkdir(TOL_BINARY_DIR "/test-claims", 0755);
    std::string folder = TOL_BINARY_DIR "/test-claims/run-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr || chmod(folder.c_str(), 02770) != 0) {
      fprintf(stderr, "no claims folder below %s: %s\n", TOL_BINARY_DIR "/test-claims", strerror(errno));
      return 1;
    }
    claims = folder;
    setenv("TOLLOMAR_CLAIMS_DIR", claims.c_str(), 1);
  }
  // The programs the tests start (tollomard, helpers) use the project's
  // leak suppressions also when ctest runs without test.sh's settings.
  const char* lsan = std::getenv("LSAN_OPTIONS");
  if (lsan == nullptr || std::strstr(lsan, "suppressions=") == nullptr) {
    std::string options = lsan != nullptr && *lsan != '\0' ? std::string(lsan) + ":" : std::string();
    options += "suppressions=\"" TOL_SOURCE_DIR "/scripts/lsan.supp\"";
    setenv("LSAN_OPTIONS", options.c_str(), 1);
  }
  int rc = RUN_ALL_TESTS();
  if (!keyFile.empty()) std::remove(keyFile.c_str());
  if (!claims.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(claims, ignored);
  }
  log4cxx::LogManager::shutdown();
  return rc;
}
