// The Capture-XML engine object, its folder checks and life cycle, and its
// worker: which index files it takes, an invalid index, stops.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "CaptureTestSupport.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/Capture/IndexNotices.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "support/ForeignWriter.h"
#include "util/UniqueFd.h"

using namespace capturetest;
using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

// Adds two tools to the fixture: trying Initialize on a second engine next to the one the core
// runs, and backdating files so that the worker takes them at its first look.
class CaptureXmlEngineTest : public CaptureTest {
 public:
  // Initialize of a new engine on the running core's configuration, as
  // `change` alters it; the events it raised.
  int InitializeWith(const std::function<void(CConfiguration&)>& change, std::vector<hotfolder::Event>* raised) {
    // Works on a copy, so settings that `change` leaves alone stay as the core has them.
    CConfiguration* copy = new CConfiguration(core->GetConfig());
    change(*copy);
    core->UpdateConfig(copy, false);
    // Cleared after the configuration is changed, so that `raised` holds only what Initialize
    // itself reports.
    events.Clear();
    // Lives only for this call, so a claim it gets on the index folder does not stand in the way
    // of the next engine.
    CCaptureXmlEngine fresh;
    const int result = fresh.Initialize(core.get());
    *raised = events.All();
    return result;
  }
  // Sets access and modification time alike. A file just written has to stand still for one look
  // before it is taken; one backdated by an hour is taken at once.
  void Touch(const std::string& path, int secondsAgo) {
    const time_t then = time(nullptr) - secondsAgo;
    struct utimbuf times{then, then};
    utime(path.c_str(), &times);
  }
};

// The text in the language currently set, in contrast to English(), which switches it.
std::string OwnText(CaptureMessages::Id id) { return S(CaptureMessages::Text(id)); }

}  // namespace

TEST(CaptureXmlEngineObject, RefusesSigningByNameAndRegistersForModeSeven) {
  std::unique_ptr<ISignatureEngine> made(CEngineFactory::GetEngine(7));
  ASSERT_NE(nullptr, dynamic_cast<CCaptureXmlEngine*>(made.get()));
  CCaptureXmlEngine engine;
  SignResultDescriptor result;
  // A call by file name is refused with 6 and, where a result is given, with 22 in it; the null
  // result further down must be tolerated.
  EXPECT_EQ(6, engine.Sign(wxString("/in/a.pdf"), &result));
  EXPECT_EQ(22, result.GetSigResult());
  EXPECT_EQ(6, engine.Sign(wxString("/in/a.pdf"), nullptr));
  EXPECT_FALSE(engine.SupportsEnqueuing());
  EXPECT_EQ(CBaseEngine::STATUS_CONSTRUCTED, engine.GetStatus());
  // An existing regular file must not pass for a folder.
  EXPECT_FALSE(engine.ExistsDir("/etc/passwd"));
  EXPECT_TRUE(engine.ExistsDir("/"));
  // The companion swaps the .xml ending for .dtd; a name with another ending has none, told by an
  // empty string.
  EXPECT_EQ("b1.dtd", CCaptureXmlEngine::CompanionName("b1.xml"));
  EXPECT_EQ("", CCaptureXmlEngine::CompanionName("b1.txt"));
}

