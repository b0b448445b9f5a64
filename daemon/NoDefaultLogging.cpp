// log4cxx configures itself when it is first used unless it was configured
// (a static initialiser of a library that makes a logger is enough): from
// the file LOG4CXX_CONFIGURATION or log4j.configuration names, or else
// from a log4cxx.xml, log4cxx.properties, log4j.xml or log4j.properties of
// the working folder, read unchecked, whose appenders open and truncate
// whatever files they name. tollomard's diagnostic log is configured only
// by the --logging settings, read as a trusted file
// (TollomarDaemon::ConfigureLogging), or not at all.
//
// So the program defines log4cxx's default configuration itself, as one
// that configures nothing: the dynamic linker binds log4cxx's own use of it
// to this definition before any initialiser runs. (A variable set by a
// pre-initialiser would not do: the C library's own initialiser puts back
// the environment the process started with before the other libraries'
// initialisers run.)
#include <log4cxx/defaultconfigurator.h>

namespace log4cxx {

void DefaultConfigurator::configure(spi::LoggerRepositoryPtr) {}

}  // namespace log4cxx
