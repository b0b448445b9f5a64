// tollomard: the signing service daemon.
#include <log4cxx/basicconfigurator.h>
#include <log4cxx/logmanager.h>
#include <wx/init.h>

#include <cstdio>

#include "util/Version.h"

int main(int argc, char** argv) {
  wxInitializer wx(argc, argv);
  if (!wx.IsOk()) {
    std::fprintf(stderr, "tollomard: wxWidgets could not be initialised\n");
    return 1;
  }
  log4cxx::BasicConfigurator::configure();
  std::printf("tollomard %s\n", Tollomar::Version());
  log4cxx::LogManager::shutdown();
  return 0;
}