TEST_F(CaptureXmlEngineTest, InitializeChecksEveryFolder) {
  ASSERT_TRUE(Start());
  EXPECT_EQ("Capture XML-Connector", engine->GetName());
  for (const auto& e : startEvents) EXPECT_NE(EVENT_ERROR, e.severity) << e.message;
  // The fresh engines below claim the same index folder.
  engine->Stop();

  std::vector<hotfolder::Event> raised;
  // No descriptor at all gives 6 and no event, while a bad folder gives 2 and is reported.
  EXPECT_EQ(6, InitializeWith([](CConfiguration& c) { c.SetKofaxXmlEngineDescriptor(nullptr); }, &raised));
  EXPECT_TRUE(raised.empty());

  const std::string root = home.path();
  // `ids` are the catalogue messages expected, in the order raised; `own` are the full texts of
  // events that match none of the catalogue ids looked for. In this table each refusal ends its
  // ids with 10094.
  struct Case {
    const char* what;
    std::function<void(CKofaxXmlEngineDescriptor&)> change;
    int result;
    std::vector<int> ids;
    std::vector<std::string> own;
  };
  const Case cases[] = {
      {"all there", [](CKofaxXmlEngineDescriptor&) {}, 1, {}, {}},
      {"index input and error folder missing",
       [&](CKofaxXmlEngineDescriptor& d) {
         // Two folders fail at once to show that Initialize goes on after the first: both are
         // named, then 10094 follows once.
         d.SetIdxSrcDir(W(root + "/gone1"));
         d.SetDocErrDir(W(root + "/gone2"));
       },
       2, {10189, 10183, 10094}, {}},
      {"index backup missing, not used",
       [&](CKofaxXmlEngineDescriptor& d) {
         // A missing backup folder counts only while that backup is on; the document backup is
         // tried both ways below.
         d.SetIdxBkupDir(W(root + "/gone"));
         d.SetBackupIndex(false);
       },
       1, {}, {}},
      {"document backup missing", [&](CKofaxXmlEngineDescriptor& d) { d.SetDocBkupDir(W(root + "/gone")); }, 2,
       {10182, 10094}, {}},
      {"document backup missing, not used",
       [&](CKofaxXmlEngineDescriptor& d) {
         d.SetDocBkupDir(W(root + "/gone"));
         d.SetEnableBackup(false);
       },
       1, {}, {}},
      {"output folder empty", [](CKofaxXmlEngineDescriptor& d) { d.SetDocOutDir(""); }, 2, {10184, 10094}, {}},
      {"error folder is the input folder",
       [&](CKofaxXmlEngineDescriptor& d) { d.SetDocErrDir(W(root + "/in/.")); }, 2, {10094},
       {OwnText(CaptureMessages::ERROR_DIR_IS_SOURCE)}},
      {"index output and error folders are the index input folder",
       [&](CKofaxXmlEngineDescriptor& d) {
         // The trailing slash here and the ".." below spell the input folder differently, so a
         // plain comparison of the strings would not find them equal.
         d.SetIdxOutDir(W(root + "/idx/in/"));
         d.SetIdxErrDir(W(root + "/idx/../idx/in"));
       },
       2, {10094}, {OwnText(CaptureMessages::INDEX_OUT_DIR_IS_SOURCE), OwnText(CaptureMessages::INDEX_ERROR_DIR_IS_SOURCE)}},
      // Its index, spool and record files would be named as documents.
      {"spool folder lies in the document input folder",
       [&](CKofaxXmlEngineDescriptor& d) { d.SetIdxSpoolDir(W(root + "/in/spool")); }, 2, {10094},
       {S(wxString::Format(CaptureMessages::Text(CaptureMessages::FOLDERS_NESTED), W(root + "/in/spool"),
                           "index/spool", W(root + "/in")))}},
  };
  // The spool folder has to exist, so that its place inside the input folder is what gets refused
  // and not its absence.
  std::filesystem::create_directories(root + "/in/spool");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, InitializeWith([&](CConfiguration& config) {
                // A new descriptor for each case, so that no case inherits the folders another one
                // changed.
                CKofaxXmlEngineDescriptor* d = Descriptor(root, "err", "bak");
                c.change(*d);
                config.SetKofaxXmlEngineDescriptor(d);
              }, &raised));
    // The list also holds ids that no case expects, such as 10185 and 10192, so that one of them
    // turning up fails the comparison.
    EXPECT_EQ(c.ids, IdsAmong(raised, {10182, 10183, 10184, 10185, 10186, 10188, 10189, 10192, 10193, 10094}));
    std::vector<std::string> own;
    // Collects the events that match none of those ids; each is looked up alone, and an empty
    // answer means no match.
    for (const auto& e : raised)
      if (!IdsAmong({e}, {10182, 10183, 10184, 10185, 10186, 10188, 10189, 10192, 10193, 10094}).size())
        own.push_back(e.message);
    EXPECT_EQ(c.own, own);
    for (const auto& e : raised) {
      EXPECT_EQ(EVENT_ERROR, e.severity);
      EXPECT_EQ(MODULE_CONFIGURATION, e.module);
    }
  }
}

