// Where a document, its signature file, its backup and its metafile end up
// after the signing call, and what a failed placement or removal leaves.
#include <algorithm>
#include <regex>

#include "HotFolderTestSupport.h"
#include "core/TollomarCore.h"
#include "util/FileIdentity.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"

using namespace hotfolder;
using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

class StoreReject : public HotFolderTest {
 public:
  void StartWith(bool backups) {
    ASSERT_TRUE(Start([=](CConfiguration&, CFilestoreProperties& p) {
      p.SetBackupDocuments(backups);
      p.SetUseMetafile(true);
      p.SetMetaFileFormat(0);
    }));
  }
  // sub/a.pdf with its metafile, and a depositor's own file named like
  // the side file of a remote preparation, which stays whatever becomes
  // of the document (InWithPam).
  void PutDocument() {
    toltest::RunCommand("rm -rf " + toltest::ShellQuote(home.path()) + "/in/* " +
                        toltest::ShellQuote(home.path()) + "/out/* " + toltest::ShellQuote(home.path()) +
                        "/err/* " + toltest::ShellQuote(home.path()) + "/bak/*");
    Put(In("sub/a.pdf"), "%PDF-1.4 document\n");
    Put(In("sub/a.pdf.task"), "Approved|Berlin\n");
    Put(In("sub/a.pdf.pam"), "prepared");
  }
  std::string home_(const std::string& name) const { return home.path() + "/" + name; }
  // What stays in in/ besides the depositor's sub/a.pdf.pam.
  static List InWithPam(List in) {
    in.push_back("sub/a.pdf.pam");
    std::sort(in.begin(), in.end());
    return in;
  }
};

}  // namespace

TEST_F(StoreReject, OutcomeLayout) {
  struct Case {
    const char* name;
    Outcome outcome;
    int value;
    int signingResult;
    List in, out, err;
  };
  const Case cases[] = {
      {"embedded", Outcome::Embedded, 1, 12, {}, {"a.pdf.task", "sub/a.pdf"}, {}},
      {"detached", Outcome::Detached, 1, 13, {}, {"a.pdf.task", "sub/a.pdf", "sub/a.pdf.p7s"}, {}},
      {"time stamp", Outcome::Timestamp, 1, 12, {}, {"a.pdf.task", "sub/a.pdf", "sub/a.pdf.tsr"}, {}},
      {"enveloping", Outcome::Enveloped, 1, 12, {}, {"a.pdf.task", "sub/a.pdf.p7m"}, {}},
      {"failed", Outcome::Failed, 22, 22, {}, {}, {"a.pdf.task", "sub/a.pdf"}},
      {"failed with partial output", Outcome::FailedWithOutput, 22, 22, {}, {}, {"a.pdf.task", "sub/a.pdf"}},
      {"not signed by configuration", Outcome::NotSigned, 1, 20, {"sub/a.pdf", "sub/a.pdf.task"}, {}, {}},
  };
  StartWith(/*backups=*/true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutDocument();
    std::string reason;
    const ScriptedFilestore::Script road = Road(c.outcome);
    engine->script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
      reason = S(task->getReason());
      // The running markers stand while the document is on the road.
      EXPECT_TRUE(toltest::PathExists(In(".running.in")));
      EXPECT_TRUE(toltest::PathExists(Out(".running.out")));
      return road(task, result);
    };
    int signingResult = 0;
    EXPECT_EQ(c.value, engine->Handle(In("sub/a.pdf"), &signingResult));
    EXPECT_EQ(c.signingResult, signingResult);
    EXPECT_EQ("Approved", reason);
    EXPECT_EQ(InWithPam(c.in), Files("in"));
    EXPECT_EQ(c.out, Files("out"));
    EXPECT_EQ(c.err, Files("err"));
    EXPECT_EQ(List{"sub/a.pdf"}, Files("bak"));
  }
}

