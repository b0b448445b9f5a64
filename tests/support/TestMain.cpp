// Entry point of every test program: wxWidgets and log4cxx are set up once.
#include <gtest/gtest.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
  // Input claims meet in one claims folder of the test user's, as on a
  // machine set up for several service users; tests of the other cases
  // name their own.
  if (std::getenv("TOLLOMAR_CLAIMS_DIR") == nullptr) {
    const std::string claims = TOL_BINARY_DIR "/test-claims";
    mkdir(claims.c_str(), 0700);
    chmod(claims.c_str(), 02770);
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
  log4cxx::LogManager::shutdown();
  return rc;
}
