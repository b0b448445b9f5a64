// The Kodak worker: which index files a scan takes and in which order, a
// rejected batch ending the scan, the worker thread's life, and a batch a
// kill cut short during its store, finished by the next start.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "../Capture/CaptureTestSupport.h"
#include "KodakTestSupport.h"
#include "engines/base/common/FileSearch.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "util/FileSystem.h"
#include "util/UniqueFd.h"

using namespace kodaktest;
using hotfolder::Outcome;
using hotfolder::Put;
using hotfolder::Road;
using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

const char kJournal[] = ".tollomar-capture-batch";

// Writes the file with a modification time an hour ahead: only its
// standing still from one scan to the next makes it complete.
void PutFresh(const std::string& path, const std::string& content) {
  Put(path, content);
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += 3600;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::vector<std::string> StartedIndexes(const hotfolder::Events& events) {
  std::vector<std::string> files;
  for (const auto& event : events.Of(10340)) files.push_back(event.file);
  return files;
}

TEST_F(KodakTest, AScanTakesCompleteIndexFilesByName) {
  ASSERT_TRUE(Start());
  engine->script = Road(Outcome::Embedded);
  CKodakWorkerThread* worker = engine->Worker();
  ASSERT_NE(nullptr, worker);
  MakeFiles(In("B1"), {"a.pdf"});
  MakeFiles(In("B2"), {"a.pdf"});
  MakeFiles(In("B3"), {});
  PutFresh(In("b.xml"), IndexText("B2", In("B2")));
  PutFresh(In("a.xml"), IndexText("B1", In("B1")));
  PutFresh(In("c.txt"), IndexText("B1", In("B1")));
  PutFresh(In(".h.xml"), IndexText("B1", In("B1")));
  PutFresh(In("empty.xml"), IndexText("B3", In("B3")));
  PutFresh(In("growing.xml"), "<Index>\n");

  // Just written: not yet complete.
  EXPECT_EQ(0, worker->Scan());
  PutFresh(In("growing.xml"), "<Index>\n" + IndexText("B2", In("B2")));
  EXPECT_EQ(2, worker->Scan());
  EXPECT_EQ((List{"a.xml", "b.xml"}), StartedIndexes(events));
  EXPECT_EQ((List{"B1/a.pdf", "B2/a.pdf", "a.xml", "b.xml"}), Files("out"));
  // An index without a batch folder holding files stays, without a word;
  // so do names that are no index files.
  EXPECT_TRUE(toltest::PathExists(In("empty.xml")));
  EXPECT_TRUE(toltest::PathExists(In("c.txt")));
  EXPECT_TRUE(toltest::PathExists(In(".h.xml")));

  // The one that grew is taken once it stood still for a scan; its batch
  // folder is gone, so there is nothing to sign.
  events.Clear();
  EXPECT_EQ(0, worker->Scan());
  EXPECT_TRUE(toltest::PathExists(In("growing.xml")));
  EXPECT_EQ(0, events.Count(10340));
}

// An index whose batch location can never name a folder stays, with one
// WARNING until it changes; no batch is ever taken from the part of the
// location before a line end.
TEST_F(KodakTest, AnUnusableBatchLocationIsToldOnceUntilItChanges) {
  ASSERT_TRUE(Start());
  engine->script = Road(Outcome::Embedded);
  CKodakWorkerThread* worker = engine->Worker();
  MakeFiles(In("B7"), {"a.pdf"});
  const struct {
    const char* index;
    std::string location;
  } cases[] = {
      {"relative.xml", "B7"},
      {"dotted.xml", "./in/B7"},
      {"cut.xml", In("B7") + "\nx"},
      {"escaped.xml", In("B7") + "&#xA;"},
      {"tab.xml", In("B7") + "\t"},
  };
  for (const auto& c : cases) PutFresh(In(c.index), IndexText("B7", c.location));
  auto warnings = [&](const std::string& index) {
    int n = 0;
    for (const auto& event : events.All())
      if (event.file == In(index) && event.severity == EVENT_WARNING) ++n;
    return n;
  };
  EXPECT_EQ(0, worker->Scan());  // seen once: complete at the next scan
  EXPECT_EQ(0, worker->Scan());
  EXPECT_EQ(0, worker->Scan());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(1, warnings(c.index));
    EXPECT_TRUE(toltest::PathExists(In(c.index)));
  }
  EXPECT_EQ(0, events.Count(10340));
  EXPECT_TRUE(toltest::PathExists(In("B7/a.pdf")));

  // Changed, it is told again.
  PutFresh(In("cut.xml"), IndexText("B7", In("B7") + "\ny"));
  worker->Scan();
  worker->Scan();
  EXPECT_EQ(2, warnings("cut.xml"));
  EXPECT_EQ(1, warnings("tab.xml"));
}

