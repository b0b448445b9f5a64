// The capture batch core on the Capture-XML engine: the three ends of a
// batch and where every file goes, failed documents by error strategy,
// the records that keep a reject or rollback to what the batch wrote,
// stop, pause and review.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "CaptureTestSupport.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/CaptureXml/CCaptureXmlBatchDocument.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"

using namespace capturetest;
using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

std::string NameOf(CTaskDescriptor* task) { return S(task->getDocumentDescriptor()->getFilename()); }

// Signs every document with `normal`, those named in `special` their way.
ScriptedCaptureXml::Script ByName(Outcome normal, const std::map<std::string, Outcome>& special = {}) {
  return [=](CTaskDescriptor* task, SignResultDescriptor* result) {
    auto it = special.find(NameOf(task));
    return Road(it == special.end() ? normal : it->second)(task, result);
  };
}

class CaptureBatch : public CaptureTest {
 public:
  // Starts with backups on, the given strategy and `change`.
  void StartWith(int strategy, const Change& change = nullptr) {
    ASSERT_TRUE(Start([=](CConfiguration& c, CKofaxXmlEngineDescriptor& d) {
      d.SetErrorStrategy(strategy);
      if (change) change(c, d);
    }));
  }
  int Run(CCaptureXmlBatch* batch) { return engine->ProcessBatch(batch); }
  CCaptureXmlBatchDocument* Document(CCaptureXmlBatch* batch, int index) {
    return static_cast<CCaptureXmlBatchDocument*>(batch->GetCaptureDocument(index));
  }
  std::string Original(const std::string& name) const { return "document " + name + "\n"; }
  // Answers every review request with the next verdict until `stop`.
  std::thread Answer(std::vector<bool> verdicts, std::atomic<bool>& stop, std::atomic<int>& asked) {
    return std::thread([this, verdicts, &stop, &asked] {
      while (!stop) {
        if (core->IsReviewPending()) {
          const size_t n = static_cast<size_t>(asked++);
          core->Review(false, n < verdicts.size() ? verdicts[n] : true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
};

}  // namespace

TEST_F(CaptureBatch, StoredBatchLeavesOutputIndexAndBackupsAndRemovesTheSubfolder) {
  StartWith(0, [](CConfiguration&, CKofaxXmlEngineDescriptor& d) {
    d.SetDocsInBatchSubdir(true);
    d.SetRemoveEmptyBachtSubdir(true);
  });
  engine->script = ByName(Outcome::Embedded, {{"b.txt", Outcome::Detached}, {"c.txt", Outcome::Timestamp}});
  auto batch = Batch({"a.pdf", "b.txt", "c.txt"}, "B_815");
  Put(Idx("in", "b1.dtd"), "<!ELEMENT x ANY>");
  Put(Idx("in", "B1.dtd"), "not the companion");
  bool journalDuringSigning = false;
  engine->beforeSign = [&](CTaskDescriptor*) {
    journalDuringSigning = toltest::PathExists(Idx("spool", ".tollomar-capture-batch"));
  };

  EXPECT_EQ(0, Run(batch.get()));
  EXPECT_TRUE(journalDuringSigning);
  EXPECT_EQ((List{"B_815/a.pdf", "B_815/b.txt", "B_815/b.txt.p7s", "B_815/c.txt", "B_815/c.txt.tsr"}), Files("out"));
  EXPECT_EQ(Original("a.pdf") + "%signed\n", toltest::ReadFile(Out("B_815/a.pdf")));
  // The document beside its detached signature or time stamp.
  EXPECT_EQ(Original("c.txt"), toltest::ReadFile(Out("B_815/c.txt")));
  EXPECT_EQ(List{}, Files("in"));
  EXPECT_FALSE(toltest::PathExists(In("B_815")));
  EXPECT_EQ(List{}, Files("err"));
  EXPECT_EQ((List{"B_815/a.pdf", "B_815/b.txt", "B_815/c.txt", "b1.dtd", "b1.xml"}), Files("bak"));
  EXPECT_EQ((List{"B1.dtd"}), Files("idx/in"));
  EXPECT_EQ((List{"b1.dtd", "b1.xml"}), Files("idx/out"));
  EXPECT_EQ(List{}, Files("idx/spool"));

  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, Document(batch.get(), i)->GetSignatureResult());
  EXPECT_TRUE(Document(batch.get(), 1)->IsDetachedSignature());
  EXPECT_EQ((std::vector<int>{10340, 10086, 10298, 10298, 10298, 10226, 10227}),
            IdsAmong(events.All(), {10340, 10086, 10298, 10226, 10227, 10222, 10224, 10247}));
  const auto started = events.Of(10340);
  ASSERT_EQ(1u, started.size());
  EXPECT_EQ("b1.xml", started[0].file);
  EXPECT_EQ(MODULE_SIGNATURE, started[0].module);
  const auto second = events.Of(10298);
  ASSERT_EQ(3u, second.size());
  EXPECT_NE(std::string::npos, second[1].message.find("It is document 2 of 3 documents"));
  EXPECT_EQ(MODULE_CAPTURE_XML, second[1].module);
}

TEST_F(CaptureBatch, TheCompanionIsTheIndexNameWithDtd) {
  StartWith(0);
  engine->script = ByName(Outcome::Embedded);
  auto batch = Batch({"a.pdf"}, "", "Batch-A.xml");
  Put(Idx("in", "Batch-A.dtd"), "dtd");
  Put(Idx("in", "batch-a.dtd"), "another file");
  EXPECT_EQ(0, Run(batch.get()));
  EXPECT_EQ((List{"Batch-A.dtd", "Batch-A.xml"}), Files("idx/out"));
  EXPECT_EQ((List{"batch-a.dtd"}), Files("idx/in"));
}

TEST_F(CaptureBatch, IndexFilesAreRemovedOnSuccessWhenConfigured) {
  StartWith(0, [](CConfiguration&, CKofaxXmlEngineDescriptor& d) {
    d.SetRemoveIdxFilesBySuccess(true);
    d.SetEnableBackup(false);
  });
  engine->script = ByName(Outcome::Embedded);
  auto batch = Batch({"a.pdf"});
  Put(Idx("in", "b1.dtd"), "dtd");
  EXPECT_EQ(0, Run(batch.get()));
  EXPECT_EQ(List{}, Files("idx/in"));
  EXPECT_EQ(List{}, Files("idx/out"));
  EXPECT_EQ(List{}, Files("bak"));
  EXPECT_EQ(0, events.Count(10086));
}

TEST_F(CaptureBatch, FailedDocumentRejectsOrIsSetAsideByStrategy) {
  for (int strategy : {0, 1}) {
    SCOPED_TRACE(strategy);
    core.reset();
    events.Clear();
    ClearFolders();
    StartWith(strategy);
    int calls = 0;
    engine->script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
      ++calls;
      return Road(NameOf(task) == "c.txt" ? Outcome::FailedWithOutput : Outcome::Detached)(task, result);
    };
    auto batch = Batch({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"});
    Put(Idx("in", "b1.dtd"), "dtd");

    if (strategy == 0) {
      EXPECT_EQ(1, Run(batch.get()));
      EXPECT_EQ(3, calls);
      // Every original, untouched, in the error folder; nothing signed stays.
      EXPECT_EQ((List{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}), Files("err"));
      for (const char* name : {"a.txt", "c.txt", "e.txt"}) EXPECT_EQ(Original(name), toltest::ReadFile(Err(name)));
      EXPECT_EQ(List{}, Files("out"));
      EXPECT_EQ((List{"b1.dtd", "b1.xml"}), Files("idx/err"));
      const auto failed = events.Of(10247);
      ASSERT_EQ(1u, failed.size());
      EXPECT_EQ(In("c.txt"), failed[0].file);
      const auto sorted = events.Of(10223);
      ASSERT_EQ(1u, sorted.size());
      EXPECT_NE(std::string::npos, sorted[0].message.find("5 documents are moved,  3 signatures"));
      EXPECT_FALSE(Document(batch.get(), 3)->IsProcessed());
    } else {
      EXPECT_EQ(0, Run(batch.get()));
      EXPECT_EQ(5, calls);
      EXPECT_EQ((List{"c.txt"}), Files("err"));
      EXPECT_EQ((List{"a.txt", "a.txt.p7s", "b.txt", "b.txt.p7s", "d.txt", "d.txt.p7s", "e.txt", "e.txt.p7s"}),
                Files("out"));
      EXPECT_EQ((List{"b1.dtd", "b1.xml"}), Files("idx/out"));
      EXPECT_EQ(0, events.Count(10247));
    }
    EXPECT_EQ(List{}, Files("in"));
    EXPECT_EQ(List{}, Files("idx/in"));
  }
}

TEST_F(CaptureBatch, MissingAndPassedThroughDocumentsCountAsFailed) {
  StartWith(1, [](CConfiguration& c, CKofaxXmlEngineDescriptor&) {
    c.GetSignatureMode()->SetPDFMode(60);  // MOVE: passed on unsigned
  });
  auto batch = Batch({"a.pdf", "b.txt"});
  std::remove(In("b.txt").c_str());
  // The real road: it moves a.pdf into out/ unsigned.
  EXPECT_EQ(0, Run(batch.get()));

  CCaptureXmlBatchDocument* moved = Document(batch.get(), 0);
  EXPECT_EQ(20, moved->GetSignatureResult());
  EXPECT_TRUE(moved->IsProcessed());
  CCaptureXmlBatchDocument* missing = Document(batch.get(), 1);
  EXPECT_EQ(4, missing->GetSignatureResult());
  EXPECT_EQ(21, missing->GetExtendedResult());
  EXPECT_FALSE(missing->IsProcessed());
  // Missing, not locked.
  EXPECT_EQ(0, events.Count(10191));
  const auto missingEvents = events.Of(10165);
  ASSERT_EQ(1u, missingEvents.size());
  EXPECT_EQ(MODULE_SIGNATURE, missingEvents[0].module);
  // The original the road moved into the output is the document: it goes
  // to the error folder, never away.
  EXPECT_EQ((List{"a.pdf"}), Files("err"));
  EXPECT_EQ(Original("a.pdf"), toltest::ReadFile(Err("a.pdf")));
  EXPECT_EQ(List{}, Files("out"));
}

// The road moved the original into the output unsigned (MOVE): a reject
// puts it into the error folder, a rollback back into the input folder.
TEST_F(CaptureBatch, AnOriginalMovedIntoTheOutputIsNeverLost) {
  StartWith(0, [](CConfiguration& c, CKofaxXmlEngineDescriptor&) { c.GetSignatureMode()->SetPDFMode(60); });
  auto rejected = Batch({"a.pdf"});
  EXPECT_EQ(1, Run(rejected.get()));
  EXPECT_EQ(Original("a.pdf"), toltest::ReadFile(Err("a.pdf")));
  EXPECT_EQ(List{}, Files("out"));

  core->Stop();
  core.reset();
  ClearFolders();
  StartWith(1, [](CConfiguration& c, CKofaxXmlEngineDescriptor&) { c.GetSignatureMode()->SetPDFMode(60); });
  auto rolled = Batch({"b.pdf", "c.pdf"});
  engine->beforeSign = [this](CTaskDescriptor* task) {
    if (NameOf(task) == "c.pdf") core->Stop();
  };
  EXPECT_EQ(2, Run(rolled.get()));
  EXPECT_EQ((List{"b.pdf", "c.pdf"}), Files("in"));
  EXPECT_EQ(Original("b.pdf"), toltest::ReadFile(In("b.pdf")));
  EXPECT_EQ(List{}, Files("out"));
}

TEST_F(CaptureBatch, FailedDocumentsTakeOnlyWhatTheyWrote) {
  StartWith(1, [](CConfiguration& c, CKofaxXmlEngineDescriptor&) { c.GetSignatureMode()->SetImageMode(40); });
  // An earlier batch's results of the same names, and an earlier failure.
  Put(Out("a.txt"), "earlier a");
  Put(Out("a.txt.p7s"), "earlier signature");
  Put(Out("c.txt.tsr"), "earlier time stamp");
  Put(Err("c.txt"), "earlier failure");
  engine->script = [](CTaskDescriptor* task, SignResultDescriptor* result) {
    const std::string name = NameOf(task);
    if (name == "a.txt") return Road(Outcome::Failed)(task, result);
    if (name == "b.txt") return Road(Outcome::Enveloped)(task, result);
    if (name == "d.tif.pdf") return Road(Outcome::Embedded)(task, result);
    // c.txt: a digest signature file written, then the road fails.
    toltest::WriteFile(S(task->getDocumentDescriptor()->getDestfile()) + ".sig", "partial");
    result->SetSigResult(22);
    return 5;
  };
  // d.tif would be converted onto d.tif.pdf, another document: refused.
  auto batch = Batch({"b.txt", "d.tif", "d.tif.pdf", "c.txt", "a.txt"});
  EXPECT_EQ(0, Run(batch.get()));

  EXPECT_EQ("earlier a", toltest::ReadFile(Out("a.txt")));
  EXPECT_EQ("earlier signature", toltest::ReadFile(Out("a.txt.p7s")));
  EXPECT_EQ("earlier time stamp", toltest::ReadFile(Out("c.txt.tsr")));
  EXPECT_EQ((List{"a.txt", "a.txt.p7s", "b.txt.p7m", "c.txt.tsr", "d.tif.pdf"}), Files("out"));
  EXPECT_EQ(Original("d.tif.pdf") + "%signed\n", toltest::ReadFile(Out("d.tif.pdf")));
  // The earlier failure is kept under another name.
  const List errors = Files("err");
  ASSERT_EQ(4u, errors.size()) << ::testing::PrintToString(errors);
  for (const char* name : {"a.txt", "c.txt", "d.tif"}) EXPECT_EQ(Original(name), toltest::ReadFile(Err(name)));
  EXPECT_EQ(1, static_cast<int>(std::count_if(errors.begin(), errors.end(), [&](const std::string& f) {
              return f.rfind("c.", 0) == 0 && f != "c.txt" && toltest::ReadFile(Err(f)) == "earlier failure";
            })));
  EXPECT_EQ(List{}, Files("in"));
}

TEST_F(CaptureBatch, RejectRemovesEverySignatureFileTheBatchWrote) {
  StartWith(0);
  Put(Out("x.txt.tsr"), "earlier time stamp");
  engine->script = [](CTaskDescriptor* task, SignResultDescriptor* result) {
    const std::string name = NameOf(task);
    if (name == "b.txt") return Road(Outcome::Enveloped)(task, result);
    if (name == "e.txt") return Road(Outcome::Timestamp)(task, result);
    toltest::WriteFile(S(task->getDocumentDescriptor()->getDestfile()) + ".sig", "partial");
    result->SetSigResult(22);
    return 5;
  };
  auto batch = Batch({"b.txt", "e.txt", "c.txt", "f.txt"});
  EXPECT_EQ(1, Run(batch.get()));
  EXPECT_EQ((List{"x.txt.tsr"}), Files("out"));
  EXPECT_EQ("earlier time stamp", toltest::ReadFile(Out("x.txt.tsr")));
  EXPECT_EQ((List{"b.txt", "c.txt", "e.txt", "f.txt"}), Files("err"));
  for (const char* name : {"b.txt", "c.txt", "e.txt", "f.txt"}) EXPECT_EQ(Original(name), toltest::ReadFile(Err(name)));
}

// A level of the output, error or backup tree swapped for a link to an
// outside folder (before the batch, or once the document is signed) is
// never written through: the step fails with the reason, and the document
// is signed in the output, in the error tree, or still in the input.
TEST_F(CaptureBatch, ALevelSwappedForALinkIsNeverWrittenThrough) {
  const struct {
    const char* tree;
    Outcome outcome;
    bool afterSigning;
    List in, out, err;
  } cases[] = {
      // Not moved beside its signature: failed; the signature stays in the
      // folder it was placed in, which the link took the place of.
      {"out", Outcome::Detached, true, {}, {".B_815-real/a.txt.p7s"}, {"B_815/a.txt"}},
      {"err", Outcome::Failed, false, {"B_815/a.txt"}, {}, {}},
      // No backup; signed all the same.
      {"bak", Outcome::Detached, false, {}, {"B_815/a.txt", "B_815/a.txt.p7s"}, {}},
  };
  StartWith(1);
  const std::string outside = home.path() + "/outside";
  const std::string replaced = English(EngineMessages::FOLDER_REPLACED);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    ClearFolders();
    events.Clear();
    std::filesystem::remove_all(outside);
    for (const char* name : {"a.txt", "a.txt.p7s"}) Put(outside + "/" + name, "outside");
    const std::string level = home.path() + "/" + c.tree + "/B_815";
    auto swap = [&] {
      rename(level.c_str(), (home.path() + "/" + c.tree + "/.B_815-real").c_str());
      ASSERT_EQ(0, symlink(outside.c_str(), level.c_str()));
    };
    auto batch = Batch({"a.txt"}, "B_815");
    engine->script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
      const int value = Road(c.outcome)(task, result);
      if (c.afterSigning) swap();
      return value;
    };
    if (!c.afterSigning) swap();
    Run(batch.get());

    EXPECT_EQ((List{"a.txt", "a.txt.p7s"}), enginetest::FilesBelow(outside));
    for (const char* name : {"a.txt", "a.txt.p7s"}) EXPECT_EQ("outside", toltest::ReadFile(outside + "/" + name));
    EXPECT_EQ(c.in, Files("in"));
    EXPECT_EQ(c.out, Files("out"));
    EXPECT_EQ(c.err, Files("err"));
    const auto all = events.All();
    EXPECT_LE(1, std::count_if(all.begin(), all.end(), [&](const hotfolder::Event& e) { return e.message == replaced; }));
  }
}

TEST_F(CaptureBatch, DocumentsOutsideTheInputFolderAreNeverTouched) {
  StartWith(1);
  engine->script = ByName(Outcome::Detached);
  auto batch = Batch({"a.txt"});
  Put(home.path() + "/elsewhere/x.txt", "outside");
  ASSERT_EQ(0, symlink((home.path() + "/elsewhere/x.txt").c_str(), In("link.txt").c_str()));
  CCaptureXmlIndexEntry entry;
  for (const std::string& path : {home.path() + "/elsewhere/x.txt", In("../elsewhere/x.txt"), In("link.txt")}) {
    entry.SetPath(W(path));
    batch->AddDocument(&entry);
  }
  EXPECT_EQ(0, Run(batch.get()));
  const std::string outside = S(CaptureMessages::Text(CaptureMessages::DOCUMENT_OUTSIDE));
  const auto all = events.All();
  EXPECT_EQ(3, static_cast<int>(std::count_if(all.begin(), all.end(),
                                              [&](const hotfolder::Event& e) { return e.message == outside; })));
  EXPECT_EQ("outside", toltest::ReadFile(home.path() + "/elsewhere/x.txt"));
  EXPECT_TRUE(toltest::PathExists(In("link.txt")));
  EXPECT_EQ((List{"a.txt", "a.txt.p7s"}), Files("out"));
  EXPECT_EQ(List{}, Files("err"));
  EXPECT_EQ((List{"a.txt", "b1.xml"}), Files("bak"));
}

namespace {

// Rewrites a file (as a capture product releasing it again would) at the
// first document moved under its own name from one folder to another: in
// the store, after the batch's decision.
class RewriteAtFirstMove : public Tollomar::FileSystem {
 public:
  RewriteAtFirstMove(std::string path, std::string text) : path_(std::move(path)), text_(std::move(text)) {}
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    if (!done_ && fromFolder != toFolder && from == to) {
      done_ = true;
      toltest::WriteFile(path_ + ".new", text_);
      ::rename((path_ + ".new").c_str(), path_.c_str());
    }
    return FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }

 private:
  std::string path_;
  std::string text_;
  bool done_ = false;
};

}  // namespace

// An index file changed while its batch is stored stays for the next pass;
// that pass signs what is new and knows the documents stored already.
TEST_F(CaptureBatch, IndexChangedWhileStoredStaysAndTheNextPassSignsOnlyWhatIsNew) {
  StartWith(0);
  int signings = 0;
  engine->script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
    ++signings;
    return Road(Outcome::Detached)(task, result);
  };
  auto first = Batch({"a.txt", "b.txt"});
  first->SetIndexRead(FileIdentity::Of(W(Idx("in", "b1.xml"))));
  RewriteAtFirstMove rewrite(Idx("in", "b1.xml"), IndexText("815", {"a.txt", "b.txt", "c.txt"}));
  {
    hotfolder::FileSystemScope scope(&rewrite);
    EXPECT_EQ(0, Run(first.get()));
  }
  EXPECT_EQ((List{"b1.xml"}), Files("idx/in"));
  EXPECT_EQ(List{}, Files("idx/out"));
  EXPECT_EQ((List{"a.txt", "a.txt.p7s", "b.txt", "b.txt.p7s"}), Files("out"));
  const std::string kept = English(CaptureMessages::INDEX_CHANGED_KEPT);
  const std::vector<hotfolder::Event> told = events.All();
  EXPECT_EQ(1, std::count_if(told.begin(), told.end(), [&](const hotfolder::Event& e) { return e.message == kept; }));

  // The next pass reads the index as it is now.
  Put(In("c.txt"), Original("c.txt"));
  CCaptureXmlBatch second;
  second.SetIdxFile("b1.xml");
  second.SetBatchSize(3);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    CCaptureXmlIndexEntry entry;
    entry.SetDocId(name);
    entry.SetPath(W(In(name)));
    second.AddDocument(&entry);
  }
  second.SetIndexRead(FileIdentity::Of(W(Idx("in", "b1.xml"))));
  signings = 0;
  events.Clear();
  EXPECT_EQ(0, Run(&second));
  EXPECT_EQ(1, signings);
  EXPECT_EQ((List{"a.txt", "a.txt.p7s", "b.txt", "b.txt.p7s", "c.txt", "c.txt.p7s"}), Files("out"));
  EXPECT_EQ(Original("a.txt"), toltest::ReadFile(Out("a.txt")));
  EXPECT_EQ((List{"b1.xml"}), Files("idx/out"));
  EXPECT_EQ(List{}, Files("in"));
  EXPECT_EQ(List{}, Files("err"));
}

