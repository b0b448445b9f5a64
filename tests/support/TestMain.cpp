// Entry point of every test program: wxWidgets and log4cxx are set up once.
#include <gtest/gtest.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <wx/init.h>

#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  wxInitializer wx;
  if (!wx.IsOk()) {
    fprintf(stderr, "wxWidgets could not be initialised\n");
    return 1;
  }
  log4cxx::PropertyConfigurator::configure(TOL_TEST_LOG4CXX);
  if (const char* level = std::getenv("TOL_TEST_LOGLEVEL"))
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::toLevel(level));
  int rc = RUN_ALL_TESTS();
  log4cxx::LogManager::shutdown();
  return rc;
}