TEST_F(CaptureXmlEngineTest, OneInstancePerIndexFolderUntilItStops) {
  ASSERT_TRUE(Start());
  const auto same = [&](CConfiguration& c) {
    c.SetKofaxXmlEngineDescriptor(Descriptor(home.path(), "err", "bak"));
    // The same folder under another spelling: the claim has to go by the folder, while the message
    // repeats the path as configured.
    c.GetKofaxXmlEngineDescriptor()->SetIdxSrcDir(W(home.path() + "/idx/./in"));
  };
  std::vector<hotfolder::Event> raised;
  EXPECT_EQ(2, InitializeWith(same, &raised));
  ASSERT_EQ(1u, raised.size());
  EXPECT_EQ(EVENT_ERROR, raised[0].severity);
  EXPECT_EQ(S(wxString::Format(FilestoreMessages::Text(FilestoreMessages::INPUT_IN_USE), W(home.path() + "/idx/./in"))),
            raised[0].message);

  // A stopped engine leaves the folder to others, and claims it again when
  // it starts.
  engine->Stop();
  EXPECT_EQ(1, InitializeWith(same, &raised));
  EXPECT_EQ(1, engine->Start());
  // Refused again, because the restarted engine has taken the claim back.
  EXPECT_EQ(2, InitializeWith(same, &raised));
}

TEST_F(CaptureXmlEngineTest, CheckPathMakesTheLevelsItNames) {
  ASSERT_TRUE(Start());
  // Levels are made only below a folder the layout places documents in.
  const std::string base = home.path() + "/out";
  mkdir(base.c_str(), 0755);
  Put(base + "/file", "a file, not a folder");
  // `made` lists the folders each offset has to create, relative to the base. A last part after a
  // slash is not made: "/c/d" gives only "/c", whereas "/a/b/" gives both levels and a bare "B17"
  // is made itself. In the last case a file stands where a folder is needed, so the call fails.
  const struct {
    const char* offset;
    bool result;
    List made;
  } cases[] = {
      {"", true, {}},
      {"B17", true, {"/B17"}},
      {"/a/b/", true, {"/a", "/a/b"}},
      {"/c/d", true, {"/c"}},
      {"/file/x/", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    events.Clear();
    EXPECT_EQ(c.result, engine->CheckPath(W(base), c.offset));
    List made;
    // One 10114 is expected for each folder made; cutting off the base turns its path into the
    // form of the table, such as "/a/b".
    for (const auto& e : events.Of(10114)) made.push_back(e.file.substr(base.size()));
    EXPECT_EQ(c.made, made);
    for (const std::string& folder : c.made) EXPECT_TRUE(engine->ExistsDir(W(base + folder)));
    EXPECT_EQ(c.result ? 0 : 1, events.Count(10113));
  }
  // The "d" of "/c/d" must appear neither in the base nor below "c".
  EXPECT_FALSE(engine->ExistsDir(W(base + "/d")));
  EXPECT_FALSE(engine->ExistsDir(W(base + "/c/d")));
}

TEST_F(CaptureXmlEngineTest, WorkerStartsOnceAndAFailedStartIsReported) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(1, engine->workersMade);
  // Start on the running engine succeeds and asks for a worker once more, which takes the count
  // from 1 to 2.
  EXPECT_EQ(1, engine->Start());
  EXPECT_EQ(2, engine->workersMade);
  // The first core has to be gone before Start builds another one on the same home.
  core->Stop();
  core.reset();
  EXPECT_FALSE(Start(nullptr, [](ScriptedCaptureXml& e) { e.workerStarts = false; }));
  // The worker's failed start reaches the core too: it does not count as running, and the engine
  // is left stopped.
  EXPECT_NE(TollomarCore::STATUS_RUNNING, core->GetStatus());
  EXPECT_EQ(CBaseEngine::STATUS_STOPPED, engine->GetStatus());
}