namespace {

// At the first document moved under its own name from one folder to
// another: a newer version takes its name in the input folder and the
// output folder is moved away, so that the move is undone while the name
// is taken.
class NameTakenAtMove : public Tollomar::FileSystem {
 public:
  std::string newerPath, newer, out, away;
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    const int result = FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    if (result == 0 && !done_ && fromFolder != toFolder && from == to) {
      done_ = true;
      toltest::WriteFile(newerPath, newer);
      ::rename(out.c_str(), away.c_str());
    }
    return result;
  }

 private:
  bool done_ = false;
};

}  // namespace

// A document whose move into the output is undone while a newer version
// took its name: the newer one stays untouched, the older one goes to the
// error folder with the reason, and nothing of it waits hidden in the
// input folder.
TEST_F(CaptureBatch, DocumentWhoseNameWasTakenMeanwhileGoesToTheErrorFolder) {
  StartWith(0);
  engine->script = ByName(Outcome::Detached);
  auto batch = Batch({"a.txt"});
  NameTakenAtMove fs;
  fs.newerPath = In("a.txt");
  fs.newer = "newer a\n";
  fs.out = home.path() + "/out";
  fs.away = home.path() + "/out-away";
  {
    hotfolder::FileSystemScope scope(&fs);
    Run(batch.get());
  }
  ASSERT_EQ(0, rename(fs.away.c_str(), fs.out.c_str()));
  EXPECT_EQ((List{"a.txt"}), Files("in"));
  EXPECT_EQ("newer a\n", toltest::ReadFile(In("a.txt")));
  EXPECT_EQ((List{"a.txt"}), Files("err"));
  EXPECT_EQ(Original("a.txt"), toltest::ReadFile(Err("a.txt")));
  const std::string displaced = English(CaptureMessages::DISPLACED);
  const std::vector<hotfolder::Event> told = events.All();
  EXPECT_EQ(1, std::count_if(told.begin(), told.end(), [&](const hotfolder::Event& e) {
              return e.message == displaced && e.severity == EVENT_ERROR && e.file == In("a.txt");
            }));
}
