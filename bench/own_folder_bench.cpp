// The cost of getting one folder of the service's own files (OwnFolder::Of)
// from a held layout with the six document folders of a hot folder: the
// held folder itself, and one six levels below it.
//
// Usage: own_folder_bench [folders held per figure, default 20000]
#include <stdlib.h>
#include <sys/stat.h>
#include <wx/string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/FolderLayout.h"
#include "util/FolderEntry.h"

namespace {

double MicrosPerFolder(const std::string& path, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    const Tollomar::OwnFolder held = Tollomar::OwnFolder::Of(path);
    if (!held.ok()) {
      std::fprintf(stderr, "not held: %s\n", path.c_str());
      return -1;
    }
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / count;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
  char made[] = "/tmp/tol-ownfolderbench-XXXXXX";
  if (mkdtemp(made) == nullptr) return 1;
  const std::string home = made;
  Tollomar::FolderLayout layout;
  for (const char* folder : {"/in", "/out", "/error", "/backup", "/index", "/network"}) {
    mkdir((home + folder).c_str(), 0700);
    layout.AddDocuments("bench", wxString((home + folder).c_str(), wxConvFile), Tollomar::FolderLayout::Role::Read);
  }
  std::string deep = home + "/state";
  mkdir(deep.c_str(), 0700);
  for (const char* level : {"/a", "/b", "/c", "/d", "/e", "/f"}) {
    deep += level;
    mkdir(deep.c_str(), 0700);
  }
  const std::string beside = home + "/state";

  std::printf("folders held per figure: %d\n", count);
  const int owner = 0;
  layout.AddOwn("bench", wxString(beside.c_str(), wxConvFile), Tollomar::FolderLayout::Reach::Whole);
  layout.NoteDocumentFolders(&owner);
  if (!layout.Hold(&owner).empty()) return 1;
  std::printf("%.2f us per held folder, %.2f us six levels deeper\n", MicrosPerFolder(beside, count),
              MicrosPerFolder(deep, count));
  Tollomar::ForgetDocumentFolders(&owner);
  const std::string remove = "rm -rf '" + home + "'";
  return system(remove.c_str()) == 0 ? 0 : 1;
}