// A batch location is checked before anything under it is opened: one
// beside the input folder, above it through "..", or behind a link in it,
// is refused (the index goes to the error folder) without a single open
// there. Before, the walk listed it first: a location "/" walked the
// whole file system.
TEST_F(KodakTest, ALocationOutsideIsRefusedBeforeAnythingThereIsOpened) {
  ASSERT_TRUE(Start([](CConfiguration&, CKodakEngineDescriptor& d) { d.SetErrorStrategy(1); }));
  engine->script = Road(Outcome::Embedded);
  const std::string outside = home.path() + "/outside";
  MakeFiles(outside + "/B7", {"secret.pdf"});
  ASSERT_EQ(0, symlink(outside.c_str(), In("link").c_str()));
  const Tollomar::UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.ok());
  for (const std::string& folder : {outside, outside + "/B7"})
    ASSERT_GE(inotify_add_watch(watch.get(), folder.c_str(), IN_OPEN | IN_ACCESS), 0);
  const struct {
    const char* index;
    std::string location;
  } cases[] = {
      {"beside.xml", outside + "/B7"},
      {"dots.xml", In("B7/../../outside/B7")},
      {"link.xml", In("link/B7")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    events.Clear();
    Put(In(c.index), IndexText("B7", c.location));
    hotfolder::Age(In(c.index));
    engine->Worker()->Scan();
    ASSERT_EQ(1, events.Count(11016));
    EXPECT_EQ(c.location, events.Of(11016)[0].file);
    EXPECT_TRUE(toltest::PathExists(Err(c.index)));
    char buffer[4096];
    EXPECT_LT(read(watch.get(), buffer, sizeof buffer), 0) << "something outside was opened";
  }
  EXPECT_EQ(CBaseEngine::STATUS_RUNNING, engine->GetStatus());
  EXPECT_EQ("document secret.pdf\n", toltest::ReadFile(outside + "/B7/secret.pdf"));
}