// Placement and removal failures: the source goes only once its result is
// in place, and a failed attempt takes away only what it made.
TEST_F(StoreReject, FaultsKeepEveryDocumentOnce) {
  struct Case {
    const char* name;
    Outcome outcome;
    List noWrite, noRemove;  // folders of the home
    int value;
    List in, out, err;
    std::vector<int> ids;  // expected among the events
  };
  const Case cases[] = {
      {"document cannot join its detached signature: error tree",
       Outcome::Detached,
       {"out/sub/a.pdf"},
       {},
       22,
       {},
       {},
       {"a.pdf.task", "sub/a.pdf"},
       {10137}},
      {"neither output nor error tree: source stays, orphan signature removed",
       Outcome::Detached,
       {"out/sub/a.pdf", "err/"},
       {},
       22,
       {"sub/a.pdf", "sub/a.pdf.task"},
       {},
       {},
       {10137, 10134}},
      {"signed, source cannot be removed",
       Outcome::Embedded,
       {},
       {"in/sub/a.pdf"},
       1,
       {"sub/a.pdf"},
       {"a.pdf.task", "sub/a.pdf"},
       {},
       {SOURCE_NOT_REMOVED}},
      {"detached, source cannot be moved or removed: copied",
       Outcome::Detached,
       {},
       {"in/sub/a.pdf"},
       1,
       {"sub/a.pdf"},
       {"a.pdf.task", "sub/a.pdf", "sub/a.pdf.p7s"},
       {},
       {SOURCE_NOT_REMOVED}},
      {"failed, error tree not writable: source and metafile stay",
       Outcome::FailedWithOutput,
       {"err/"},
       {},
       22,
       {"sub/a.pdf", "sub/a.pdf.task"},
       {},
       {},
       {10134}},
  };
  StartWith(/*backups=*/false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutDocument();
    events.Clear();
    DenyingFileSystem fs;
    for (const std::string& f : c.noWrite) fs.noWrite.push_back(home_(f));
    for (const std::string& f : c.noRemove) fs.noRemove.push_back(home_(f));
    engine->script = Road(c.outcome);
    int value = 0;
    {
      FileSystemScope scope(&fs);
      value = engine->Handle(In("sub/a.pdf"));
    }
    EXPECT_EQ(c.value, value);
    EXPECT_EQ(InWithPam(c.in), Files("in"));
    EXPECT_EQ(c.out, Files("out"));
    EXPECT_EQ(c.err, Files("err"));
    for (int id : c.ids) EXPECT_EQ(1, events.Count(id)) << id;
    for (const Event& e : events.All()) {
      if (e.id == SOURCE_NOT_REMOVED || e.id == 10134 || e.id == 10137) {
        EXPECT_EQ(3, e.severity) << e.message;
      }
    }
    // A source kept after its result was placed is not taken again while
    // it stays as it is.
    const bool kept = std::find(c.ids.begin(), c.ids.end(), SOURCE_NOT_REMOVED) != c.ids.end();
    const wxString source = W(In("sub/a.pdf"));
    EXPECT_EQ(kept, engine->IsKeptOut(source, FileIdentity::Of(source)));
    if (kept) {
      EXPECT_TRUE(FilestoreEngine::IsSkipFile(W(In("sub")), "a.pdf", engine));
      toltest::WriteFile(In("sub/a.pdf"), "a new document of that name\n");
      EXPECT_FALSE(engine->IsKeptOut(source, FileIdentity::Of(source)));
    }
  }
}

TEST_F(StoreReject, FailedAttemptRemovesOnlyWhatItWrote) {
  StartWith(/*backups=*/false);
  // A good result of an earlier document of the same name stays.
  PutDocument();
  Put(Out("sub/a.pdf"), "earlier signed document");
  Put(Out("sub/a.pdf.p7s"), "earlier signature");
  engine->script = Road(Outcome::Failed);
  EXPECT_EQ(22, engine->Handle(In("sub/a.pdf")));
  EXPECT_EQ("earlier signed document", toltest::ReadFile(Out("sub/a.pdf")));
  EXPECT_EQ("earlier signature", toltest::ReadFile(Out("sub/a.pdf.p7s")));
  EXPECT_EQ((List{"a.pdf.task", "sub/a.pdf"}), Files("err"));

  // What the attempt wrote itself goes, the signature file included.
  PutDocument();
  engine->script = Road(Outcome::FailedWithOutput);
  EXPECT_EQ(22, engine->Handle(In("sub/a.pdf")));
  EXPECT_EQ(List{}, Files("out"));
}

// The error tree holds the only copy of a failed document: a later failure
// of the same name renames the earlier one aside instead of replacing it.
TEST_F(StoreReject, EarlierFailureOfTheSameNameIsKept) {
  StartWith(/*backups=*/false);
  PutDocument();
  Put(In("sub/a.pdf"), "first");
  engine->script = Road(Outcome::Failed);
  EXPECT_EQ(22, engine->Handle(In("sub/a.pdf")));

  Put(In("sub/a.pdf"), "second");
  Put(In("sub/a.pdf.task"), "Approved|Berlin\n");
  EXPECT_EQ(22, engine->Handle(In("sub/a.pdf")));
  EXPECT_EQ("second", toltest::ReadFile(Err("sub/a.pdf")));
  const List err = Files("err");
  ASSERT_EQ(4u, err.size());
  std::string earlier;
  for (const std::string& f : err)
    if (f.rfind("sub/a.", 0) == 0 && f != "sub/a.pdf") earlier = f;
  EXPECT_TRUE(std::regex_match(earlier, std::regex(R"(sub/a\.\d{8}-\d{6}\.pdf)"))) << earlier;
  EXPECT_EQ("first", toltest::ReadFile(Err(earlier)));
  EXPECT_EQ(2, std::count_if(err.begin(), err.end(),
                             [](const std::string& f) { return f.find(".task") != std::string::npos; }));

  // When the earlier one cannot be renamed aside, the new one stays where it is.
  Put(In("sub/a.pdf"), "third");
  DenyingFileSystem fs;
  fs.noRemove.push_back(Err("sub/a.pdf"));
  {
    FileSystemScope scope(&fs);
    EXPECT_EQ(22, engine->Handle(In("sub/a.pdf")));
  }
  EXPECT_EQ("second", toltest::ReadFile(Err("sub/a.pdf")));
  EXPECT_EQ("third", toltest::ReadFile(In("sub/a.pdf")));
}

