// A task's document replaced or changed, or its folder swapped for a
// link, between its signing and the placing of the result, in both
// task-queue engines: the reason is told, the file stays as it was made,
// no signature is placed and nothing outside changes; the task's outcome
// is not written, since the file at its path is no longer its document
// (told), and the row is left for a signing of its own (SOAP: given back
// to the status it was taken from).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "engines/base/EngineMessages.h"

namespace taskqueuetest::changeddocumenttest {

namespace {

struct ChangeCase {
  const char* name;
  bool soap;         // else TOLPRO
  const char* file;  // a PDF is signed in place, other files get a .p7s
  bool replace;      // renamed over; else appended to in place
};

class ChangedDocument : public ServiceTest {
 public:
  // The engine's task on `file` of `folder`, started, with `change` run
  // between signing and placing; then one cycle. The task's row. The
  // database lies in `dbFolder`, by default `folder`.
  std::string SignWhileChanging(const ChangeCase& c, const std::string& folder, const std::string& file,
                                const std::function<void()>& change, const std::string& dbFolder = "") {
    std::unique_ptr<TestDatabase> db = MakeSqlite(dbFolder.empty() ? folder : dbFolder);
    if (c.soap) {
      CreateProcessTables(*db, 14);
      InsertEngine(*db, 1, folder);
      InsertTask(*db, 1, 1, 2, {{"localfilename", Lit(c.file)}, {"filename", Lit(c.file)}});
      if (StartSoap(*db) != 0 || soap == nullptr) return "not started";
      soap->afterSigning = change;
      soap->GetWorker()->RunGuardedCycle();
    } else {
      CreateNodeTables(*db);
      db->Exec("INSERT INTO sites VALUES (1, 'Main')");
      db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
      db->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(file) + ")");
      if (StartTolPro(*db, 1) != 0 || tolpro == nullptr) return "not started";
      tolpro->afterSigning = change;
      tolpro->GetWorker()->RunGuardedCycle();
    }
    const std::string row = db->Query(c.soap ? "SELECT statusid, processresult, remotemsg FROM tasks"
                                             : "SELECT statusid FROM tasks");
    core->Stop();
    core.reset();
    soap = nullptr;
    tolpro = nullptr;
    return row;
  }
};

TEST_F(ChangedDocument, LeavesTheTaskForItsOwnSigningAndTheFileAsItWasMade) {
  const std::vector<ChangeCase> cases = {
      {"SOAP, PDF replaced", true, "a.pdf", true},
      {"SOAP, text appended to", true, "b.txt", false},
      {"TOLPRO, PDF replaced", false, "a.pdf", true},
      {"TOLPRO, text appended to", false, "b.txt", false},
  };
  int number = 0;
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    events.Clear();
    const std::string folder = home.file("case" + std::to_string(++number));
    mkdir(folder.c_str(), 0755);
    const std::string file = folder + "/" + c.file;
    if (std::string(c.file).find(".pdf") != std::string::npos)
      enginetest::WritePdf(file);
    else
      toltest::WriteFile(file, "the text\n");
    std::string expected = c.replace ? "the replacement\n" : toltest::ReadFile(file) + "appended\n";
    const std::string row = SignWhileChanging(c, folder, file, [&] {
      if (c.replace) {
        toltest::WriteFile(file + ".new", expected);
        std::rename((file + ".new").c_str(), file.c_str());
      } else {
        std::ofstream(file, std::ios::app) << "appended\n";
      }
    });

    // In the language the service was started with.
    const std::string reason = S(EngineMessages::Text(EngineMessages::SOURCE_CHANGED));
    EXPECT_EQ(c.soap ? "2|0|" : "1", row);
    EXPECT_EQ(expected, toltest::ReadFile(file));
    EXPECT_FALSE(toltest::PathExists(file + ".p7s"));
    int reported = 0;
    for (const Event& e : events.All())
      if (e.message == reason && e.file == file && e.severity == EVENT_ERROR) ++reported;
    EXPECT_EQ(1, reported);
    const std::vector<Event> discarded = events.Of(TaskQueueMessages::DOCUMENT_REPLACED);
    ASSERT_EQ(1u, discarded.size());
    EXPECT_EQ(EVENT_WARNING, discarded[0].severity);
    EXPECT_EQ(file, discarded[0].file);
  }
}

TEST_F(ChangedDocument, FolderSwappedForALinkLeavesTheTaskAndChangesNothingOutside) {
  const std::vector<ChangeCase> cases = {
      {"SOAP, PDF in place", true, "a.pdf", true},
      {"TOLPRO, text with a signature beside it", false, "b.txt", true},
  };
  toltest::TempDir outside("tol-outside");
  int number = 0;
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    events.Clear();
    const std::string folder = home.file("spool" + std::to_string(++number));
    const std::string held = folder + ".held";
    const std::string databases = home.file("db" + std::to_string(number));
    mkdir(folder.c_str(), 0755);
    mkdir(databases.c_str(), 0755);
    const std::string file = folder + "/" + c.file;
    if (std::string(c.file).find(".pdf") != std::string::npos)
      enginetest::WritePdf(file);
    else
      toltest::WriteFile(file, "the text\n");
    const std::string original = toltest::ReadFile(file);
    toltest::WriteFile(outside.file(c.file), "bait\n");
    const std::string row = SignWhileChanging(
        c, folder, file,
        [&] {
          rename(folder.c_str(), held.c_str());
          symlink(outside.path().c_str(), folder.c_str());
        },
        databases);

    const std::string reason = S(EngineMessages::Text(EngineMessages::FOLDER_REPLACED));
    // The row's path now leads through the link: no longer the document.
    EXPECT_EQ(c.soap ? "2|0|" : "1", row);
    EXPECT_EQ(1, events.Count(TaskQueueMessages::DOCUMENT_REPLACED));
    EXPECT_EQ("bait\n", toltest::ReadFile(outside.file(c.file)));
    EXPECT_FALSE(toltest::PathExists(outside.file(std::string(c.file) + ".p7s")));
    EXPECT_EQ(original, toltest::ReadFile(held + "/" + c.file));
    EXPECT_FALSE(toltest::PathExists(held + "/" + c.file + ".p7s"));
    int reported = 0;
    for (const Event& e : events.All())
      if (e.message == reason && e.severity == EVENT_ERROR) ++reported;
    EXPECT_EQ(1, reported);
    unlink(folder.c_str());
  }
}

}  // namespace

}  // namespace taskqueuetest::changeddocumenttest
