// The index processor thread: index files split into spool files, the
// rest of the index kept, backups, invalid records, names, limits, and
// what a failed or interrupted split leaves.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>

#include "KofaxTestSupport.h"
#include "support/FailingFolderSyncs.h"
#include "core/CMsg.h"
#include "engines/Kofax/KofaxMessages.h"
#include "engines/Kofax/TextIndexFormat.h"
#include "util/FileSystem.h"
#include "util/Limits.h"
#include "util/UniqueFd.h"

namespace kofaxtest::kofaxprocessortest {

using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

void Age(const std::string& path) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(30));
}

// A spool name: class, 14 digits of time, "_", counter, ".txt".
std::string Counter(const std::string& spool, const std::string& batchClass) {
  const std::regex pattern(batchClass + "[0-9]{14}_([0-9]+)\\.txt");
  std::smatch match;
  return std::regex_match(spool, match, pattern) ? match[1].str() : "no spool name: " + spool;
}

// Every file of the folder whose name ends in ".txt", with content.
List Texts(const KofaxTest& test, const std::string& folder) {
  List out;
  for (const std::string& name : test.Files(folder))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) out.push_back(name);
  return out;
}

class KofaxProcessor : public KofaxTest {
 public:
  void SetUp() override {
    ASSERT_TRUE(Start([this](CConfiguration&, CKofaxEngineDescriptor& d) { Shape(d); }));
    processor.reset(new CKofaxIndexProcessorThread(engine, descriptor()));
  }
  virtual void Shape(CKofaxEngineDescriptor&) {}

  // Drops an index file (aged: complete at once) and processes it.
  void Drop(const std::string& name, const std::string& text) {
    hotfolder::Put(Idx("in", name), text);
    Age(Idx("in", name));
    processor->ProcessIndex(W(name));
  }
  std::string Folder() const { return home.path() + "/in"; }

  std::unique_ptr<CKofaxIndexProcessorThread> processor;
};

}  // namespace

TEST_F(KofaxProcessor, ACompleteBatchBecomesOneSpoolFileAndTheIndexGoes) {
  const std::string index = Fixture("complete-3.txt", Folder());
  Drop("release.txt", index);
  const List spool = Files("idx/spool");
  ASSERT_EQ(1u, spool.size());
  EXPECT_EQ("0", Counter(spool[0], "Rechnungen"));
  // The fixture is in the record layout: the spool file holds its bytes.
  EXPECT_EQ(index, toltest::ReadFile(Idx("spool", spool[0])));
  EXPECT_EQ(List{}, Files("idx/in"));
  EXPECT_EQ(index, toltest::ReadFile(Idx("bak", "release.txt")));
  const auto extracted = events.Of(10180);
  ASSERT_EQ(1u, extracted.size());
  EXPECT_EQ("The kofax batch B1 (batch class: Rechnungen) with 3 documents was seperated.", extracted[0].message);
  EXPECT_EQ("release.txt", extracted[0].file);
  EXPECT_EQ(MODULE_KOFAX, extracted[0].module);
  EXPECT_EQ(EVENT_SUCCESS, extracted[0].severity);
}