TEST_F(CaptureXmlEngineTest, IndexFilesAreTakenOnceCompleteAndInvalidOnesSetAside) {
  ASSERT_TRUE(Start([this](CConfiguration&, CKofaxXmlEngineDescriptor& d) {
    // The input folder is put two levels below the home, so that home/x.pdf lies outside it but
    // still inside the temporary folder. Descriptor does not make these levels, hence the mkdir
    // calls.
    d.SetDocSrcDir(W(home.path() + "/lv1/in"));
    mkdir((home.path() + "/lv1").c_str(), 0755);
    mkdir((home.path() + "/lv1/in").c_str(), 0755);
  }));
  engine->script = Road(hotfolder::Outcome::Detached);
  // A second worker object that is never started: ProcessIndex runs on the test's own thread, one
  // look per call, while the engine's worker stays idle.
  CCaptureXmlIndexSignerThread thread(engine, engine->GetDescriptor());
  Put(home.path() + "/lv1/in/0001.pdf", "document 0001\n");
  Put(home.path() + "/x.pdf", "sentinel");

  // Just written: taken at the next look, once it stood still.
  Put(Idx("in", "a.xml"), IndexText("815", {"0001"}));
  // The first look leaves the file in place; the second finds it unchanged and takes it.
  thread.ProcessIndex("a.xml", "");
  EXPECT_EQ((List{"a.xml"}), Files("idx/in"));
  thread.ProcessIndex("a.xml", "");
  EXPECT_EQ((List{"a.xml"}), Files("idx/out"));
  EXPECT_EQ((List{"0001.pdf", "0001.pdf.p7s"}), Files("out"));

  // An index naming a file outside the input folder: 10413, set aside,
  // nothing of it read or moved; its companion stays.
  events.Clear();
  Put(Idx("in", "f.xml"), Fixture("docid-escape.xml"));
  Put(Idx("in", "f.dtd"), "dtd");
  // Backdated, so that a single look is enough.
  Touch(Idx("in", "f.xml"), 3600);
  thread.ProcessIndex("f.xml", "");
  const auto invalid = events.Of(10413);
  ASSERT_EQ(1u, invalid.size());
  EXPECT_EQ("f.xml", invalid[0].file);
  EXPECT_EQ(EVENT_ERROR, invalid[0].severity);
  EXPECT_EQ(MODULE_CAPTURE_XML, invalid[0].module);
  EXPECT_EQ((List{"f.xml"}), Files("idx/err"));
  EXPECT_EQ((List{"f.dtd"}), Files("idx/in"));
  EXPECT_EQ("sentinel", toltest::ReadFile(home.path() + "/x.pdf"));
  EXPECT_EQ(0, events.Count(10340));

  // Truncated: left as it is, told once until it changes.
  events.Clear();
  Put(Idx("in", "g.xml"), Fixture("truncated.xml"));
  Touch(Idx("in", "g.xml"), 3600);
  thread.ProcessIndex("g.xml", "");
  // The second look at the unchanged file must add no event, which is why exactly one is expected
  // below.
  thread.ProcessIndex("g.xml", "");
  EXPECT_TRUE(toltest::PathExists(Idx("in", "g.xml")));
  ASSERT_EQ(1u, events.All().size());
  EXPECT_EQ(EVENT_WARNING, events.All()[0].severity);
  events.Clear();

  // A rejected batch raises no 10413 of the worker.
  Put(Idx("in", "h.xml"), IndexText("816", {"0404"}));
  Touch(Idx("in", "h.xml"), 3600);
  thread.ProcessIndex("h.xml", "");
  EXPECT_EQ(1, events.Count(10222));
  EXPECT_EQ(0, events.Count(10413));
  EXPECT_EQ((List{"f.xml", "h.xml"}), Files("idx/err"));
}

// An index file a writer still holds open is not taken (the service opens
// nothing for writing to tell); once let go it is.
TEST_F(CaptureXmlEngineTest, AnIndexAWriterHoldsWaits) {
  ASSERT_TRUE(Start());
  engine->script = Road(hotfolder::Outcome::Detached);
  CCaptureXmlIndexSignerThread thread(engine, engine->GetDescriptor());
  Put(In("0001.pdf"), "document 0001\n");
  Put(Idx("in", "a.xml"), IndexText("815", {"0001"}));
  // Old enough to be taken at once, so that the open writer is the one thing holding it back.
  Touch(Idx("in", "a.xml"), 3600);
  events.Clear();
  {
    // The writer lives as long as this block; leaving it lets go of the file, and the next look
    // takes the index.
    const toltest::ForeignWriter writer(Idx("in", "a.xml"), O_WRONLY | O_APPEND);
    ASSERT_TRUE(writer.ok());
    thread.ProcessIndex("a.xml", "");
    EXPECT_EQ((List{"a.xml"}), Files("idx/in"));
    EXPECT_EQ(0, events.Count(10340));
    // Waiting for a writer is silent, not even a warning.
    EXPECT_TRUE(events.All().empty());
  }
  thread.ProcessIndex("a.xml", "");
  EXPECT_EQ((List{"a.xml"}), Files("idx/out"));
  EXPECT_EQ((List{"0001.pdf", "0001.pdf.p7s"}), Files("out"));
}

