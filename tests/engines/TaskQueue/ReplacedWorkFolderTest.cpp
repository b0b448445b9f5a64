// The work folder replaced by a link to another folder: a queued task is
// left new and unsigned cycle after cycle, nothing is written through the
// link, the replacement is told once; once the folder is back the task is
// signed. For both engines on SQLite.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>

#include "TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "engines/base/EngineMessages.h"

using namespace taskqueuetest;

namespace {

// Bare entry names of the folder itself, without descending into subfolders; as a set, two
// listings compare equal whatever order the directory yields them in.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

using ReplacedWorkFolder = ServiceTest;

TEST_F(ReplacedWorkFolder, ATaskWaitsUntouchedUntilTheFolderIsBack) {
  struct Case {
    const char* engine;
    std::string newStatus, doneStatus;
  };
  for (const Case& c : {Case{"SOAP", "2", "6"}, Case{"TOLPRO", "1", "3"}}) {
    SCOPED_TRACE(c.engine);
    // The end of the loop body stops no engine, so the one from the case before is ended here,
    // before the next starts on a folder and database of its own.
    EndCore();
    toltest::TempDir base("tol-replacedwork");
    std::unique_ptr<TestDatabase> db = MakeSqlite(base.path());
    const bool isSoap = std::string(c.engine) == "SOAP";
    const OneTask one = StartWithOneTask(*db, isSoap, "note.txt");
    ASSERT_FALSE(one.document.empty());
    const std::string& document = one.document;
    CBaseEngine* engine = one.engine;
    TaskQueue::TaskQueueWorker* worker = one.worker;
    const auto cycle = [worker] {
      worker->RunGuardedCycle();
      return worker->GetExceptionCounter() == 0;
    };
    toltest::WriteFile(document, "text\n");
    const auto status = [&] { return db->Query("SELECT statusid FROM tasks WHERE id = 1"); };
    // Counts events that match both the folder and the complete formatted text, so the same
    // message about another folder does not count.
    const auto told = [&](EngineMessages::Id id, const std::string& folder) {
      const std::string text = S(wxString::Format(EngineMessages::Text(id), W(folder)));
      int count = 0;
      for (const Event& e : events.All()) count += e.file == folder && e.message == text ? 1 : 0;
      return count;
    };

    const std::string work = S(engine->GetWorkDirectory(false));
    ASSERT_FALSE(work.empty());
    // A sibling name keeps the rename within one parent folder.
    const std::string moved = work + "-moved";
    const std::string target = base.file("target");
    ASSERT_EQ(0, mkdir(target.c_str(), 0700));
    ASSERT_EQ(0, rename(work.c_str(), moved.c_str()));
    // Runs on a failed ASSERT too, and before the temporary folder declared above it goes. lstat
    // looks at the link itself, so a real folder already back in place is not unlinked; the rename
    // then finds no moved folder and fails harmlessly.
    const toltest::OnExit putBack([&] {
      struct stat st;
      if (lstat(work.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(work.c_str());
      rename(moved.c_str(), work.c_str());
    });
    ASSERT_EQ(0, symlink(target.c_str(), work.c_str()));
    // Listed after the move but before any cycle, as the state to compare with later.
    const std::set<std::string> held = Names(moved);

    // The second round shows that the task is still left alone and, with the count of 1 below,
    // that the message is not repeated.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(cycle());
      EXPECT_EQ(c.newStatus, status());
      EXPECT_EQ("text\n", toltest::ReadFile(document));
      EXPECT_FALSE(toltest::PathExists(document + ".p7s"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(target));
    EXPECT_EQ(held, Names(moved));
    EXPECT_EQ(1, told(EngineMessages::WORK_FOLDER_REPLACED, work));
    // An error may name only the work folder; one about the task or its document fails here.
    for (const Event& e : events.All())
      EXPECT_TRUE(e.file == work || e.severity != EVENT_ERROR) << e.message;
    EXPECT_EQ(0, events.Count(TaskQueueMessages::INTERRUPTED));

    // This removes the link, not its target, and must come first: a directory cannot be renamed
    // onto a symbolic link.
    ASSERT_EQ(0, unlink(work.c_str()));
    ASSERT_EQ(0, rename(moved.c_str(), work.c_str()));
    ASSERT_TRUE(cycle());
    EXPECT_EQ(c.doneStatus, status());
    EXPECT_TRUE(toltest::PathExists(document + ".p7s"));
    EXPECT_EQ(1, told(EngineMessages::WORK_FOLDER_BACK, work));
    EXPECT_TRUE(std::filesystem::is_empty(target));
  }
}