// An index file a writer still holds open is not split (the service opens
// nothing for writing to tell); once let go it is.
TEST_F(KofaxProcessor, AnIndexAWriterHoldsWaits) {
  const std::string index = Fixture("complete-3.txt", Folder());
  hotfolder::Put(Idx("in", "release.txt"), index);
  Age(Idx("in", "release.txt"));
  {
    const Tollomar::UniqueFd writer(open(Idx("in", "release.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(writer.ok());
    processor->ProcessIndex("release.txt");
    EXPECT_EQ(List{}, Texts(*this, "idx/spool"));
    EXPECT_EQ(index, toltest::ReadFile(Idx("in", "release.txt")));
  }
  processor->ProcessIndex("release.txt");
  EXPECT_EQ(1u, Texts(*this, "idx/spool").size());
  EXPECT_EQ(List{}, Files("idx/in"));
}

// A FIFO where the backup is appended holds nothing up: the split is given
// up at once and the index waits as it was (the open for appending used to
// wait for a reader for good).
TEST_F(KofaxProcessor, AFifoWhereTheBackupGoesIsNeverWaitedFor) {
  const toltest::FifoWithDeadline fifo(Idx("bak", "release.txt"));
  ASSERT_TRUE(fifo.made());
  const std::string index = Fixture("complete-3.txt", Folder());
  const auto start = std::chrono::steady_clock::now();
  Drop("release.txt", index);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(index, toltest::ReadFile(Idx("in", "release.txt")));
  EXPECT_EQ(List{}, Texts(*this, "idx/spool"));
}

TEST_F(KofaxProcessor, TheIndexKeepsOnlyItsIncompleteBatches) {
  Drop("release.txt", Fixture("interleaved.txt", Folder()));
  const List spool = Files("idx/spool");
  ASSERT_EQ(1u, spool.size());
  // b1 and B1 are one batch, named by its first record.
  const std::string b1 = Record("Rechnungen", "0001", "b1", 3, Folder() + "/B1/0001.pdf") +
                         Record("Rechnungen", "0002", "b1", 3, Folder() + "/B1/0002.pdf") +
                         Record("Rechnungen", "0003", "b1", 3, Folder() + "/B1/0003.pdf");
  EXPECT_EQ(b1, toltest::ReadFile(Idx("spool", spool[0])));
  EXPECT_EQ(Record("Eingang", "0101", "B2", 3, Folder() + "/B2/0101.pdf", "op2", "Letter") +
                Record("Eingang", "0102", "B2", 3, Folder() + "/B2/0102.pdf", "op2", "Letter"),
            toltest::ReadFile(Idx("in", "release.txt")));
  EXPECT_EQ(b1, toltest::ReadFile(Idx("bak", "release.txt")));
  EXPECT_EQ(List{"release.txt"}, Files("idx/in"));
  EXPECT_EQ(1, events.Count(10180));

  // B2's third record completes it; the backup gathers both batches once.
  const std::string rest = toltest::ReadFile(Idx("in", "release.txt"));
  Drop("release.txt", rest + Record("Eingang", "0103", "B2", 3, Folder() + "/B2/0103.pdf", "op2", "Letter"));
  EXPECT_EQ(2u, Texts(*this, "idx/spool").size());
  EXPECT_EQ(List{}, Files("idx/in"));
  EXPECT_EQ(b1 + rest + Record("Eingang", "0103", "B2", 3, Folder() + "/B2/0103.pdf", "op2", "Letter"),
            toltest::ReadFile(Idx("bak", "release.txt")));
}

// Without a complete batch a file waits as it is; told once (WARNING) when
// it can never give one; its invalid records go to the ".invalid" file.
TEST_F(KofaxProcessor, FilesWithoutACompleteBatchWaitOrAreTold) {
  const std::string invalid = Fixture("sixteen-fields.txt").substr(Fixture("sixteen-fields.txt").find('\n') + 1);
  const struct {
    const char* name;
    std::string text;
    bool told;
  } cases[] = {{"empty.txt", "", true},
               {"incomplete.txt", Record("C", "1", "B1", 3, "/x/1.pdf") + Record("C", "2", "B1", 3, "/x/2.pdf"), false},
               {"too-many.txt", Record("C", "1", "B1", 1, "/x/1.pdf") + Record("C", "2", "B1", 1, "/x/2.pdf"), true},
               {"no-size.txt", Record("C", "1", "B1", 0, "/x/1.pdf"), true}};
  for (const auto& c : cases) Drop(c.name, c.text);
  for (const auto& c : cases) processor->ProcessIndex(W(c.name));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, toltest::ReadFile(Idx("in", c.name)));
    int told = 0;
    for (const auto& event : events.All()) told += event.file == Idx("in", c.name) ? 1 : 0;
    EXPECT_EQ(c.told ? 1 : 0, told);
  }
  for (const auto& event : events.All()) EXPECT_EQ(EVENT_WARNING, event.severity) << event.message;
  EXPECT_EQ(List{}, Files("idx/spool"));
  EXPECT_EQ(List{}, Files("idx/bak"));
  EXPECT_EQ(List{}, Files("idx/err"));

  // Only invalid records: kept as they stood in the ".invalid" file, with
  // "Ungültige Indexfile!"; nothing is left to wait for.
  events.Clear();
  Drop("nothing-valid.txt", invalid);
  EXPECT_EQ(List{"nothing-valid.txt.invalid"}, Files("idx/err"));
  EXPECT_EQ(invalid, toltest::ReadFile(Idx("err", "nothing-valid.txt.invalid")));
  EXPECT_FALSE(toltest::PathExists(Idx("in", "nothing-valid.txt")));
  EXPECT_EQ(1, events.Count(10413));
  EXPECT_EQ(List{}, Files("idx/spool"));
}

// The fixtures: every line end, encoding and record form gives its batch.
TEST_F(KofaxProcessor, FixturesGiveTheirBatches) {
  const struct {
    const char* fixture;
    std::string spooled;  // the spool file's content
    int invalid;          // records kept as invalid
  } cases[] = {
      {"two-on-one-line.txt",
       Record("Rechnungen", "0001", "B3", 2, Folder() + "/B3/0001.pdf") +
           Record("Rechnungen", "0002", "B3", 2, Folder() + "/B3/0002.pdf"),
       0},
      {"empty-operator.txt",
       Record("Rechnungen", "0001", "B4", 2, Folder() + "/B4/0001.pdf", "") +
           Record("Rechnungen", "0002", "B4", 2, Folder() + "/B4/0002.pdf", ""),
       0},
      {"crlf.txt",
       Record("Rechnungen", "0001", "B5", 2, Folder() + "/B5/0001.pdf") +
           Record("Rechnungen", "0002", "B5", 2, Folder() + "/B5/0002.pdf"),
       0},
      {"cr.txt",
       Record("Rechnungen", "0001", "B6", 2, Folder() + "/B6/0001.pdf") +
           Record("Rechnungen", "0002", "B6", 2, Folder() + "/B6/0002.pdf"),
       0},
      {"latin1.txt", Record("Rechnungen", "0001", "B7", 1, Folder() + "/B7/0001.pdf", "M\xC3\xBCller"), 0},
      {"utf8-bom.txt", Record("Rechnungen", "0001", "B8", 1, Folder() + "/B8/0001.pdf", "M\xC3\xBCller"), 0},
      {"sixteen-fields.txt", Record("Rechnungen", "0001", "B9", 1, Folder() + "/B9/0001.pdf"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    toltest::RunCommand("rm -rf " + toltest::ShellQuote(home.path() + "/idx") + "/*/*");
    events.Clear();
    Drop("release.txt", Fixture(c.fixture, Folder()));
    const List spool = Files("idx/spool");
    ASSERT_EQ(1u, spool.size());
    EXPECT_EQ(c.spooled, toltest::ReadFile(Idx("spool", spool[0])));
    EXPECT_EQ(List{}, Files("idx/in"));
    EXPECT_EQ(c.invalid, events.Count(10413));
    EXPECT_EQ(c.invalid > 0 ? List{"release.txt.invalid"} : List{}, Files("idx/err"));
  }
  // The record that does not parse is kept as it stood.
  const std::string fixture = Fixture("sixteen-fields.txt", Folder());
  EXPECT_EQ(fixture.substr(fixture.find('\n') + 1), toltest::ReadFile(Idx("err", "release.txt.invalid")));
  const auto invalid = events.Of(10413);
  ASSERT_EQ(1u, invalid.size());
  EXPECT_EQ(EVENT_ERROR, invalid[0].severity);
  EXPECT_EQ(MODULE_KOFAX, invalid[0].module);
  EXPECT_EQ("release.txt", invalid[0].file);
}

TEST_F(KofaxProcessor, SpoolNamesCountUpAndKeepTheClassInsideTheFolder) {
  hotfolder::Put(Idx("spool", "Invoices20000101000000_0.txt"), "older");
  const std::string two = Record("Invoices", "1", "B1", 1, "/x/1.pdf") + Record("Invoices", "2", "B2", 1, "/x/2.pdf");
  Drop("a.txt", two);
  List counters;
  for (const std::string& name : Texts(*this, "idx/spool")) counters.push_back(Counter(name, "Invoices"));
  std::sort(counters.begin(), counters.end());
  // With the first name of this second taken (or not), two in a row.
  ASSERT_EQ(3u, counters.size());
  EXPECT_TRUE(counters[1] == "0" || counters[1] == "1") << counters[1];

  // A name taken in the index output or error folder is not used either.
  toltest::RunCommand("rm -f " + toltest::ShellQuote(home.path()) + "/idx/spool/*");
  Drop("b.txt", Record("Invoices", "3", "B3", 1, "/x/3.pdf"));
  const List first = Files("idx/spool");
  ASSERT_EQ(1u, first.size());
  std::filesystem::rename(Idx("spool", first[0]), Idx("out", first[0]));
  Drop("c.txt", Record("Invoices", "4", "B4", 1, "/x/4.pdf"));
  const List second = Files("idx/spool");
  ASSERT_EQ(1u, second.size());
  EXPECT_NE(first[0], second[0]);

  // "A/B" stays in the spool folder.
  toltest::RunCommand("rm -f " + toltest::ShellQuote(home.path()) + "/idx/spool/*");
  Drop("d.txt", Fixture("class-slash.txt", Folder()));
  const List slash = Files("idx/spool");
  ASSERT_EQ(1u, slash.size());
  EXPECT_EQ("0", Counter(slash[0], "A_B"));
  EXPECT_EQ("A_B", S(CKofaxIndexProcessorThread::SpoolNameClass(W("A_B"))));
  EXPECT_EQ("__-x_M_ller", S(CKofaxIndexProcessorThread::SpoolNameClass(W("/.-x M\xC3\xBCller"))));
  EXPECT_EQ(64u, CKofaxIndexProcessorThread::SpoolNameClass(W(std::string(300, 'a'))).length());
}

TEST_F(KofaxProcessor, AFreshIndexWaitsOnePassAndOversizedOnesAreRefused) {
  const std::string index = Fixture("complete-3.txt", Folder());
  hotfolder::Put(Idx("in", "fresh.txt"), index);
  processor->ProcessIndex("fresh.txt");
  EXPECT_EQ(List{"fresh.txt"}, Files("idx/in"));
  processor->ProcessIndex("fresh.txt");
  EXPECT_EQ(List{}, Files("idx/in"));
  EXPECT_EQ(1u, Files("idx/spool").size());

  Drop("long.txt", index + std::string(Tollomar::Limits::kMaxTextIndexLineChars + 1, 'x') + "\n");
  EXPECT_EQ(List{"long.txt"}, Files("idx/err"));
  EXPECT_EQ(1, events.Count(10413));
  EXPECT_EQ(1u, Files("idx/spool").size());
}

TEST_F(KofaxProcessor, AFailedWriteChangesNothingAndTheNextPassSplits) {
  const std::string index = Fixture("interleaved.txt", Folder());
  hotfolder::DenyingFileSystem fs;
  fs.noWrite.push_back(home.path() + "/idx/spool/");
  {
    hotfolder::FileSystemScope scope(&fs);
    Drop("release.txt", index);
  }
  EXPECT_EQ(List{"release.txt"}, Files("idx/in"));
  EXPECT_EQ(index, toltest::ReadFile(Idx("in", "release.txt")));
  EXPECT_EQ(List{}, Files("idx/spool"));
  EXPECT_EQ(List{}, Files("idx/bak"));
  EXPECT_EQ(0, events.Count(10180));
  const auto failed = events.All();
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(S(KofaxMessages::Text(KofaxMessages::SPLIT_ABANDONED)), failed[0].message);
  EXPECT_EQ(EVENT_ERROR, failed[0].severity);

  processor->ProcessIndex("release.txt");
  EXPECT_EQ(1u, Files("idx/spool").size());
  EXPECT_EQ(1, events.Count(10180));
}

TEST_F(KofaxProcessor, ASplitCutShortIsCompletedBeforeAnythingElse) {
  // The spool file cannot be renamed into place once the record is written.
  class RenameFails : public Tollomar::FileSystem {
   public:
    int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
      const std::string target(to.str());
      if (target.size() > 4 && target.compare(target.size() - 4, 4, ".txt") == 0 &&
          std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(toFolder)).string().find("/idx/spool") !=
              std::string::npos) {
        errno = EIO;
        return -1;
      }
      return FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    }
  } fs;
  {
    hotfolder::FileSystemScope scope(&fs);
    Drop("release.txt", Fixture("complete-3.txt", Folder()));
    EXPECT_EQ(List{"release.txt"}, Files("idx/in"));
    EXPECT_EQ(0, events.Count(10180));
    EXPECT_TRUE(toltest::PathExists(Idx("spool", KofaxIndexSplit::kRecordName)));
    // While it is pending no other index file is split.
    EXPECT_FALSE(processor->FinishPendingSplit());
    Drop("other.txt", Record("C", "1", "B9", 1, "/x/1.pdf"));
    EXPECT_EQ((List{"other.txt", "release.txt"}), Files("idx/in"));
  }
  ASSERT_TRUE(processor->FinishPendingSplit());
  EXPECT_EQ(List{"other.txt"}, Files("idx/in"));
  EXPECT_EQ(1u, Texts(*this, "idx/spool").size());
  EXPECT_FALSE(toltest::PathExists(Idx("spool", KofaxIndexSplit::kRecordName)));
  EXPECT_EQ(1, events.Count(10180));
  // The backup holds the batch once.
  EXPECT_EQ(Fixture("complete-3.txt", Folder()), toltest::ReadFile(Idx("bak", "release.txt")));
}

// A forked copy of the test process dies at the k-th rename or removal of
// a split (where what others see changes; every write too is a point of
// KofaxSplit.AKillAtAnyStepLeavesAllOrNothing); the restart (a new
// processor) completes or sweeps what it left and splits again, and the
// signer signs every spool file: each document once, each batch's records
// once in the backup, one spool file per batch, no temporaries.
TEST_F(KofaxProcessor, AKillAtAnyRenameOfASplitSignsEverythingOnce) {
  engine->script = hotfolder::Road(hotfolder::Outcome::Detached);
  // No test here needs the disk synced.
  CountingFileSystem quick;
  quick.syncs = false;
  hotfolder::FileSystemScope scope(&quick);
  bool sawNothing = false;
  bool sawAll = false;
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    // Emptied, not made anew: the engine holds the index folder it
    // claimed by its descriptor.
    for (const char* folder : {"in", "out", "err", "bak", "idx/in", "idx/spool", "idx/out", "idx/err", "idx/bak"})
      for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/" + folder))
        std::filesystem::remove_all(entry.path());
    const std::string b2 = Documents("B2", {"3.txt"}, 2);
    hotfolder::Put(Idx("in", "release.txt"),
                   Documents("B1", {"1.txt", "2.txt"}) + b2 + "\"not\",\"a record\"\n");
    Age(Idx("in", "release.txt"));

    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      CountingFileSystem fs;
      fs.syncs = false;
      fs.at = DieAt(k, {CountingFileSystem::RENAME, CountingFileSystem::UNLINK}, [] { _exit(9); });
      Tollomar::SetFileSystem(&fs);
      CKofaxIndexProcessorThread child(engine, descriptor());
      child.ProcessIndex("release.txt");
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    const bool finished = WEXITSTATUS(status) == 0;

    // The restart, then passes of both workers.
    (toltest::PathExists(Idx("in", "release.txt")) && Files("idx/bak").empty() ? sawNothing : sawAll) = true;
    RestartedProcessor restarted(engine, descriptor());
    if (toltest::PathExists(Idx("in", "release.txt"))) restarted.ProcessIndex("release.txt");
    PassSigner signer(engine, descriptor());
    signer.RunPass();

    EXPECT_EQ((List{"B1/1.txt", "B1/1.txt.p7s", "B1/2.txt", "B1/2.txt.p7s"}), Files("out"));
    EXPECT_EQ(List{"B2/3.txt"}, Files("in"));
    EXPECT_EQ(1u, Files("idx/out").size());
    EXPECT_EQ(List{}, Files("idx/spool"));
    EXPECT_EQ(b2, toltest::ReadFile(Idx("in", "release.txt")));
    EXPECT_EQ(List{"release.txt"}, Files("idx/bak"));
    const std::string backup = toltest::ReadFile(Idx("bak", "release.txt"));
    EXPECT_EQ(2, std::count(backup.begin(), backup.end(), '\n'));
    EXPECT_EQ("\"not\",\"a record\"\n", toltest::ReadFile(Idx("err", "release.txt.invalid")));
    if (finished) break;
  }
  EXPECT_TRUE(sawNothing);
  EXPECT_TRUE(sawAll);
}