// A converted image that fails goes to the error tree as itself, with the
// PDF made of it beside it (with backups off it would be nowhere else),
// and leaves the input tree only once it is there.
TEST_F(StoreReject, ConvertedImageReachesTheErrorTreeWithItsPdf) {
  StartWith(/*backups=*/false);
  // Where the road makes it: the engine's work folder.
  const std::string pdf = PathBytes(engine->GetWorkDirectory(false)) + "/scan.tif.pdf.0123.processing";
  for (const bool errorWritable : {false, true}) {
    SCOPED_TRACE(errorWritable ? "error tree writable" : "error tree not writable");
    toltest::RunCommand("rm -rf " + toltest::ShellQuote(home.path()) + "/in/* " +
                        toltest::ShellQuote(home.path()) + "/err/*");
    Put(In("sub/scan.tif"), "II*\0image");
    // The road converts the image into a work file, then fails.
    engine->script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
      TaskDocumentDescriptor* record = task->getDocumentDescriptor();
      const wxString image = record->getSourcefile();
      toltest::WriteFile(pdf, "%PDF-1.4 converted\n");
      task->setConvertedDocument(true);
      record->setOriginfile(image);
      task->processFile(image + ".pdf");
      record->setConvertedFile(W(pdf));
      result->SetSigResult(22);
      return 5;
    };
    DenyingFileSystem fs;
    if (!errorWritable) fs.noWrite.push_back(home_("err/"));
    {
      FileSystemScope scope(&fs);
      EXPECT_EQ(22, engine->Handle(In("sub/scan.tif")));
    }
    if (errorWritable) {
      EXPECT_EQ(List{}, Files("in"));
      EXPECT_EQ((List{"sub/scan.tif", "sub/scan.tif.pdf"}), Files("err"));
      EXPECT_EQ("II*", toltest::ReadFile(Err("sub/scan.tif")).substr(0, 3));
      EXPECT_EQ("%PDF-1.4 converted\n", toltest::ReadFile(Err("sub/scan.tif.pdf")));
    } else {
      EXPECT_EQ(List{"sub/scan.tif"}, Files("in"));
      EXPECT_EQ(List{}, Files("err"));
    }
  }
}

TEST_F(StoreReject, InterruptedDocumentStaysForTheNextStart) {
  StartWith(/*backups=*/false);
  PutDocument();
  // The session limit ends the session from inside the road.
  engine->script = [this](CTaskDescriptor* task, SignResultDescriptor* result) {
    toltest::WriteFile(S(task->getDocumentDescriptor()->getDestfile()), "partial");
    core->Abort();
    result->SetSigResult(22);
    return 5;
  };
  EXPECT_EQ(5, engine->Handle(In("sub/a.pdf")));
  EXPECT_EQ(InWithPam({"sub/a.pdf", "sub/a.pdf.task"}), Files("in"));
  EXPECT_EQ(List{}, Files("out"));
  EXPECT_EQ(List{}, Files("err"));
  EXPECT_EQ(1, events.Count(INTERRUPTED));
  EXPECT_FALSE(toltest::PathExists(In(".running.in")));
  // A stopped engine takes nothing.
  int signingResult = 0;
  EXPECT_EQ(5, engine->Handle(In("sub/a.pdf"), &signingResult));
  EXPECT_EQ(22, signingResult);
}

TEST_F(StoreReject, BackupFailureDoesNotStopSigning) {
  StartWith(/*backups=*/true);
  PutDocument();
  // bak/sub cannot be made: a file stands in its place.
  toltest::WriteFile(Bak("sub"), "in the way");
  engine->script = Road(Outcome::Embedded);
  EXPECT_EQ(1, engine->Handle(In("sub/a.pdf")));
  EXPECT_EQ(1, events.Count(10087));
  EXPECT_EQ(0, events.Count(10164));
  EXPECT_EQ((List{"a.pdf.task", "sub/a.pdf"}), Files("out"));
}
