// The folder rules checked when the engine is initialised, and the
// engine's fixed answers.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "HotFolderTestSupport.h"
#include "core/CMsg.h"
#include "engines/base/common/FolderCheck.h"

namespace hotfolder::folderrulestest {

using Tollomar::Configuration::CConfiguration;

namespace {

// One test case's four folder roots as raw, uncanonicalised strings, so a case can spell a folder
// with a link, a dot or a trailing slash; backups tells whether the backup root is in use at all.
struct Roots {
  std::string input, output, error, backup;
  bool backups;
};

// A core with a configuration of these roots loaded, no session, and its
// events cleared; the result of the engine's Initialize alone.
int InitializeWith(HotFolderTest& test, const Roots& roots) {
  // Built on the first call only: later cases in the same test reuse the core and its event logger
  // and just load another configuration.
  if (!test.core) {
    test.core.reset(new TollomarCore(&test.context, nullptr));
    test.core->RegisterEventLogger(&test.events);
  }
  {
    // The configuration is stored and goes out of scope before LoadConfig reads it back, so the
    // engine sees the roots only by way of the loaded configuration.
    CConfiguration config(&test.context);
    config.SetLanguage(1);
    CFilestoreProperties* p = new CFilestoreProperties();
    p->SetInputdir(W(roots.input));
    p->SetOutputdir(W(roots.output));
    p->SetErrordir(W(roots.error));
    p->SetBackupdir(W(roots.backup));
    p->SetBackupDocuments(roots.backups);
    config.SetFilestoreProperties(p);
    EXPECT_TRUE(config.Store());
  }
  test.core->LoadConfig(true);
  // Loading may log events of its own; clearing here leaves only those of Initialize for the
  // caller to compare.
  test.events.Clear();
  // A local engine, gone on return: several cases share one input root, and an engine still
  // holding it would make the next Initialize fail.
  FilestoreEngine candidate;
  return candidate.Initialize(test.core.get());
}

}  // namespace

TEST_F(HotFolderTest, FolderRulesCompareCanonicalRoots) {
  const std::string h = home.path();
  for (const char* folder : {"/IN", "/in/out", "/in/err", "/in/bak"}) mkdir((h + folder).c_str(), 0755);
  ASSERT_EQ(0, symlink((h + "/in").c_str(), (h + "/inlink").c_str()));
  struct Case {
    const char* name;
    std::string input, output, error, backup;
    bool backups;
    // Expected rule events in the order they are logged, without the closing 10094, which the loop
    // adds.
    std::vector<int> ids;
  };
  // Each id belongs to one broken rule. For example, the error root /inlink/err resolves to
  // /in/err, which lies below the input /in, so 10409 is expected although the two strings share
  // no folder prefix.
  const Case cases[] = {
      {"distinct roots", h + "/in", h + "/out", h + "/err", h + "/bak", true, {}},
      {"output is the input spelt otherwise", h + "/in", h + "/in/.", h + "/err", h + "/bak", true, {10408}},
      {"output reached through a link", h + "/in", h + "/inlink", h + "/err", h + "/bak", true, {10408}},
      {"output inside the input tree", h + "/in", h + "/in/out", h + "/err", h + "/bak", true, {10408}},
      {"error inside the input tree", h + "/in", h + "/out", h + "/inlink/err", h + "/bak", true, {10409}},
      {"backup inside the input tree", h + "/in", h + "/out", h + "/err", h + "/in/bak", true, {10410}},
      {"backup inside the input tree, backups off",
       h + "/in",
       h + "/out",
       h + "/err",
       h + "/in/bak",
       false,
       {}},
      {"names differing in case are two folders", h + "/IN", h + "/in", h + "/err", h + "/bak", true, {}},
      {"output missing, the rest still checked",
       h + "/in",
       h + "/nowhere",
       h + "/err",
       h + "/err",
       true,
       {10174}},
      {"error and backup may be one folder", h + "/in", h + "/out", h + "/err", h + "/err/", true, {}},
      {"output is the error folder", h + "/in", h + "/out", h + "/out/", h + "/bak", true, {10411}},
      {"output is the backup folder", h + "/in", h + "/out", h + "/err", h + "/./out", true, {10412}},
  };
  // Events outside this set are ignored, so unrelated messages cannot upset the exact comparison
  // below.
  const std::set<int> ruleIds{10168, 10172, 10173, 10174, 10408, 10409, 10410, 10411, 10412, 10094};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int result = InitializeWith(*this, {c.input, c.output, c.error, c.backup, c.backups});
    std::vector<int> ids;
    for (int id : events.Ids())
      if (ruleIds.count(id) != 0) ids.push_back(id);
    // Order and repetition count. A missing output folder has ids {10174}, so {10174, 10094} must
    // be logged and Initialize must return 2; an empty list means no rule event and 1.
    std::vector<int> expected = c.ids;
    if (!expected.empty()) expected.push_back(10094);
    EXPECT_EQ(expected, ids);
    EXPECT_EQ(c.ids.empty() ? 1 : 2, result);
  }
}