// On a failing disk (a third of the folder syncs fail) an index file of one
// complete batch of 20 documents: a record whose sync failed may be on
// disk, so the split is never undone, and the index file goes only once
// the batch's spool file is on disk. Passes of the processor and the
// signer, each first completing what an earlier one left, end with every
// document once in the output folder beside its signature or in the error
// folder (a document whose signature could not be synced fails) and the
// spool file in the index output or error folder; the batch is told split
// once, never without its spool file.
TEST_F(KofaxProcessor, AThirdOfTheFolderSyncsFailingLosesNoBatch) {
  engine->script = hotfolder::Road(hotfolder::Outcome::Detached);
  std::vector<std::string> names;
  for (int i = 1; i <= 20; ++i) names.push_back(std::to_string(i) + ".txt");
  hotfolder::Put(Idx("in", "B001.txt"), Documents("B001", names));
  Age(Idx("in", "B001.txt"));
  const auto settled = [&] {
    return Files("in").empty() && Files("idx/in").empty() && Files("idx/spool").empty();
  };
  int failed = 0;
  {
    // Scattered, not every third: a fixed cycle could meet the same step of
    // every retry.
    toltest::FailingFolderSyncs syncs(
        [](int n, const FileIdentity&) { return (static_cast<unsigned>(n) * 2654435761u >> 13) % 3 == 0; });
    PassSigner signer(engine, descriptor());
    for (int pass = 0; pass < 60 && !settled(); ++pass) {
      if (processor->FinishPendingSplit() && toltest::PathExists(Idx("in", "B001.txt")))
        processor->ProcessIndex("B001.txt");
      signer.RunPass();
      // The index file is gone only with its batch on disk.
      if (!toltest::PathExists(Idx("in", "B001.txt")) &&
          !toltest::PathExists(Idx("spool", KofaxIndexSplit::kRecordName))) {
        ASSERT_EQ(1u, Texts(*this, "idx/spool").size() + Texts(*this, "idx/out").size() +
                          Texts(*this, "idx/err").size())
            << "pass " << pass;
      }
    }
    failed = syncs.failed;
  }
  EXPECT_GT(failed, 0);
  ASSERT_TRUE(settled()) << ::testing::PrintToString(Files("in"));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const bool signedOut = toltest::PathExists(Out("B001/" + name));
    EXPECT_NE(signedOut, toltest::PathExists(Err("B001/" + name)));
    EXPECT_EQ(signedOut, toltest::PathExists(Out("B001/" + name + ".p7s")));
  }
  EXPECT_EQ(1u, Texts(*this, "idx/out").size() + Texts(*this, "idx/err").size());
  EXPECT_EQ(1, events.Count(10180));
}

}  // namespace kofaxtest::kofaxprocessortest
