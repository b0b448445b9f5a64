// The hot folder against hostile depositors and faults: one instance per
// input tree, documents that change or are swapped while they are signed,
// writers that pause, results that share a name, hard links, link races,
// documents that can be placed nowhere, files never taken, and the batch
// figures after a session abort.
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "HotFolderTestSupport.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "core/TollomarCore.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "support/ForeignWriter.h"
#include "util/Limits.h"
#include "util/UniqueFd.h"

namespace hotfolder::hardeningtest {

using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

class Hardening : public HotFolderTest {
 public:
  // The real road: PDFs signed into the document, everything else
  // detached; `api` answers the signing calls when set.
  bool StartRoad(bool backups = false, enginetest::ScriptedApi* api = nullptr) {
    return Start(
        [backups](CConfiguration& c, CFilestoreProperties& p) {
          c.GetSignatureMode()->SetPDFMode(20);
          c.GetSignatureMode()->SetBinaryMode(10);
          p.SetBackupDocuments(backups);
        },
        [api](ScriptedFilestore& e) {
          if (api != nullptr) e.SetDocumentApi(api);
        });
  }
  // Starts with `workers` signing threads and a road that aborts the
  // session, drops three documents and waits for the batch's end; the
  // documents failed by its count. Nothing is signed and no document is
  // lost.
  int AbortInABatchOfThree(int workers) {
    const bool started = Start([](CConfiguration&, CFilestoreProperties& p) { p.SetBatchsize(10); },
                               [this, workers](ScriptedFilestore& e) {
                                 e.runWorker = true;
                                 e.workers = workers;
                                 e.script = [this](CTaskDescriptor*, SignResultDescriptor* result) {
                                   core->Abort();
                                   result->SetSigResult(22);
                                   return 4;
                                 };
                               });
    EXPECT_TRUE(started);
    if (!started) return -1;
    // All three at once, in a folder moved in: one by one, a pass could
    // come between them.
    const std::string staging = home.path() + "/staging";
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
      Put(staging + "/" + name, "%PDF-1.4\n");
      Age(staging + "/" + name);
    }
    EXPECT_EQ(0, rename(staging.c_str(), In("batch").c_str()));
    EXPECT_TRUE(WaitFor([&] { return events.Count(10129) == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(3u, Files("in").size() + Files("err").size());
    EXPECT_EQ(0u, Files("out").size());
    EXPECT_FALSE(toltest::PathExists(In(".running.in")));
    const std::vector<Event> end = events.Of(10128);
    if (end.size() != 1u) {
      ADD_FAILURE() << end.size() << " batch ends";
      return -1;
    }
    const std::string& text = end[0].message;
    EXPECT_NE(std::string::npos, text.find(" 0 documents succesfully signed, ")) << text;
    const size_t at = text.find(" documents failed.");
    const size_t from = text.rfind(' ', at - 1);
    return at == std::string::npos ? -1 : std::stoi(text.substr(from + 1, at - from - 1));
  }
  void Clear() {
    toltest::RunCommand("rm -rf " + toltest::ShellQuote(home.path()) + "/in/* " +
                        toltest::ShellQuote(home.path()) + "/out/* " + toltest::ShellQuote(home.path()) +
                        "/err/* " + toltest::ShellQuote(home.path()) + "/bak/*");
    events.Clear();
  }
  toltest::TempDir outside{"tol-outside"};
};

ino_t Inode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// --- One instance per input tree; clean-up by identity ----------------------------------------

TEST_F(Hardening, SecondInstanceOnTheInputTreeDoesNotStart) {
  ASSERT_TRUE(StartRoad());
  ScriptedFilestore second;
  EXPECT_EQ(2, second.Initialize(core.get()));
  const std::vector<Event> told = events.Of(INPUT_IN_USE);
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ(3, told[0].severity);
  EXPECT_EQ(home.path() + "/in", told[0].file);
  EXPECT_NE(std::string::npos, told[0].message.find(home.path() + "/in"));
  // The claim adds nothing to the tree.
  EXPECT_EQ(List{}, Files("in"));
  // A stopped instance leaves the tree to the next.
  core->Stop();
  EXPECT_EQ(1, second.Initialize(core.get()));
}

// Another instance's file that took the place of one this attempt made
// stays when the attempt is cleaned up.
TEST_F(Hardening, FailedAttemptRemovesOnlyTheFilesItMade) {
  ASSERT_TRUE(StartRoad());
  Put(In("a.txt"), "document\n");
  // The document cannot join its signature; meanwhile another writer has
  // put a file of its own where the signature was.
  class Interfering : public DenyingFileSystem {
   public:
    std::string signature;
    int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
      if (to.str() == "a.txt") {
        toltest::WriteFile(signature + ".new", "another writer's file");
        rename((signature + ".new").c_str(), signature.c_str());
      }
      return DenyingFileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    }
  } fs;
  fs.signature = Out("a.txt.p7s");
  fs.noWrite = {Out("a.txt")};
  {
    FileSystemScope scope(&fs);
    EXPECT_EQ(22, engine->Handle(In("a.txt")));
  }
  EXPECT_EQ("another writer's file", toltest::ReadFile(Out("a.txt.p7s")));
  EXPECT_EQ(List{"a.txt"}, Files("err"));
}

// --- The document changes while it is signed ---------------------------------------------------

TEST_F(Hardening, DocumentChangedWhileSignedIsNeitherPlacedNorToldAsSigned) {
  auto* api = new enginetest::ScriptedApi();
  ASSERT_TRUE(StartRoad(/*backups=*/true, api));
  struct Case {
    const char* name;
    std::string document;
    std::function<void(const std::string&)> meanwhile;
    std::string left;  // what lies at the document's name afterwards
    bool realSignature = false;  // the road writes its work file
  };
  const std::string replacement = "a new version\n";
  const Case cases[] = {
      {"detached, renamed over", "a.txt",
       [&](const std::string& path) {
         toltest::WriteFile(path + ".new", replacement);
         rename((path + ".new").c_str(), path.c_str());
       },
       replacement},
      {"embedded, renamed over", "a.pdf",
       [&](const std::string& path) {
         toltest::WriteFile(path + ".new", replacement);
         rename((path + ".new").c_str(), path.c_str());
       },
       replacement},
      {"detached, still growing", "a.txt",
       [&](const std::string& path) { std::ofstream(path, std::ios::app) << "more\n"; }, "original\nmore\n"},
      {"embedded, a link put in its place", "a.pdf",
       [&](const std::string& path) {
         unlink(path.c_str());
         symlink((outside.path() + "/secret").c_str(), path.c_str());
       },
       "secret"},
      // Same size, modification time put back to the nanosecond.
      {"detached, rewritten in place", "a.txt",
       [&](const std::string& path) { toltest::RewriteKeepingTimes(path, "altered!\n"); }, "altered!\n",
       true},
      {"embedded, rewritten in place", "a.pdf",
       [&](const std::string& path) { toltest::RewriteKeepingTimes(path, "%PDF-1.4 altered!\n"); },
       "%PDF-1.4 altered!\n"},
  };
  toltest::WriteFile(outside.path() + "/secret", "secret");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    const std::string original = c.document == "a.pdf" ? "%PDF-1.4 original\n" : "original\n";
    Put(In(c.document), original);
    // The result of an earlier document of that name stays.
    Put(Out(c.document), "an earlier result\n");
    api->statuses.clear();
    if (!c.realSignature) api->statuses = {enginetest::Status(0, 0)};
    api->duringSign = [&] { c.meanwhile(In(c.document)); };
    int signingResult = 0;
    EXPECT_EQ(1, engine->Handle(In(c.document), &signingResult));
    api->duringSign = nullptr;
    EXPECT_EQ(21, signingResult);
    EXPECT_EQ(List{c.document}, Files("out"));
    EXPECT_EQ("an earlier result\n", toltest::ReadFile(Out(c.document)));
    EXPECT_EQ(List{}, Files("err"));
    EXPECT_EQ(c.left, toltest::ReadFile(In(c.document)));
    // Backup and signature come from the file as it was opened.
    EXPECT_EQ(original, toltest::ReadFile(Bak(c.document)));
    EXPECT_EQ(1, events.Count(SOURCE_CHANGED));
    EXPECT_EQ(0, events.Count(10302));
    // The abandoned attempt took its work file with it.
    EXPECT_EQ((List{"Tollomar/test/.tollomard.lock", "Tollomar/test/.work.lock"}), Files("tmp"));
  }
}

// A writer that pauses keeps the file open: it is not taken until it has
// closed it.
TEST_F(Hardening, FileOpenForWritingIsNotTaken) {
  ASSERT_TRUE(StartRoad());
  Put(In("slow.txt"), "first part\n");
  int signingResult = 0;
  {
    // The writer is another process: one of this process's own is never
    // taken for a depositor's.
    toltest::ForeignWriter writer(In("slow.txt"), O_WRONLY | O_APPEND);
    ASSERT_TRUE(writer.ok());
    EXPECT_EQ(1, engine->Handle(In("slow.txt"), &signingResult));
    EXPECT_EQ(21, signingResult);
    EXPECT_EQ(1, events.Count(10166));
    ASSERT_TRUE(writer.Write("second part\n"));
  }
  EXPECT_EQ(1, engine->Handle(In("slow.txt"), &signingResult));
  EXPECT_EQ(13, signingResult);
  EXPECT_EQ("first part\nsecond part\n", toltest::ReadFile(Out("slow.txt")));
  std::string output;
  EXPECT_TRUE(CmsValid(Out("slow.txt.p7s"), Out("slow.txt"), &output)) << output;
}

// --- Results that share a name ---------------------------------------------------------------------

// In one pass or in passes apart (the later document's result would go
// where the earlier one's lies), the earlier result stays and the later
// document goes to the error tree; a new version of the same document
// replaces its own earlier result.
TEST_F(Hardening, ResultOfAnotherDocumentIsNeverReplaced) {
  ASSERT_TRUE(StartRoad());
  struct Case {
    List order;
    bool passesApart;
    List out, err;
    int told;  // the event that says why, 0 for none
  };
  const Case cases[] = {
      {{"a.txt", "a.txt.p7s"}, false, {"a.txt", "a.txt.p7s"}, {"a.txt.p7s"}, NAME_TAKEN},
      {{"a.txt.p7s", "a.txt"}, false, {"a.txt.p7s", "a.txt.p7s.p7s"}, {"a.txt"}, NAME_TAKEN},
      {{"a.txt", "a.txt.p7s"}, true, {"a.txt", "a.txt.p7s"}, {"a.txt.p7s"}, EARLIER_RESULT_OF_ANOTHER},
      {{"a.txt.p7s", "a.txt"}, true, {"a.txt.p7s", "a.txt.p7s.p7s"}, {"a.txt"}, EARLIER_RESULT_OF_ANOTHER},
      {{"a.txt", "a.txt"}, true, {"a.txt", "a.txt.p7s"}, {}, 0},
      {{"a.txt.p7s", "a.txt.p7s"}, true, {"a.txt.p7s", "a.txt.p7s.p7s"}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order[0] + " then " + c.order[1] + (c.passesApart ? ", passes apart" : ", one pass"));
    Clear();
    engine->BeginScanPass();
    int version = 0;
    for (const std::string& name : c.order) {
      Put(In(name), name + ", version " + std::to_string(++version) + "\n");
      if (c.passesApart) engine->BeginScanPass();
      engine->Handle(In(name));
    }
    EXPECT_EQ(c.out, Files("out"));
    EXPECT_EQ(c.err, Files("err"));
    EXPECT_EQ(List{}, Files("in"));
    EXPECT_EQ(c.told == 0 ? 0 : 1, events.Count(NAME_TAKEN) + events.Count(EARLIER_RESULT_OF_ANOTHER));
    if (c.told != 0) {
      EXPECT_EQ(1, events.Count(c.told));
    }
    // The result in place is whole: the kept one, or the newer version.
    const std::string owner = c.out[0];
    EXPECT_EQ(owner + ", version " + (c.told == 0 ? "2" : "1") + "\n", toltest::ReadFile(Out(owner)));
    std::string output;
    EXPECT_TRUE(CmsValid(Out(owner + ".p7s"), Out(owner), &output)) << output;
  }
}

// --- Hard links ------------------------------------------------------------------------------------

TEST_F(Hardening, HardLinkedDocumentIsCopiedIntoPlace) {
  auto* api = new enginetest::ScriptedApi();
  ASSERT_TRUE(StartRoad(false, api));
  const std::string elsewhere = outside.path() + "/linked.txt";
  for (const bool signs : {true, false}) {
    SCOPED_TRACE(signs ? "signed" : "failed");
    Clear();
    toltest::WriteFile(elsewhere, "shared content\n");
    ASSERT_EQ(0, link(elsewhere.c_str(), In("h.txt").c_str()));
    api->statuses = {signs ? enginetest::Status(0, 0) : enginetest::Status(-5)};
    engine->Handle(In("h.txt"));
    const std::string placed = signs ? Out("h.txt") : Err("h.txt");
    ASSERT_TRUE(toltest::PathExists(placed));
    EXPECT_NE(Inode(elsewhere), Inode(placed));
    EXPECT_EQ("shared content\n", toltest::ReadFile(placed));
    EXPECT_FALSE(toltest::PathExists(In("h.txt")));
    struct stat st;
    ASSERT_EQ(0, stat(elsewhere.c_str(), &st));
    EXPECT_EQ(1u, st.st_nlink);
  }
}

// --- Link races ----------------------------------------------------------------------------------------

// While a depositor keeps swapping a subfolder for a link to the outside, a
// document for a link to a secret, and new files over documents, passes
// run one after another: nothing from outside is ever taken, no link ever
// reaches the output, error or backup tree, and no deposited file is lost.
TEST_F(Hardening, LinkAndFileSwapsDuringPassesBringNothingInAndLoseNothing) {
  ASSERT_TRUE(StartRoad(/*backups=*/true));
  toltest::WriteFile(outside.path() + "/secret", "secret");
  chmod((outside.path() + "/secret").c_str(), 0600);
  toltest::WriteFile(outside.path() + "/doc.txt", "outside document");
  Age(outside.path() + "/secret");
  Age(outside.path() + "/doc.txt");
  Depositor depositor(home.path() + "/in", outside.path(), std::chrono::milliseconds(3));
  depositor.Run(std::chrono::milliseconds(1500));
  // Passes while the depositor runs, and on until enough were handed (a
  // busy machine hands fewer meanwhile), within a generous limit.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int handed = 0;
  for (auto now = std::chrono::steady_clock::now(); now < end || (handed <= 10 && now < limit);
       now = std::chrono::steady_clock::now())
    handed += Pass();
  depositor.Join();
  EXPECT_GT(handed, 10);

  EXPECT_EQ("secret", toltest::ReadFile(outside.path() + "/secret"));
  EXPECT_EQ("outside document", toltest::ReadFile(outside.path() + "/doc.txt"));
  for (const char* tree : {"/out", "/err", "/bak"}) {
    SCOPED_TRACE(tree);
    const std::map<std::string, int> contents = Contents(home.path() + tree);
    EXPECT_EQ(0u, contents.count("<link>"));
    EXPECT_EQ(0u, contents.count("secret"));
    EXPECT_EQ(0u, contents.count("outside document"));
  }
  EXPECT_EQ(0, depositor.Lost({home.path() + "/in", home.path() + "/out", home.path() + "/err"},
                               home.path() + "/out"))
      << depositor.Count() << " deposited";
  EXPECT_GT(Contents(home.path() + "/out").size(), 5u);
}

// The work folder swapped for a link to in/ while a document is signed:
// that document is finished in the folder held since the start and
// placed; the others stay in in/ while the swap lasts, told once; nothing
// is written into in/ and nothing goes to err/. Put back, all are signed.
TEST_F(Hardening, WorkFolderSwappedForALinkToTheInputWritesNothingThereAndLosesNothing) {
  auto* api = new enginetest::ScriptedApi();
  ASSERT_TRUE(StartRoad(false, api));
  const std::string work = S(engine->GetWorkDirectory(false));
  ASSERT_FALSE(work.empty());
  const std::string moved = work + "-moved";
  const List documents = {"a.txt", "b.txt", "c.txt"};
  for (const std::string& name : documents) {
    Put(In(name), name + " document\n");
    Age(In(name));
  }
  bool swapped = false;
  api->duringSign = [&] {
    if (swapped) return;
    swapped = rename(work.c_str(), moved.c_str()) == 0 && symlink(In("").c_str(), work.c_str()) == 0;
  };
  // Whatever a failure leaves, the folder is put back.
  const toltest::OnExit putBack([&] {
    struct stat st;
    if (lstat(work.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(work.c_str());
    rename(moved.c_str(), work.c_str());
  });
  const auto told = [&](const std::string& words) {
    int count = 0;
    for (const Event& e : events.All())
      count += e.file == work && e.message.find(words) != std::string::npos ? 1 : 0;
    return count;
  };
  for (int pass = 0; pass < 3; ++pass) Pass();
  ASSERT_TRUE(swapped);
  const List in = Files("in");
  const List out = Files("out");
  EXPECT_EQ(2u, in.size()) << ::testing::PrintToString(in);
  ASSERT_EQ(2u, out.size()) << ::testing::PrintToString(out);
  EXPECT_EQ(out[0] + ".p7s", out[1]);
  for (const std::string& name : in)
    EXPECT_NE(documents.end(), std::find(documents.begin(), documents.end(), name)) << name;
  EXPECT_EQ(in.end(), std::find(in.begin(), in.end(), out[0]));
  EXPECT_TRUE(Files("err").empty());
  EXPECT_EQ(1, told("is no longer the folder"));
  EXPECT_EQ(1, events.Count(10302));

  ASSERT_EQ(0, unlink(work.c_str()));
  ASSERT_EQ(0, rename(moved.c_str(), work.c_str()));
  Pass();
  EXPECT_TRUE(Files("in").empty());
  EXPECT_EQ(6u, Files("out").size());
  EXPECT_EQ(3, events.Count(10302));
  EXPECT_EQ(1, told("is the folder the service opened again"));
}

// --- Placed nowhere, never taken, batch figures -----------------------------------------------------

// Output and error tree both refuse the document: it counts as failed,
// is told once, and is placed once they take it again.
TEST_F(Hardening, DocumentPlacedNowhereIsToldOncePerEpisode) {
  auto* api = new enginetest::ScriptedApi();
  ASSERT_TRUE(StartRoad(false, api));
  Put(In("a.txt"), "document\n");
  DenyingFileSystem fs;
  fs.noWrite = {Out("a.txt"), Err("")};
  {
    FileSystemScope scope(&fs);
    for (int pass = 0; pass < 3; ++pass) {
      api->statuses.push_back(enginetest::Status(0, 0));
      int signingResult = 0;
      EXPECT_EQ(22, engine->Handle(In("a.txt"), &signingResult));
      EXPECT_EQ(22, signingResult);
    }
  }
  EXPECT_EQ(1, events.Count(10137));
  EXPECT_EQ(1, events.Count(10134));
  EXPECT_EQ(0, events.Count(10302));
  EXPECT_EQ(List{"a.txt"}, Files("in"));
  api->statuses.push_back(enginetest::Status(0, 0));
  int signingResult = 0;
  EXPECT_EQ(1, engine->Handle(In("a.txt"), &signingResult));
  EXPECT_EQ(13, signingResult);
  EXPECT_EQ(1, events.Count(10302));
  EXPECT_EQ((List{"a.txt", "a.txt.p7s"}), Files("out"));
}

// A document whose folder in out/ is a link stays in in/ and is told once,
// however many passes go by, until it changes; nothing is written through
// the link, and with its folder back it is signed and placed.
TEST_F(Hardening, DocumentWhoseOutputFolderIsALinkIsToldOnceUntilItChanges) {
  ASSERT_TRUE(StartRoad());
  Put(In("sub/a.txt"), "document\n");
  Age(In("sub/a.txt"));
  ASSERT_EQ(0, symlink(outside.path().c_str(), Out("sub").c_str()));
  for (int pass = 0; pass < 4; ++pass) Pass();
  EXPECT_EQ(1, events.Count(10113));
  EXPECT_EQ(1, events.Count(10361));
  EXPECT_EQ(List{"sub/a.txt"}, Files("in"));
  EXPECT_TRUE(enginetest::FilesBelow(outside.path()).empty());

  Put(In("sub/a.txt"), "second version\n");
  Age(In("sub/a.txt"));
  for (int pass = 0; pass < 2; ++pass) Pass();
  EXPECT_EQ(2, events.Count(10361));

  ASSERT_EQ(0, unlink(Out("sub").c_str()));
  Pass();
  EXPECT_EQ((List{"sub/a.txt", "sub/a.txt.p7s"}), Files("out"));
  EXPECT_EQ(1, events.Count(10302));
  EXPECT_EQ(2, events.Count(10361));
}

TEST_F(Hardening, FilesNeverTakenAreToldOnceUntilTheyChange) {
  ASSERT_TRUE(StartRoad());
  // A name that is no UTF-8 is still a name: signed under its bytes.
  const std::string bytes = In(std::string("bad\xff\xfe.txt"));
  toltest::WriteFile(bytes, "x");
  Put(In("x.pdf.processing"), "a depositor's file");
  std::string deep = In("d");
  for (int level = 1; level < Tollomar::Limits::kMaxFolderDepth + 2; ++level) deep += "/d";
  std::filesystem::create_directories(deep);
  toltest::WriteFile(deep + "/lost.txt", "too deep");
  for (const std::string& path : {bytes, In("x.pdf.processing"), deep + "/lost.txt"}) Age(path);
  for (int pass = 0; pass < 3; ++pass) Pass();
  for (int id : {RESERVED_NAME, TOO_DEEP}) {
    const std::vector<Event> told = events.Of(id);
    ASSERT_EQ(1u, told.size()) << id;
    EXPECT_EQ(2, told[0].severity);
  }
  EXPECT_EQ((List{"bad\xff\xfe.txt", "bad\xff\xfe.txt.p7s"}), Files("out"));
  EXPECT_EQ(In("x.pdf.processing"), events.Of(RESERVED_NAME)[0].file);
  toltest::WriteFile(In("x.pdf.processing"), "changed");
  Age(In("x.pdf.processing"));
  Pass();
  EXPECT_EQ(2, events.Count(RESERVED_NAME));
  EXPECT_EQ(1, events.Count(TOO_DEEP));
  EXPECT_TRUE(toltest::PathExists(deep + "/lost.txt"));
}

// Entries that are no regular file (a link to a file or to a folder, a
// FIFO, a socket, a device) are never opened or followed: each is told
// once with what it is, however many passes go by; again once when it is
// replaced by another kind; never once it is gone. The documents beside
// them are signed all the same.
TEST_F(Hardening, EntriesThatAreNoRegularFileAreToldOnceUntilTheyChange) {
  ASSERT_TRUE(StartRoad());
  const std::string secret = outside.path() + "/secret";
  toltest::WriteFile(secret, "secret\n");
  const struct Kind {
    const char* name;
    const char* said;
    std::function<bool(const std::string& path)> make;
  } all[] = {
      {"link to a file", "a symbolic link",
       [&](const std::string& path) { return symlink(secret.c_str(), path.c_str()) == 0; }},
      {"link to a folder", "a symbolic link",
       [&](const std::string& path) { return symlink(outside.path().c_str(), path.c_str()) == 0; }},
      // Opened for reading, it would block the pass until a writer came.
      {"FIFO", "a named pipe (FIFO)",
       [](const std::string& path) { return mkfifo(path.c_str(), 0666) == 0; }},
      {"socket", "a socket",
       [](const std::string& path) {
         struct sockaddr_un address {};
         address.sun_family = AF_UNIX;
         if (path.size() >= sizeof address.sun_path) return false;
         memcpy(address.sun_path, path.c_str(), path.size() + 1);
         const Tollomar::UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         return s.ok() && bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
       }},
      // /dev/null's numbers; made only by root.
      {"character device", "a character device",
       [](const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
  };
  std::vector<const Kind*> kinds;
  for (const Kind& kind : all) {
    const std::string probe = In("probe");
    if (kind.make(probe)) kinds.push_back(&kind);
    unlink(probe.c_str());
  }
  ASSERT_GE(kinds.size(), 4u);
  const auto path = [&](size_t i) { return In("sub/entry" + std::to_string(i)); };
  Put(In("doc.txt"), "document\n");
  Put(In("sub/other.txt"), "another document\n");
  for (const std::string& document : {In("doc.txt"), In("sub/other.txt")}) Age(document);
  for (size_t i = 0; i < kinds.size(); ++i) ASSERT_TRUE(kinds[i]->make(path(i))) << kinds[i]->name;
  // The events about each entry.
  const auto toldOf = [&](size_t i) {
    std::vector<Event> told;
    for (const Event& e : events.All())
      if (e.file == path(i)) told.push_back(e);
    return told;
  };
  for (int pass = 0; pass < 3; ++pass) Pass();
  for (size_t i = 0; i < kinds.size(); ++i) {
    const std::vector<Event> told = toldOf(i);
    ASSERT_EQ(1u, told.size()) << kinds[i]->name;
    EXPECT_EQ(2, told[0].severity);
    EXPECT_NE(std::string::npos, told[0].message.find(std::string(kinds[i]->said) + ", not a regular file"))
        << told[0].message;
  }
  EXPECT_EQ((List{"doc.txt", "doc.txt.p7s", "sub/other.txt", "sub/other.txt.p7s"}), Files("out"));

  // Each replaced by the next kind: told once more, naming the new kind.
  for (size_t i = 0; i < kinds.size(); ++i) {
    ASSERT_EQ(0, unlink(path(i).c_str()));
    ASSERT_TRUE(kinds[(i + 1) % kinds.size()]->make(path(i)));
  }
  for (int pass = 0; pass < 3; ++pass) Pass();
  for (size_t i = 0; i < kinds.size(); ++i) {
    const Kind& now = *kinds[(i + 1) % kinds.size()];
    const std::vector<Event> told = toldOf(i);
    ASSERT_EQ(2u, told.size()) << now.name;
    EXPECT_NE(std::string::npos, told[1].message.find(now.said)) << now.name << ": " << told[1].message;
  }

  // Gone: nothing more is told, and nothing about them was ever removed or
  // followed.
  for (size_t i = 0; i < kinds.size(); ++i) ASSERT_EQ(0, unlink(path(i).c_str()));
  const size_t before = events.All().size();
  for (int pass = 0; pass < 2; ++pass) Pass();
  EXPECT_EQ(before, events.All().size());
  EXPECT_EQ("secret\n", toltest::ReadFile(secret));
  EXPECT_EQ(List{"secret"}, enginetest::FilesBelow(outside.path()));
}

// A session abort in the first of three documents: on one signing thread
// all three are left for later, counted as skipped, not failed, and stay in
// in/; on three threads the stop from a signing thread ends the batch
// without waiting for itself (a document that failed beside the abort may
// reach err/, and only such a one counts as failed).
TEST_F(Hardening, BatchFiguresAfterASessionAbort) {
  EXPECT_EQ(0, AbortInABatchOfThree(1));
  EXPECT_EQ(3u, Files("in").size());
  const std::vector<Event> statistics = events.Of(10130);
  ASSERT_EQ(1u, statistics.size());
  EXPECT_EQ("Statistics: 0 embedded signatures, 0  detached signatures, 3  skipped or ignored documents.",
            statistics[0].message);
}

TEST_F(Hardening, SessionAbortOnASigningThreadEndsTheBatch) {
  const int failed = AbortInABatchOfThree(3);
  EXPECT_EQ(static_cast<int>(Files("err").size()), failed);
}

}  // namespace hotfolder::hardeningtest
