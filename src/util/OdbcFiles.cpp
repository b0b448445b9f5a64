#include "util/OdbcFiles.h"

#include <mutex>
#include <set>

#include "util/ServiceFiles.h"

// The installer library's own resolution of its files (exported, declared
// in its odbcinstext.h, which is not installed usable on its own). Each
// writes at most a file name's length into the buffer; "verify" FALSE
// creates nothing.
extern "C" {
int _odbcinst_SystemINI(char* fileName, int verify);
int _odbcinst_UserINI(char* fileName, int verify);
char* odbcinst_system_file_path(char* buffer);
char* odbcinst_system_file_name(char* buffer);
char* odbcinst_user_file_path(char* buffer);
char* odbcinst_user_file_name(char* buffer);
}

namespace Tollomar {
namespace Odbc {

namespace {

// Twice a file name's bound: the library joins a folder and a name.
constexpr size_t kNameBuffer = 2 * 4096 + 2;

}  // namespace

std::vector<std::string> DriverManagerFiles() {
  std::vector<std::string> files;
  char buffer[kNameBuffer] = {};
  if (_odbcinst_SystemINI(buffer, 0)) files.emplace_back(buffer);
  char name[kNameBuffer] = {};
  buffer[0] = '\0';
  const char* systemPath = odbcinst_system_file_path(buffer);
  const char* systemName = odbcinst_system_file_name(name);
  // The driver manager joins them so, whatever the name holds.
  if (systemPath != nullptr && systemName != nullptr)
    files.push_back(std::string(systemPath) + "/" + systemName);
  buffer[0] = '\0';
  if (_odbcinst_UserINI(buffer, 0)) files.emplace_back(buffer);
  buffer[0] = '\0';
  name[0] = '\0';
  const char* userPath = odbcinst_user_file_path(buffer);
  const char* userName = odbcinst_user_file_name(name);
  if (userPath != nullptr && userName != nullptr) files.push_back(std::string(userPath) + "/" + userName);
  return files;
}

void RegisterDriverManagerFiles() {
  static std::mutex mutex;
  static std::set<std::string>* const registered = new std::set<std::string>();
  const std::vector<std::string> files = DriverManagerFiles();
  std::lock_guard<std::mutex> lock(mutex);
  for (const std::string& file : files)
    if (!file.empty() && registered->insert(file).second)
      ServiceFiles::Process().AddFile(wxString(file.c_str(), wxConvFile));
}

}  // namespace Odbc
}  // namespace Tollomar