// An index that is no single well-formed document goes aside whole, with
// 10413 and why in a WARNING: the documents a second root lists are never
// signed as part of the first, nor are the first's.
TEST_F(CaptureXmlEngineTest, IndexFilesThatAreNoSingleDocumentAreSetAside) {
  ASSERT_TRUE(Start());
  engine->script = Road(hotfolder::Outcome::Detached);
  CCaptureXmlIndexSignerThread thread(engine, engine->GetDescriptor());
  Put(In("0001.pdf"), "document 0001\n");
  Put(In("0002.pdf"), "document 0002\n");
  const std::string first = IndexText("815", {"0001"});
  // The stray quote in the first tag makes the text malformed from the start; the 100000 open
  // elements after it must not change how it is reported.
  std::string deep = "<z '>";
  for (int i = 0; i < 100000; ++i) deep += "<z>";
  // The second root is cut out at the offset of the first "<kfx:", which is the same in both texts
  // because their XML declarations are equal. Without the cut a second declaration would stand in
  // the middle of the file.
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"second-root.xml", first + IndexText("816", {"0002"}).substr(first.find("<kfx:")), "junk after document"},
      {"trailing.xml", first + "0002.pdf\n", "junk after document"},
      {"quote.xml", deep, "not well-formed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.Clear();
    // A new capture for each case, so that a warning of an earlier case cannot satisfy this one.
    toltest::LogCapture log;
    Put(Idx("in", c.name), c.bytes);
    Touch(Idx("in", c.name), 3600);
    thread.ProcessIndex(c.name, "");
    EXPECT_EQ(1, events.Count(10413));
    EXPECT_EQ(0, events.Count(10340));
    EXPECT_TRUE(toltest::PathExists(Idx("err", c.name)));
    EXPECT_TRUE(log.contains(c.why, "WARN")) << log.all();
  }
  EXPECT_TRUE(Files("out").empty());
  // Both documents stay where they were, including 0001, whose own root was complete in two of the
  // three files.
  EXPECT_EQ((List{"0001.pdf", "0002.pdf"}), Files("in"));
}