// An index file a writer still holds open is not taken (no open for
// writing tells that: the service's is read-only); once let go it is.
TEST_F(KodakTest, AnIndexAWriterHoldsWaits) {
  ASSERT_TRUE(Start());
  engine->script = Road(Outcome::Embedded);
  MakeFiles(In("B7"), {"a.pdf"});
  Put(In("b7.xml"), IndexText("B7", In("B7")));
  hotfolder::Age(In("b7.xml"));
  {
    const Tollomar::UniqueFd writer(open(In("b7.xml").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(writer.ok());
    EXPECT_EQ(0, engine->Worker()->Scan());
    EXPECT_EQ(0, events.Count(10340));
    EXPECT_TRUE(toltest::PathExists(In("b7.xml")));
  }
  EXPECT_EQ(1, engine->Worker()->Scan());
  EXPECT_TRUE(toltest::PathExists(Out("b7.xml")));
}

// The WARNING of an index that can never be taken holds however many
// scans rejected batches end before they reach it.
TEST_F(KodakTest, AWarningHoldsAcrossScansThatRejectedBatchesEnded) {
  ASSERT_TRUE(Start());
  engine->script = Road(Outcome::Failed);
  CKodakWorkerThread* worker = engine->Worker();
  MakeFiles(In("B7"), {"a.pdf"});
  PutFresh(In("z.xml"), IndexText("B7", "B7"));
  auto warnings = [&] {
    int n = 0;
    for (const auto& event : events.All())
      if (event.file == In("z.xml") && event.severity == EVENT_WARNING) ++n;
    return n;
  };
  worker->Scan();  // seen once: complete at the next scan
  worker->Scan();
  ASSERT_EQ(1, warnings());
  const List batches = {"A1", "A2"};
  for (const std::string& batch : batches) {
    MakeFiles(In(batch), {"a.pdf"});
    PutFresh(In(batch + ".xml"), IndexText(batch, In(batch)));
  }
  EXPECT_EQ(0, worker->Scan());
  // Each scan rejects one batch and ends there, before z.xml.
  for (const std::string& batch : batches) {
    SCOPED_TRACE(batch);
    EXPECT_EQ(1, worker->Scan());
    EXPECT_TRUE(toltest::PathExists(Err(batch + ".xml")));
  }
  worker->Scan();
  worker->Scan();
  EXPECT_EQ(1, warnings());
  EXPECT_TRUE(toltest::PathExists(In("z.xml")));
}

TEST_F(KodakTest, ARejectedBatchEndsTheScan) {
  ASSERT_TRUE(Start());
  engine->script = [](CTaskDescriptor* task, SignResultDescriptor* result) {
    const bool bad = S(task->getDocumentDescriptor()->getSourcefile()).find("/B1/") != std::string::npos;
    return Road(bad ? Outcome::Failed : Outcome::Embedded)(task, result);
  };
  MakeFiles(In("B1"), {"a.pdf"});
  MakeFiles(In("B2"), {"a.pdf"});
  PutFresh(In("a.xml"), IndexText("B1", In("B1")));
  PutFresh(In("b.xml"), IndexText("B2", In("B2")));
  CKodakWorkerThread* worker = engine->Worker();
  EXPECT_EQ(0, worker->Scan());  // seen once: complete at the next scan
  EXPECT_EQ(1, worker->Scan());
  EXPECT_EQ((List{"a.xml"}), StartedIndexes(events));
  EXPECT_TRUE(toltest::PathExists(Err("a.xml")));
  EXPECT_EQ(1, worker->Scan());
  EXPECT_EQ((List{"a.xml", "b.xml"}), StartedIndexes(events));
  EXPECT_TRUE(toltest::PathExists(Out("b.xml")));
}

TEST_F(KodakTest, TheWorkerSignsWhatArrivesAndStopsWithinASecond) {
  // The script is set before the worker runs: it reads it on its thread.
  ASSERT_TRUE(Start(nullptr, [](ScriptedKodak& e) {
    e.runWorker = true;
    e.script = Road(Outcome::Detached);
  }));
  MakeFiles(In("B7/Images"), {"a.pdf", "b.txt"});
  Put(In("b7.xml"), IndexText("B7", In("B7")));
  // The index goes to the output before the batch folder is removed.
  ASSERT_TRUE(hotfolder::WaitFor([&] { return toltest::PathExists(Out("b7.xml")) && !toltest::PathExists(In("B7")); },
                                 std::chrono::seconds(60)));
  EXPECT_EQ((List{"B7/Images/a.pdf", "B7/Images/a.pdf.p7s", "B7/Images/b.txt", "B7/Images/b.txt.p7s", "b7.xml"}),
            Files("out"));

  engine->Pause();
  EXPECT_EQ(CBaseEngine::STATUS_PAUSED, engine->GetStatus());
  engine->Resume();
  const auto before = std::chrono::steady_clock::now();
  core->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_TRUE(engine->Worker()->IsThreadFinished());
}

TEST_F(KodakTest, AStoreAKillCutShortIsCompletedAtTheNextStart) {
  ASSERT_TRUE(Start([](CConfiguration&, CKodakEngineDescriptor& d) { d.SetErrorStrategy(1); }));
  engine->script = [](CTaskDescriptor* task, SignResultDescriptor* result) {
    const bool bad = S(task->getDocumentDescriptor()->getFilename()) == "c.pdf";
    return Road(bad ? Outcome::Failed : Outcome::Embedded)(task, result);
  };
  int kills = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    ASSERT_LT(k, 20);
    const std::string name = "B" + std::to_string(k);
    // The index file's name is Latin-1 bytes: the record keeps them.
    const std::string index = name + "-M\xFCller.xml";
    auto batch = Batch(name + "/Images", {"a.pdf", "b.pdf", "c.pdf"}, name, index, name);
    const int status = capturetest::InChild([&] {
      capturetest::KillAfterDecision fs(k);
      Tollomar::SetFileSystem(&fs);
      engine->ProcessBatch(batch.get());
      Tollomar::SetFileSystem(nullptr);
    });
    if (status == 9) {
      ++kills;
      ASSERT_TRUE(toltest::PathExists(In(kJournal)));
      engine->RecoverUnfinishedBatch();
    }
    EXPECT_FALSE(toltest::PathExists(In(kJournal)));
    EXPECT_FALSE(toltest::PathExists(In(name)));
    EXPECT_EQ("document a.pdf\n%signed\n", toltest::ReadFile(Out(name + "/Images/a.pdf")));
    EXPECT_EQ("document b.pdf\n%signed\n", toltest::ReadFile(Out(name + "/Images/b.pdf")));
    EXPECT_FALSE(toltest::PathExists(Out(name + "/Images/c.pdf")));
    EXPECT_EQ("document c.pdf\n", toltest::ReadFile(Err(name + "/Images/c.pdf")));
    EXPECT_TRUE(toltest::PathExists(Out(index)));
    for (const char* folder : {"in", "out", "err", "bak"})
      for (const std::string& file : Files(folder)) EXPECT_EQ(std::string::npos, file.find(".tol-")) << file;
    if (status == 0) break;
    EXPECT_EQ(9, status);
  }
  // Each document's source, the index file, the record itself.
  EXPECT_GE(kills, 4);
  EXPECT_EQ(List{}, Files("in"));
}

// What the listing of the input folder cannot take is told once (a
// WARNING naming the cause) however many scans meet it: an index file whose
// path is longer than the system takes, and the folder itself once the
// service may not enter it (shown in a forked copy running as nobody, as
// root enters everything).
TEST_F(KodakTest, WhatTheListingCannotTakeIsToldOnce) {
  // An input folder deep enough that an index file's name takes its path
  // beyond PATH_MAX.
  std::string input = home.path() + "/deep";
  while (input.size() < PATH_MAX - 220)
    input += "/" + std::string(std::min<size_t>(200, PATH_MAX - 220 - input.size()), 'd');
  std::filesystem::create_directories(input);
  const std::string index = input + "/" + std::string(PATH_MAX - input.size(), 'i') + ".xml";
  {
    Tollomar::UniqueFd folder(open(input.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Tollomar::UniqueFd file(
        openat(folder.get(), index.substr(input.size() + 1).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.ok());
  }
  ASSERT_TRUE(Start([&](CConfiguration&, CKodakEngineDescriptor& d) { d.SetDocInDir(W(input)); }));
  CKodakWorkerThread* worker = engine->Worker();
  ASSERT_NE(nullptr, worker);
  auto told = [&](const wxString& text) {
    int count = 0;
    for (const auto& event : events.All())
      if (event.message == S(text) && event.severity == EVENT_WARNING && event.module == MODULE_KODAK)
        ++count;
    return count;
  };
  for (int scan = 0; scan < 3; ++scan) EXPECT_EQ(0, worker->Scan());
  EXPECT_EQ(1, told(FileSearch::TooLongText(W(index), false)));
  ASSERT_EQ(1u, events.All().size());
  EXPECT_EQ(index, events.All().back().file);

  if (geteuid() != 0) return;
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nullptr, nobody);
  chmod(input.c_str(), 0700);
  events.Clear();
  const int notEntered = capturetest::InChild([&] {
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(100);
    for (int scan = 0; scan < 3; ++scan) worker->Scan();
    const int count = told(FileSearch::NotEnteredText(EACCES));
    _exit(count == static_cast<int>(events.All().size()) ? count : 101);
  });
  EXPECT_EQ(1, notEntered);
}

}  // namespace
