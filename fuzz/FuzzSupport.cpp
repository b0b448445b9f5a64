#include "FuzzSupport.h"

#include <fcntl.h>
#include <log4cxx/helpers/properties.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <unistd.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/FolderLayout.h"
#include "util/FileSystem.h"

namespace tolfuzz {
namespace {

std::string g_dir;
std::map<std::string, std::string>* g_files = nullptr;

void RemoveDir() {
  if (g_dir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

// Files the targets make live only in the temporary folder: syncing them
// would only slow the runs down.
class NoSyncFileSystem : public Tollomar::FileSystem {
 public:
  int Fsync(int) override { return 0; }
};

void ConfigureLogging() {
  const char* target = std::getenv("TOL_FUZZ_LOG");
  const bool toStderr = target != nullptr && std::strcmp(target, "stderr") == 0;
  log4cxx::helpers::Properties p;
  // DEBUG on purpose: the traces format parsed values, which is part of
  // what is fuzzed.
  p.setProperty(LOG4CXX_STR("log4j.rootLogger"), LOG4CXX_STR("DEBUG, out"));
  if (toStderr) {
    p.setProperty(LOG4CXX_STR("log4j.appender.out"), LOG4CXX_STR("org.apache.log4j.ConsoleAppender"));
    p.setProperty(LOG4CXX_STR("log4j.appender.out.Target"), LOG4CXX_STR("System.err"));
  } else {
    p.setProperty(LOG4CXX_STR("log4j.appender.out"), LOG4CXX_STR("org.apache.log4j.FileAppender"));
    p.setProperty(LOG4CXX_STR("log4j.appender.out.File"), LOG4CXX_STR("/dev/null"));
    p.setProperty(LOG4CXX_STR("log4j.appender.out.Append"), LOG4CXX_STR("true"));
  }
  p.setProperty(LOG4CXX_STR("log4j.appender.out.layout"), LOG4CXX_STR("org.apache.log4j.PatternLayout"));
  p.setProperty(LOG4CXX_STR("log4j.appender.out.layout.ConversionPattern"),
                LOG4CXX_STR("%-5p %c - %m%n"));
  log4cxx::PropertyConfigurator::configure(p);
}

}  // namespace

void Init() {
  static bool done = false;
  if (done) return;
  done = true;

  // Kept for the life of the process on purpose (reachable, not a leak).
  static wxInitializer* wx = new wxInitializer();
  if (!wx->IsOk()) {
    std::fprintf(stderr, "wxWidgets could not be initialised\n");
    std::abort();
  }
  ConfigureLogging();
  // wxWidgets reports every XML syntax error on stderr; the readers report
  // them themselves.
  if (std::getenv("TOL_FUZZ_LOG") == nullptr) wxLog::EnableLogging(false);

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tolfuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_dir = pattern;
  std::atexit(RemoveDir);
  // Held as a core holds its own folders: what the fuzzed units write there.
  Tollomar::FolderLayout layout;
  layout.AddOwn("TMPDIR", wxString(g_dir.c_str(), wxConvFile), Tollomar::FolderLayout::Reach::Whole);
  if (!layout.Hold(&g_dir).empty()) {
    std::fprintf(stderr, "%s cannot be held\n", g_dir.c_str());
    std::abort();
  }
  g_files = new std::map<std::string, std::string>();
  static NoSyncFileSystem noSync;
  Tollomar::SetFileSystem(&noSync);

  // Stored passwords are decoded with a key file: one that does not exist
  // (decoding never creates it) keeps the user's own out of reach.
  setenv("TOLLOMAR_KEYFILE", (g_dir + "/tollomar.key").c_str(), 1);
}

std::string TempDir() { return g_dir; }

std::string WriteInput(const uint8_t* data, size_t size, const char* suffix) {
  Init();
  std::string& path = (*g_files)[suffix];
  if (path.empty()) path = g_dir + "/input" + suffix;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

wxString Latin1(const uint8_t* data, size_t size) {
  return wxString(reinterpret_cast<const char*>(data), wxConvISO8859_1, size);
}

}  // namespace tolfuzz
