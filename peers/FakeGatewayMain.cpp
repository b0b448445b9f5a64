// tol_fake_gateway: the tests' fake signing gateway as a program, for
// scripts and benchmarks.
//
//   tol_fake_gateway --port-file=FILE [--port=N] [--script=FILE] [--log=FILE]
//                    [--ca-folder=DIR]
//
// Listens on 127.0.0.1 at port N, or at a free port, writes the port
// number to FILE once it accepts connections, and answers as the script says (lines
// "ACTION key=value ..." or "certificate ID TYPE"; see FakeGateway::
// loadScript). With --log every request is appended as one line:
// "<connection> <action> processid=<id> hash=<base64>". With --ca-folder
// the certificate of the CA behind its signer and validation data is
// written to DIR/tollomar-test-ca.pem (the folder is made when missing), at
// every start: the test PKI may be new. Runs until SIGTERM or SIGINT.
#include <log4cxx/basicconfigurator.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <signal.h>
#include <sys/stat.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "peers/FakeGateway.h"
#include "peers/TestPki.h"
#include "peers/PeerSupport.h"

namespace {

bool Option(const char* arg, const char* name, std::string* value) {
  const size_t length = std::strlen(name);
  if (std::strncmp(arg, name, length) != 0) return false;
  *value = arg + length;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string portFile, port, script, log, caFolder;
  for (int i = 1; i < argc; ++i) {
    if (Option(argv[i], "--port-file=", &portFile) || Option(argv[i], "--port=", &port) ||
        Option(argv[i], "--script=", &script) || Option(argv[i], "--log=", &log) ||
        Option(argv[i], "--ca-folder=", &caFolder))
      continue;
    std::fprintf(stderr,
                 "usage: tol_fake_gateway --port-file=FILE [--port=N] [--script=FILE] [--log=FILE] "
                 "[--ca-folder=DIR]\n");
    return 2;
  }
  char* end = nullptr;
  const long wanted = port.empty() ? 0 : std::strtol(port.c_str(), &end, 10);
  if (!port.empty() && (*end != '\0' || wanted < 1 || wanted > 65535)) {
    std::fprintf(stderr, "tol_fake_gateway: --port needs a port number\n");
    return 2;
  }
  if (portFile.empty()) {
    std::fprintf(stderr, "tol_fake_gateway: --port-file is needed\n");
    return 2;
  }
  wxInitializer wx;
  log4cxx::BasicConfigurator::configure();
  log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getWarn());

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the gateway's threads inherit it

  int status = 0;
  std::mutex logMutex;
  std::ofstream logStream;
  try {
    toltest::FakeGateway gateway(static_cast<int>(wanted));
    if (!script.empty()) gateway.loadScript(toltest::ReadFile(script));
    if (!caFolder.empty()) {
      mkdir(caFolder.c_str(), 0755);
      const std::string target = caFolder + "/tollomar-test-ca.pem";
      const std::string ca = toltest::ReadFile(toltest::TestPki::Get().ca().cert);
      toltest::WriteFile(target + ".tmp", ca);
      if (ca.empty() || toltest::ReadFile(target + ".tmp") != ca ||
          std::rename((target + ".tmp").c_str(), target.c_str()) != 0)
        throw std::runtime_error("cannot write " + target);
    }
    if (!log.empty()) {
      logStream.open(log, std::ios::app);
      gateway.onRequest([&](const toltest::FakeGateway::Request& request) {
        std::lock_guard<std::mutex> lock(logMutex);
        logStream << toltest::FakeGateway::describe(request) << std::endl;
      });
    }
    toltest::WriteFile(portFile + ".tmp", std::to_string(gateway.port()) + "\n");
    std::rename((portFile + ".tmp").c_str(), portFile.c_str());
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tol_fake_gateway: %s\n", e.what());
    status = 1;
  }
  log4cxx::LogManager::shutdown();
  return status;
}
