// What a scan takes: regular files and real folders only, hidden entries
// never, the batch limit, and complete documents only.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "HotFolderTestSupport.h"
#include "engines/base/common/FileSearch.h"
#include "util/UniqueFd.h"

using namespace hotfolder;
using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

List Sorted(const wxArrayString& names) {
  List out;
  for (const wxString& name : names) out.push_back(S(name));
  std::sort(out.begin(), out.end());
  return out;
}

void Age(const std::string& path, std::chrono::seconds age) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

List g_seen;
bool SkipFirstSeen(wxString, wxString name, const FileIdentity&, FilestoreEngine*) {
  g_seen.push_back(S(name));
  return g_seen.size() == 1;
}

}  // namespace

TEST(FileSearch, ListsRegularFilesAndRealFoldersOnly) {
  toltest::TempDir dir("tol-search");
  const std::string r = dir.path();
  for (const char* f : {"/sub", "/sub/deep", "/sub2", "/.hiddendir"}) mkdir((r + f).c_str(), 0755);
  for (const char* f : {"/a.pdf", "/b.txt", "/.hidden", "/sub/c.pdf", "/sub/deep/d.pdf", "/.hiddendir/e.pdf"})
    toltest::WriteFile(r + f, "x");
  ASSERT_EQ(0, symlink((r + "/a.pdf").c_str(), (r + "/link.pdf").c_str()));
  ASSERT_EQ(0, symlink((r + "/sub").c_str(), (r + "/dirlink").c_str()));
  ASSERT_EQ(0, symlink(r.c_str(), (r + "/sub/loop").c_str()));
  ASSERT_EQ(0, mkfifo((r + "/fifo").c_str(), 0600));

  FileSearch search;
  std::unique_ptr<wxArrayString> flat(search.GetSubdirs(W(r), false));
  EXPECT_EQ(List{r}, Sorted(*flat));
  std::unique_ptr<wxArrayString> tree(search.GetSubdirs(W(r), true));
  ASSERT_EQ((List{r, r + "/sub", r + "/sub/deep", r + "/sub2"}), Sorted(*tree));
  EXPECT_EQ(W(r), (*tree)[0]);
  // Depth first: a folder's subfolders follow it at once.
  const int sub = tree->Index(W(r + "/sub"));
  EXPECT_EQ(W(r + "/sub/deep"), (*tree)[static_cast<size_t>(sub) + 1]);

  std::unique_ptr<wxArrayString> files(search.GetFiles(W(r), 0, nullptr, nullptr));
  EXPECT_EQ((List{"a.pdf", "b.txt"}), Sorted(*files));

  std::unique_ptr<wxArrayString> none(search.GetFiles(W(r + "/missing"), 0, nullptr, nullptr));
  EXPECT_TRUE(none->IsEmpty());
  std::unique_ptr<wxArrayString> missing(search.GetSubdirs(W(r + "/missing"), true));
  EXPECT_EQ(List{r + "/missing"}, Sorted(*missing));
}

TEST(FileSearch, LimitCountsTakenFilesAndStopsReading) {
  toltest::TempDir dir("tol-search");
  for (const char* f : {"f1", "f2", "f3", "f4", "f5"}) toltest::WriteFile(dir.file(f), "x");
  FileSearch search;
  std::unique_ptr<wxArrayString> all(search.GetFiles(W(dir.path()), 0, nullptr, nullptr));
  ASSERT_EQ(5u, all->GetCount());
  g_seen.clear();
  std::unique_ptr<wxArrayString> two(search.GetFiles(W(dir.path()), 2, &SkipFirstSeen, nullptr));
  // The first listed is skipped and not counted; the fourth and fifth are
  // not looked at.
  EXPECT_EQ((List{S((*all)[0]), S((*all)[1]), S((*all)[2])}), g_seen);
  ASSERT_EQ(2u, two->GetCount());
  EXPECT_EQ((*all)[1], (*two)[0]);
  EXPECT_EQ((*all)[2], (*two)[1]);
}

namespace {

// What a listing told its observer, as "<what> <path>".
class Told : public FileSearch::Observer {
 public:
  void TooDeep(const wxString& folder, const FileIdentity&) override { said.push_back("deep " + S(folder)); }
  void NotEntered(const wxString& folder, const FileIdentity&, int) override {
    said.push_back("not entered " + S(folder));
  }
  void TooLong(const wxString& path, const FileIdentity&, bool folder) override {
    said.push_back(std::string(folder ? "long folder " : "long file ") + S(path));
  }
  List said;
};

}  // namespace