TEST_F(HotFolderTest, AFolderThatCannotBeUsedIsNamedWithItsCause) {
  const std::string h = home.path();
  for (const char* folder : {"/in", "/out", "/err"}) mkdir((h + folder).c_str(), 0755);
  // A regular file standing where a folder is expected: used as the output itself it is "no
  // folder", while a path below it is reported as not found.
  toltest::WriteFile(h + "/plain", "");
  struct Case {
    const char* name;
    std::string input, output;
    std::string file, message;
  };
  const Case cases[] = {
      {"input missing", h + "/gone", h + "/out", h + "/gone",
       "The input directory for unsigned documents could not be found."},
      {"output missing below a file", h + "/in", h + "/plain/out", h + "/plain/out",
       "The output directory for signed documents could not be found."},
      {"output is a file", h + "/in", h + "/plain", h + "/plain", h + "/plain is no folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Backups are off, so the backup root, which this test does not create, adds no error of its
    // own.
    EXPECT_EQ(2, InitializeWith(*this, {c.input, c.output, h + "/err", h + "/bak", false}));
    std::vector<std::pair<std::string, std::string>> said;
    // The general 10094 is dropped; what remains must be exactly one error, carrying the offending
    // path and its cause.
    for (const Event& e : events.All())
      if (e.severity == EVENT_ERROR && e.id != 10094) said.emplace_back(e.file, e.message);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{c.file, c.message}}), said);
  }
}

// A folder the service's user may not use is told from a missing one.
TEST(FolderCheck, NoAccessIsNotMissing) {
  using Tollomar::CheckFolder;
  using Tollomar::FolderProblem;
  toltest::TempDir dir("tol-folder");
  const std::string closed = dir.file("closed");
  ASSERT_EQ(0, mkdir(closed.c_str(), 0700));
  EXPECT_EQ(FolderProblem::Missing, CheckFolder(dir.file("gone").c_str()));
  if (geteuid() != 0) {
    // Mode 0500 still lets the owner list and enter the folder, so it is the lacking write
    // permission alone that must give NoAccess.
    ASSERT_EQ(0, chmod(closed.c_str(), 0500));
    EXPECT_EQ(FolderProblem::NoAccess, CheckFolder(closed.c_str()));
    return;
  }
  EXPECT_EQ(FolderProblem::None, CheckFolder(closed.c_str()));
  // As another user: root passes every permission check. The folder's
  // parent lets it pass.
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  // The user change cannot be undone within a process, so a child makes it and the parent stays
  // root.
  const pid_t child = fork();
  ASSERT_LE(0, child);
  if (child == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused. Exit code 2
    // marks a failed switch, 1 a wrong answer from CheckFolder.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // _exit skips destructors and exit handlers, so the child neither removes the parent's
    // temporary folder nor goes on running tests.
    _exit(CheckFolder(closed.c_str()) == FolderProblem::NoAccess ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  // WEXITSTATUS means something only after a normal exit, hence the order. The raw status is
  // printed on failure: 256 stands for exit code 1, 512 for 2.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(HotFolderTest, NameAndSigningByNameRefused) {
  ASSERT_TRUE(Start());
  EXPECT_EQ("File system scanner", S(engine->GetName()));
  EXPECT_FALSE(engine->SupportsEnqueuing());
  SignResultDescriptor result;
  // Two separate numbers are checked: 6 is what the call returns, 22 is what it leaves in the
  // descriptor.
  EXPECT_EQ(6, engine->Sign(wxString("/any/file.pdf"), &result));
  EXPECT_EQ(22, result.GetSigResult());
}

}  // namespace hotfolder::folderrulestest