TEST_F(CaptureXmlEngineTest, WorkerListsOnlyIndexFilesAndStopsPromptly) {
  // This first start makes the folders; the core is then stopped and started anew, so that the
  // second worker finds the files at its first look.
  ASSERT_TRUE(Start([](CConfiguration&, CKofaxXmlEngineDescriptor& d) { d.SetIdxPriority(15); },
                    [](ScriptedCaptureXml& e) {
                      e.runWorker = true;
                      e.script = Road(hotfolder::Outcome::Detached);
                    }));
  // Written before the worker's first look and old enough to be taken.
  Put(In("0001.pdf"), "document 0001\n");
  // Only a.xml qualifies: the ending is case-sensitive and names with a leading dot are passed
  // over.
  for (const char* name : {"b.XML", ".c.xml", "a.xml"}) {
    Put(Idx("in", name), IndexText("815", {"0001"}));
    Touch(Idx("in", name), 3600);
  }
  // A folder and a symbolic link that bear the right ending must be passed over too.
  mkdir(Idx("in", "d.xml").c_str(), 0755);
  ASSERT_EQ(0, symlink(Idx("in", "b.XML").c_str(), Idx("in", "e.xml").c_str()));
  core->Stop();
  core.reset();
  ASSERT_TRUE(Start([](CConfiguration&, CKofaxXmlEngineDescriptor& d) { d.SetIdxPriority(15); },
                    [](ScriptedCaptureXml& e) {
                      e.runWorker = true;
                      e.script = Road(hotfolder::Outcome::Detached);
                    }));
  ASSERT_TRUE(hotfolder::WaitFor([&] { return toltest::PathExists(Idx("out", "a.xml")); }, std::chrono::seconds(60)));
  // The link itself has to be left as well, not only the file it points to.
  for (const char* left : {".c.xml", "b.XML", "e.xml"}) EXPECT_TRUE(FileIdentity::Of(W(Idx("in", left))).exists) << left;
  EXPECT_TRUE(engine->ExistsDir(W(Idx("in", "d.xml"))));
  // Entries passed over are not reported as invalid indexes.
  EXPECT_EQ(0, events.Count(10413));

  // The worker waits 15 s between passes; a stop ends the wait at once
  // (well within it on a busy machine).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The pause before this gives the worker time to enter its wait, so that the stop is measured
  // against a waiting worker.
  const auto start = std::chrono::steady_clock::now();
  core->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(CaptureXmlEngineTest, StopAfterIndexEndsTheSessionOnTheWorkerWithoutDeadlock) {
  auto shape = [](ScriptedCaptureXml& e) {
    e.runWorker = true;
    e.script = Road(hotfolder::Outcome::Detached);
  };
  Put(In("0001.pdf"), "document 0001\n");
  Put(In("0002.pdf"), "document 0002\n");
  // This start finds no index, so the session goes on until the test stops it; the files are added
  // for the next one.
  ASSERT_TRUE(Start([](CConfiguration&, CKofaxXmlEngineDescriptor& d) { d.SetStopAfterIndex(true); }, shape));
  core->Stop();
  core.reset();
  events.Clear();
  for (const char* name : {"a.xml", "b.xml"}) {
    // Each index lists a document of its own, so b.xml could still be processed if the session
    // went on.
    Put(Idx("in", name), IndexText(name, {name[0] == 'a' ? "0001" : "0002"}));
    Touch(Idx("in", name), 3600);
  }
  // The worker may take the index and end the session before Start looks.
  Start([](CConfiguration&, CKofaxXmlEngineDescriptor& d) { d.SetStopAfterIndex(true); }, shape);
  ASSERT_NE(nullptr, engine);
  // The core is marked stopped before it stops the engine.
  ASSERT_TRUE(hotfolder::WaitFor(
      [&] {
        // Both states are needed: waiting for the core alone could return while the engine is
        // still stopping.
        return core->GetStatus() == TollomarCore::STATUS_STOPPED &&
               engine->GetStatus() == CBaseEngine::STATUS_STOPPED;
      },
      std::chrono::seconds(60)));
  // 10105 may be raised before or after Start takes the events, so both lists are joined before it
  // is counted.
  std::vector<hotfolder::Event> all = startEvents;
  for (const hotfolder::Event& e : events.All()) all.push_back(e);
  EXPECT_EQ(1, std::count_if(all.begin(), all.end(), [](const hotfolder::Event& e) { return e.id == 10105; }));
  EXPECT_EQ((List{"a.xml"}), Files("idx/out"));
  // One index ends the session, so b.xml stays although it was just as ready.
  EXPECT_EQ((List{"b.xml"}), Files("idx/in"));
  EXPECT_EQ(CBaseEngine::STATUS_STOPPED, engine->GetStatus());
}

// Index files are listed and read only through the claim's descriptor:
// without the claim (a stopped engine) nothing is read by its path, and
// why is told once.
TEST_F(CaptureXmlEngineTest, WithoutTheClaimNoIndexIsReadByItsPath) {
  ASSERT_TRUE(Start());
  // Made while the engine still runs; the stop below then drops the claim under a worker that
  // already exists.
  CCaptureXmlIndexSignerThread thread(engine, engine->GetDescriptor());
  Put(In("0001.pdf"), "document 0001\n");
  Put(Idx("in", "a.xml"), IndexText("815", {"0001"}));
  Touch(Idx("in", "a.xml"), 3600);
  engine->Stop();
  events.Clear();
  IndexNotices notices;
  // Two passes make four attempts, two by listing and two by name, and together they may raise
  // just one event.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(engine->ListIndexFiles(notices, W(home.path() + "/idx/in"), ".xml").empty());
    thread.ProcessIndex("a.xml", "");
  }
  ASSERT_EQ(1u, events.All().size());
  EXPECT_EQ(EVENT_ERROR, events.All()[0].severity);
  EXPECT_EQ(OwnText(CaptureMessages::INDEX_FOLDER_NOT_HELD), events.All()[0].message);
  EXPECT_EQ((List{"a.xml"}), Files("idx/in"));
  EXPECT_EQ(List{}, Files("out"));
}