// No system call takes a path of PATH_MAX bytes: a file or folder whose
// path is that long is told, never listed (nor what such a folder holds);
// one byte shorter is listed. The tree is made relative to descriptors,
// as only that reaches so deep.
TEST(FileSearch, PathsTooLongForTheSystemAreToldNotListed) {
  toltest::TempDir dir("tol-search");
  std::string folder = dir.path();
  Tollomar::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  List levels{folder};
  while (folder.size() + 1 + 255 < PATH_MAX) {
    const std::string name(200, static_cast<char>('a' + levels.size() % 26));
    ASSERT_EQ(0, mkdirat(fd.get(), name.c_str(), 0755));
    fd.Reset(openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folder += "/" + name;
    levels.push_back(folder);
  }
  // Names that end a path at PATH_MAX - 1 bytes, and at PATH_MAX.
  const size_t fits = PATH_MAX - 1 - folder.size() - 1;
  const std::string fitting(fits, 'f'), longer(fits + 1, 'g'), longerFolder(fits + 1, 'h');
  for (const std::string& name : {fitting, longer})
    Tollomar::UniqueFd(openat(fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(0, mkdirat(fd.get(), longerFolder.c_str(), 0755));
  fd.Reset(openat(fd.get(), longerFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(0, mkdirat(fd.get(), "below", 0755));
  Tollomar::UniqueFd(openat(fd.get(), "inside.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));

  for (const bool fromRoot : {false, true}) {
    SCOPED_TRACE(fromRoot ? "below a root descriptor" : "by path");
    Tollomar::UniqueFd root(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileSearch search;
    if (fromRoot) search.SetRoot(root.get(), W(dir.path()));
    Told told;
    search.SetObserver(&told);
    std::unique_ptr<wxArrayString> tree(search.GetSubdirs(W(dir.path()), true));
    EXPECT_EQ(levels, Sorted(*tree));
    std::unique_ptr<wxArrayString> files(search.GetFiles(W(folder), 0, nullptr, nullptr));
    EXPECT_EQ(List{fitting}, Sorted(*files));
    // A folder too long given by its path: told, nothing listed.
    std::unique_ptr<wxArrayString> none(search.GetFiles(W(folder + "/" + longerFolder), 0, nullptr, nullptr));
    EXPECT_TRUE(none->IsEmpty());
    const std::string longFolder = folder + "/" + longerFolder;
    EXPECT_EQ((List{"long folder " + longFolder, "long file " + folder + "/" + longer,
                    "long folder " + longFolder}),
              told.said);
  }
}

TEST_F(HotFolderTest, SkipTestTakesOnlyCompleteDocuments) {
  // A long poll interval: only the comparison between passes decides for
  // the fresh files, however slowly the test runs.
  ASSERT_TRUE(Start([](CConfiguration&, CFilestoreProperties& p) {
    p.SetUseMetafile(true);
    p.SetPriority(60);
  }));
  const std::string folder = home.path() + "/in";
  auto skipped = [&](const std::string& name) {
    return FilestoreEngine::IsSkipFile(W(folder), W(name), engine);
  };
  for (const char* name : {"old.pdf", "a.pdf.processing", "a.pdf.123.processing.sigprep", "a.pdf.pam",
                           "a.task", "B.TASK", "PARAMS", "x.pdf"}) {
    Put(In(name), "content");
    Age(In(name), std::chrono::hours(1));
  }
  EXPECT_TRUE(skipped(".params"));
  EXPECT_TRUE(skipped(".a.pdf.tol-0123abcd.tmp"));
  for (const char* name :
       {"a.pdf.processing", "a.pdf.123.processing.sigprep", "a.pdf.pam", "a.task", "B.TASK"})
    EXPECT_TRUE(skipped(name)) << name;
  EXPECT_FALSE(skipped("old.pdf"));
  EXPECT_FALSE(skipped("PARAMS"));
  // Without an engine only the names decide.
  EXPECT_TRUE(FilestoreEngine::IsSkipFile(W(folder), ".params", nullptr));
  EXPECT_FALSE(FilestoreEngine::IsSkipFile(W(folder), "a.task", nullptr));

  // A fresh file waits one pass; a file that keeps growing waits until it
  // has stopped for a pass.
  Put(In("new.pdf"), "complete");
  Put(In("growing.pdf"), "part one");
  engine->BeginScanPass();
  EXPECT_TRUE(skipped("new.pdf"));
  EXPECT_TRUE(skipped("growing.pdf"));
  engine->BeginScanPass();
  EXPECT_FALSE(skipped("new.pdf"));
  toltest::WriteFile(In("growing.pdf"), "part one, part two");
  EXPECT_TRUE(skipped("growing.pdf"));
  engine->BeginScanPass();
  EXPECT_FALSE(skipped("growing.pdf"));

  // Links and other non-regular entries are never documents.
  ASSERT_EQ(0, symlink(In("old.pdf").c_str(), In("link.pdf").c_str()));
  Age(In("old.pdf"), std::chrono::hours(1));
  EXPECT_TRUE(skipped("link.pdf"));
}
