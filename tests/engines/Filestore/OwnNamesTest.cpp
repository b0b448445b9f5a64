// The hot folder's own names in the trees (running markers, removal names)
// are known by what the service recorded when it made them: a restart
// clears and puts back what a killed run left, and a depositor's hidden
// files of the same names are never removed, renamed or taken.
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "HotFolderTestSupport.h"
#include "util/OwnEntries.h"
#include "util/UniqueFd.h"

using namespace hotfolder;
using List = std::vector<std::string>;

namespace {

class OwnNames : public HotFolderTest {
 public:
  // Records `path` as made by a run of this home that was killed.
  void MadeByAKilledRun(const std::string& path, const std::string& content) {
    Put(path, content);
    Age(path);
    const std::shared_ptr<Tollomar::OwnEntries> record = Tollomar::OwnEntries::ForHome(W(home.path()));
    ASSERT_TRUE(record);
    const size_t slash = path.rfind('/');
    const Tollomar::UniqueFd folder(open(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(record->Note(folder.get(), path.substr(slash + 1), FileIdentity::Of(W(path))));
  }
};

}  // namespace

TEST_F(OwnNames, OnlyWhatTheServiceMadeIsRemovedOrPutBack) {
  // A killed run left its output marker and a document under a removal
  // name; depositors keep hidden files of the same look.
  MadeByAKilledRun(Out(".running.out"), "");
  MadeByAKilledRun(In(".tol-rm-1234abcd-k.txt"), "document k\n");
  Put(In(".running.in"), "a depositor's file");
  Put(In(".tol-rm-0badf00d-y.txt"), "a depositor's hidden file");
  ASSERT_TRUE(Start(nullptr, [](ScriptedFilestore& e) { e.script = Road(Outcome::Detached); }));
  EXPECT_FALSE(toltest::PathExists(Out(".running.out")));

  Put(In("a.txt"), "document a\n");
  Age(In("a.txt"));
  // A pass puts the removal name back, a later one takes it.
  for (int pass = 0; pass < 3; ++pass) Pass();
  EXPECT_EQ((List{"a.txt", "a.txt.p7s", "k.txt", "k.txt.p7s"}), Files("out"));
  EXPECT_EQ("document k\n", toltest::ReadFile(Out("k.txt")));
  EXPECT_EQ((List{".running.in", ".tol-rm-0badf00d-y.txt"}), Files("in"));
  EXPECT_EQ("a depositor's file", toltest::ReadFile(In(".running.in")));
  EXPECT_EQ("a depositor's hidden file", toltest::ReadFile(In(".tol-rm-0badf00d-y.txt")));
  // The service's own markers came and went with the documents.
  EXPECT_FALSE(toltest::PathExists(Out(".running.out")));
}
