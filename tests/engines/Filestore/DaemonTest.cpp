// tollomard as a process with the hot folder on a temporary home: what is
// dropped in comes out signed, a corrupt PDF goes to the error tree, a
// folder under transfer and a file still being written wait, a kill in
// the middle of a batch loses, damages and duplicates nothing, a second
// service on the same input tree does not start, and a depositor swapping
// links and files gets nothing in and loses nothing.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "HotFolderTestSupport.h"
#include "config/entities/CConfiguration.h"
#include "config/entities/CEmailAccountDescriptor.h"
#include "config/entities/CFilestoreProperties.h"
#include "logging/ILogTarget.h"
#include "support/AtAnyExit.h"
#include "support/LoopbackListener.h"

namespace hotfolder::hotfolderdaemontest {

namespace {

size_t CountFiles(const std::string& folder) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    n += entry.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace

TEST(HotFolderDaemon, SignsWhatIsDroppedAndWaitsForTransfers) {
  DaemonHome home("tol-hfdaemon");
  home.Configure();
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr() << home.Stdout();

  // A folder under transfer.
  Put(home.In("held/.upload"), "");
  Put(home.In("held/waiting.txt"), "held back\n");
  // A file still being written: one line every 300 ms.
  std::atomic<bool> takenEarly{false};
  std::string slowContent;
  std::thread writer([&] {
    std::ofstream out(home.In("slow.txt"), std::ios::binary);
    for (int line = 0; line < 10; ++line) {
      const std::string text = "line " + std::to_string(line) + " of a slowly written document\n";
      out << text << std::flush;
      slowContent += text;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (Exists(home.Out("slow.txt.p7s")) || Exists(home.Err("slow.txt"))) takenEarly = true;
    }
  });
  enginetest::WritePdf(home.In("invoice.pdf"));
  enginetest::WritePdf(home.path() + "/tmp/deep.pdf");
  Put(home.In("sub/deeper/report.pdf"), toltest::ReadFile(home.path() + "/tmp/deep.pdf"));
  Put(home.In("note.txt"), "line one\nline two\n");
  Put(home.In("broken.pdf"), "%PDF-1.4\nthis is no PDF at all\n");
  writer.join();
  EXPECT_FALSE(takenEarly);

  const auto limit = std::chrono::seconds(60);
  const char* const gone[] = {"invoice.pdf", "sub/deeper/report.pdf", "note.txt", "broken.pdf", "slow.txt"};
  // A source goes after its result is in place; a document signed
  // detached follows its signature.
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const char* name : gone)
          if (Exists(home.In(name))) return false;
        return Exists(home.Out("invoice.pdf")) && Exists(home.Out("sub/deeper/report.pdf")) &&
               Exists(home.Out("note.txt.p7s")) && Exists(home.Err("broken.pdf")) &&
               Exists(home.Out("slow.txt.p7s"));
      },
      limit))
      << home.Stdout();
  std::string report;
  EXPECT_TRUE(PdfsigValid(home.Out("invoice.pdf"), &report)) << report;
  EXPECT_TRUE(PdfsigValid(home.Out("sub/deeper/report.pdf"), &report)) << report;
  EXPECT_TRUE(CmsValid(home.Out("note.txt.p7s"), home.Out("note.txt"), &report)) << report;
  EXPECT_TRUE(CmsValid(home.Out("slow.txt.p7s"), home.Out("slow.txt"), &report)) << report;
  EXPECT_EQ(slowContent, toltest::ReadFile(home.Out("slow.txt")));
  for (const char* name : gone) EXPECT_FALSE(Exists(home.In(name))) << name;
  EXPECT_FALSE(Exists(home.Out("broken.pdf")));

  // The held folder waited all along; released, it is taken.
  EXPECT_TRUE(Exists(home.In("held/waiting.txt")));
  EXPECT_NE(std::string::npos, home.Stdout().find("Directory " + home.In("held") + " is blocked."));
  std::remove(home.In("held/.upload").c_str());
  EXPECT_TRUE(WaitFor([&] { return Exists(home.Out("held/waiting.txt.p7s")); }, limit)) << home.Stdout();
  EXPECT_NE(std::string::npos,
            home.Stdout().find("The lock for directory " + home.In("held") + " was released."));

  EXPECT_TRUE(home.Stop()) << home.Stderr();
}

// Every document ends exactly once in the output tree (signed, valid,
// whole), the input tree or the error tree, however the kill falls.
TEST(HotFolderDaemon, KillInTheMiddleOfABatchLosesAndDuplicatesNothing) {
  const int total = 300;
  DaemonHome home("tol-hfcrash");
  home.Configure();
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr();

  auto name = [](int i) {
    char text[32];
    snprintf(text, sizeof text, "doc%03d.txt", i);
    return std::string(text);
  };
  auto content = [](int i) { return "document number " + std::to_string(i) + "\n"; };
  for (int i = 0; i < total; ++i) toltest::WriteFile(home.In(name(i)), content(i));

  ASSERT_TRUE(WaitFor([&] { return CountFiles(home.path() + "/out") >= 120; }, std::chrono::seconds(600)));
  home.Kill();
  const size_t atKill = CountFiles(home.path() + "/out");
  ASSERT_LT(atKill, 2u * total) << "the kill came too late to land in the batch";

  // What was stored before the kill must not be signed again.
  std::map<std::string, std::string> stored;
  for (int i = 0; i < total; ++i)
    if (Exists(home.Out(name(i))) && Exists(home.Out(name(i) + ".p7s")))
      stored[name(i)] = toltest::ReadFile(home.Out(name(i) + ".p7s"));

  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr();
  ASSERT_TRUE(WaitFor([&] { return CountFiles(home.path() + "/in") == 0; }, std::chrono::seconds(600)));
  EXPECT_TRUE(home.Stop()) << home.Stderr();

  std::set<std::string> expected;
  for (int i = 0; i < total; ++i) {
    SCOPED_TRACE(name(i));
    const std::string document = name(i);
    expected.insert(document);
    expected.insert(document + ".p7s");
    EXPECT_FALSE(Exists(home.In(document)));
    EXPECT_FALSE(Exists(home.Err(document)));
    ASSERT_TRUE(Exists(home.Out(document)));
    EXPECT_EQ(content(i), toltest::ReadFile(home.Out(document)));
    std::string output;
    EXPECT_TRUE(CmsValid(home.Out(document + ".p7s"), home.Out(document), &output)) << output;
    if (stored.count(document) != 0) {
      EXPECT_EQ(stored[document], toltest::ReadFile(home.Out(document + ".p7s")));
    }
  }
  // Nothing else: no second copy, no temporary, no marker.
  std::set<std::string> present;
  for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/out"))
    present.insert(entry.path().filename().string());
  EXPECT_EQ(expected, present);
  EXPECT_EQ(0u, CountFiles(home.path() + "/error"));
  EXPECT_GT(stored.size(), 0u);
}

// Every event is mailed to a server that accepts connections and never
// answers (each mail would hold its sender for the 15 s SMTP time limit);
// the documents still flow at the hot folder's own pace.
TEST(HotFolderDaemon, UnreachableMailServerDoesNotSlowSigning) {
  toltest::LoopbackListener server(64);
  ASSERT_TRUE(server.ok());
  const int listener = server.fd();

  // Takes connections and keeps them open without a word.
  std::atomic<bool> done{false};
  std::atomic<int> connections{0};
  std::vector<int> held;
  const toltest::OnExit closeHeld([&held] {
    for (int fd : held) close(fd);
  });
  toltest::JoinedThread acceptor(
      [&] {
        while (!done) {
          pollfd p{listener, POLLIN, 0};
          if (poll(&p, 1, 100) > 0) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0) {
              held.push_back(fd);
              ++connections;
            }
          }
        }
      },
      [&done] { done = true; });

  DaemonHome home("tol-hfmail");
  home.Configure([&](Tollomar::Configuration::CConfiguration& c) {
    CEmailAccountDescriptor* account = c.GetEmailAccount();
    account->SetServer("127.0.0.1");
    account->SetServerPort(server.port());
    account->SetRecipient("ops@example.org");
    account->SetReplyto("tollomar@example.org");
    account->SetSenderMail("tollomar@example.org");
    c.SetEmailThreshold(0);  // the alarm target mails every event
    c.SetLoggerTypeId(LOGGER_EMAIL);
  });
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr();

  const int total = 40;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < total; ++i)
    toltest::WriteFile(home.In("mail" + std::to_string(i) + ".txt"), "document " + std::to_string(i) + "\n");
  // Mailed in the signing thread, 40 documents with several events each
  // would take many minutes. The batch's marker in the output folder goes
  // after the one in the input folder.
  EXPECT_TRUE(WaitFor([&] { return CountFiles(home.path() + "/in") == 0 && !Exists(home.Out(".running.out")); },
                      std::chrono::seconds(60)))
      << CountFiles(home.path() + "/in") << " documents left after "
      << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()
      << " s";
  EXPECT_EQ(static_cast<size_t>(2 * total), CountFiles(home.path() + "/out"));
  // Mails go out on a thread of their own.
  EXPECT_TRUE(WaitFor([&] { return connections.load() > 0; }, std::chrono::seconds(60)))
      << "no mail was ever attempted";
  EXPECT_TRUE(home.Stop()) << home.Stderr();
  done = true;
  acceptor.join();
}

// One instance per input tree: a second tollomard whose input tree is the
// first one's does not start its engine, says why, signs nothing and ends
// with a non-zero status.
TEST(HotFolderDaemon, SecondServiceOnTheSameInputTreeDoesNotStart) {
  DaemonHome first("tol-hfone");
  DaemonHome second("tol-hftwo");
  const std::string input = first.path() + "/in";
  first.Configure();
  second.Configure([&](Tollomar::Configuration::CConfiguration& c) {
    c.GetFilestoreProperties()->SetInputdir(W(input));
  });
  first.Start();
  ASSERT_TRUE(first.WaitUntilSigning(std::chrono::seconds(300))) << first.Stderr();
  second.Start();
  const std::string refusal = "Another service instance already works on the input directory " + input;
  ASSERT_TRUE(WaitFor([&] { return second.Stdout().find(refusal) != std::string::npos; },
                      std::chrono::seconds(300)))
      << second.Stdout();
  EXPECT_NE(std::string::npos, second.Stdout().find("[TOLCORE] ERROR 4 " + input + " " + refusal));
  ASSERT_TRUE(WaitFor([&] { return !second.Running(); }, std::chrono::seconds(120)));
  EXPECT_EQ(1, second.ExitStatus());

  const int total = 20;
  for (int i = 0; i < total; ++i) toltest::WriteFile(first.In("doc" + std::to_string(i) + ".txt"), "doc\n");
  ASSERT_TRUE(WaitFor([&] { return CountFiles(first.path() + "/out") == 2 * total; }, std::chrono::seconds(300)));
  EXPECT_EQ(0u, CountFiles(second.path() + "/out"));
  // A source goes only after its result is in place.
  EXPECT_TRUE(WaitFor([&] { return CountFiles(input) == 0; }, std::chrono::seconds(120))) << CountFiles(input);
  EXPECT_TRUE(first.Stop()) << first.Stderr();
  second.Stop();
}

// tollomard works while a depositor keeps swapping a subfolder for a link
// to the outside, a document for a link to a root-only file, and new
// files over documents: nothing from outside is taken, no link reaches
// the output or error tree, and every deposited document ends up signed
// or in the error tree.
TEST(HotFolderDaemon, DepositorSwappingLinksAndFilesGetsNothingInAndLosesNothing) {
  DaemonHome home("tol-hfwar");
  toltest::TempDir outside("tol-hfoutside");
  toltest::WriteFile(outside.file("secret"), "secret");
  chmod(outside.file("secret").c_str(), 0600);
  toltest::WriteFile(outside.file("doc.txt"), "outside document");
  home.Configure();
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr();

  Depositor depositor(home.path() + "/in", outside.path(), std::chrono::milliseconds(15));
  depositor.Run(std::chrono::milliseconds(3000));
  depositor.Join();
  auto regularFilesIn = [&] {
    const std::map<std::string, int> in = Contents(home.path() + "/in");
    int n = 0;
    for (const auto& entry : in)
      if (entry.first != "<link>") n += entry.second;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return regularFilesIn() == 0; }, std::chrono::seconds(60))) << regularFilesIn();
  EXPECT_TRUE(home.Stop()) << home.Stderr();

  EXPECT_EQ("secret", toltest::ReadFile(outside.file("secret")));
  EXPECT_EQ("outside document", toltest::ReadFile(outside.file("doc.txt")));
  const std::map<std::string, int> out = Contents(home.path() + "/out");
  const std::map<std::string, int> err = Contents(home.path() + "/error");
  for (const auto* tree : {&out, &err}) {
    EXPECT_EQ(0u, tree->count("<link>"));
    EXPECT_EQ(0u, tree->count("secret"));
    EXPECT_EQ(0u, tree->count("outside document"));
  }
  EXPECT_EQ(0, depositor.Lost({home.path() + "/out", home.path() + "/error"}, home.path() + "/out"))
      << depositor.Count() << " deposited";
  // A sample of what came out verifies.
  int checked = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path() + "/out")) {
    const std::string path = entry.path().string();
    if (checked == 3 || !entry.is_regular_file() || path.size() < 4 || path.substr(path.size() - 4) != ".txt")
      continue;
    std::string output;
    EXPECT_TRUE(CmsValid(path + ".p7s", path, &output)) << path << output;
    ++checked;
  }
  EXPECT_EQ(3, checked);
}

// With several signing threads, each document is rewritten in place the
// moment its signature lies in the work folder, before it is placed (same
// size, modification time put back to the nanosecond): none is ever stored
// beside a signature over other bytes, a success is told only for what
// was stored, and the new bytes are signed in a later pass. A rewrite that
// lands after the document left the input folder (moved into place, the
// writer's data goes with it) is no longer the service's to catch; the
// input folder's own events tell which rewrites landed while it was there.
TEST(HotFolderDaemon, DocumentRewrittenBetweenSigningAndPlacingIsNeverStored) {
  const int batch = 16;
  DaemonHome home("tol-hfrewrite");
  home.environment = {"TOLLOMAR_SIGNING_WORKERS=4"};
  home.Configure();
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr();
  const std::string work = home.path() + "/tmp/Tollomar/HOTFOLDER";
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  const int workWatch = inotify_add_watch(watch, work.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  ASSERT_GE(workWatch, 0) << work;
  const int inWatch = inotify_add_watch(watch, (home.path() + "/in").c_str(), IN_MODIFY);
  ASSERT_GE(inWatch, 0);

  auto name = [](int i) { return "doc" + std::to_string(100 + i) + ".txt"; };
  auto content = [](int i, int version) {
    char text[64];
    snprintf(text, sizeof text, "document %03d, version %d\n", i, version);
    return std::string(text) + std::string(64 * 1024, 'x');
  };
  std::set<std::string> rewritten;
  std::set<std::string> rewrittenInInput;  // the write seen in the input folder
  std::atomic<int> landed{0};
  auto readEvents = [&](bool rewrite) {
    alignas(inotify_event) char buffer[16 * 1024];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
      // The service held still while the signatures read here are looked
      // at and their documents rewritten: on a busy machine this thread
      // would otherwise often come after the placements.
      if (rewrite) kill(home.pid(), SIGSTOP);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string file = event->len > 0 ? event->name : "";
        if (event->wd == inWatch) {
          if (rewritten.count(file) != 0 && rewrittenInInput.insert(file).second) ++landed;
          continue;
        }
        // "<document>.p7s.<tag>.processing": the signature, not yet placed.
        const size_t end = file.find(".p7s.");
        if (!rewrite || end == std::string::npos || file.rfind(".processing") + 11 != file.size()) continue;
        const std::string document = file.substr(0, end);
        if (rewritten.count(document) != 0) continue;
        const int i = std::stoi(document.substr(3)) - 100;
        if (toltest::RewriteKeepingTimes(home.In(document), content(i, 1))) rewritten.insert(document);
      }
      if (rewrite) kill(home.pid(), SIGCONT);
    }
  };
  std::atomic<bool> done{false};
  std::thread rewriter([&] {
    while (!done) {
      pollfd p{watch, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) readEvents(true);
    }
  });
  // Complete at once: moved in with an old modification time. On a
  // machine so busy that no rewrite came before a placement, one more
  // round.
  int deposited = 0;
  bool emptied = true;
  for (int round = 0; round < 3 && emptied && landed == 0; ++round) {
    for (int i = deposited; i < deposited + batch; ++i) {
      toltest::WriteFile(home.path() + "/" + name(i), content(i, 0));
      Age(home.path() + "/" + name(i));
      rename((home.path() + "/" + name(i)).c_str(), home.In(name(i)).c_str());
    }
    deposited += batch;
    emptied = WaitFor([&] { return CountFiles(home.path() + "/in") == 0; }, std::chrono::seconds(90));
  }
  done = true;
  rewriter.join();
  readEvents(false);  // events of the last rewrites are queued already
  close(watch);
  ASSERT_TRUE(emptied) << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();

  EXPECT_EQ(0u, CountFiles(home.path() + "/error"));
  for (int i = 0; i < deposited; ++i) {
    SCOPED_TRACE(name(i));
    const bool lateRewrite = rewritten.count(name(i)) != 0 && rewrittenInInput.count(name(i)) == 0;
    if (lateRewrite) continue;
    std::string output;
    EXPECT_TRUE(CmsValid(home.Out(name(i) + ".p7s"), home.Out(name(i)), &output)) << output;
  }
  const std::string log = home.Stdout();
  // One success per stored document; none for a result thrown away.
  EXPECT_EQ(static_cast<size_t>(deposited), Occurrences(log, "Signature production was successful"));
  // Every rewrite that landed in the input folder was caught.
  EXPECT_LE(1u, rewrittenInInput.size()) << rewritten.size() << " rewritten";
  const size_t caught = Occurrences(log, "was changed or replaced while it was signed");
  EXPECT_LE(rewrittenInInput.size(), caught);
  EXPECT_GE(rewritten.size(), caught);
}

// Across passes and a restart: a depositor's file named like the signature
// of a document signed earlier goes to the error tree with an event and
// the service's signature stays; a new version of the document replaces
// its own result; a depositor's "<document>.pam" beside a document is
// never removed.
TEST(HotFolderDaemon, EarlierResultsAndDepositorsOwnFilesStay) {
  DaemonHome home("tol-hfearlier");
  home.Configure();
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr();
  const auto limit = std::chrono::seconds(60);
  Put(home.In("b.txt"), "the document b.txt\n");
  Put(home.In("report.txt"), "a report\n");
  Put(home.In("report.txt.pam"), "the depositor's own notes\n");
  ASSERT_TRUE(
      WaitFor([&] { return Exists(home.Out("b.txt.p7s")) && Exists(home.Out("report.txt.p7s")); }, limit))
      << home.Stdout();
  const std::string signature = toltest::ReadFile(home.Out("b.txt.p7s"));
  EXPECT_TRUE(home.Stop()) << home.Stderr();

  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr();
  Put(home.In("b.txt.p7s"), "a depositor's file named b.txt.p7s\n");
  ASSERT_TRUE(WaitFor([&] { return Exists(home.Err("b.txt.p7s")); }, limit)) << home.Stdout();
  EXPECT_EQ(signature, toltest::ReadFile(home.Out("b.txt.p7s")));
  EXPECT_FALSE(Exists(home.Out("b.txt.p7s.p7s")));
  EXPECT_NE(std::string::npos,
            home.Stdout().find(home.Out("b.txt.p7s") +
                               " The result is not placed: the file of that name belongs to "
                               "another document, stored earlier, and is not replaced."))
      << home.Stdout();

  Put(home.In("b.txt"), "the document b.txt, second version\n");
  ASSERT_TRUE(WaitFor([&] { return !Exists(home.In("b.txt")); }, limit)) << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();
  EXPECT_EQ("the document b.txt, second version\n", toltest::ReadFile(home.Out("b.txt")));
  std::string output;
  EXPECT_TRUE(CmsValid(home.Out("b.txt.p7s"), home.Out("b.txt"), &output)) << output;
  EXPECT_EQ("the depositor's own notes\n", toltest::ReadFile(home.In("report.txt.pam")));
}

// What a killed run left (work files and the hidden temporaries of the
// atomic writers in the work folder, temporaries in the home's remote
// work and in every folder of the output and backup trees) is gone after
// the next start; files the service did not make, the work folder's claim
// and remote work that may still wait in the home stay.
TEST(HotFolderDaemon, WhatAnEarlierRunLeftGoesAtStart) {
  DaemonHome home("tol-hfsweep");
  const std::string backup = home.path() + "/backup";
  mkdir(backup.c_str(), 0755);
  home.Configure([&](Tollomar::Configuration::CConfiguration& c) {
    c.GetFilestoreProperties()->SetBackupDocuments(true);
    c.GetFilestoreProperties()->SetBackupdir(wxString(backup.c_str(), wxConvFile));
  });
  const std::string work = home.path() + "/tmp/Tollomar/HOTFOLDER";
  const std::string remote = home.path() + "/state/remote";
  mkdir((home.path() + "/tmp/Tollomar").c_str(), 01777);
  mkdir(work.c_str(), 0700);
  mkdir((home.path() + "/state").c_str(), 0700);
  mkdir(remote.c_str(), 0700);
  const std::vector<std::string> stale = {
      work + "/.big.pdf.1a2b3c4d5e6f.processing.tmp-0123456789ab",
      work + "/.doc.txt.p7s.1a2b3c4d5e6f.processing.tol-4242abcd.tmp",
      work + "/doc.txt.p7s.1a2b3c4d5e6f.processing",
      remote + "/.x.pdf.0011223344556677.processing.tmp-abcdefabcdef",
      remote + "/.x.pdf.0011223344556677.processing.pending.tol-1a2b.tmp",
      home.Out(".earlier.txt.tol-77aa.tmp"),
      home.Out("deep/er/.x.txt.p7s.tol-2b.tmp"),
      backup + "/sub/.big.bin.tol-9f31c2.tmp",
  };
  const std::vector<std::string> kept = {work + "/notes.txt", home.Out(".download.tmp-plans"),
                                         remote + "/x.pdf.0011223344556677.processing",
                                         remote + "/x.pdf.0011223344556677.processing.sigprep"};
  for (const std::string& file : stale) {
    std::filesystem::create_directories(file.substr(0, file.rfind('/')));
    toltest::WriteFile(file, "left by a killed run");
  }
  for (const std::string& file : kept) toltest::WriteFile(file, "not to be swept");
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr();
  // The trees at the start, whether anything is placed there or not.
  for (const std::string& file : {stale[6], stale[7]}) EXPECT_FALSE(Exists(file)) << file;
  // The output folder is swept before the first placement in it.
  Put(home.In("a.txt"), "a document\n");
  ASSERT_TRUE(WaitFor([&] { return Exists(home.Out("a.txt.p7s")); }, std::chrono::seconds(60)))
      << home.Stdout();
  EXPECT_TRUE(Exists(work + "/.tollomard.lock"));
  EXPECT_TRUE(home.Stop()) << home.Stderr();
  for (const std::string& file : stale) EXPECT_FALSE(Exists(file)) << file;
  for (const std::string& file : kept) EXPECT_TRUE(Exists(file)) << file;
}

}  // namespace hotfolder::hotfolderdaemontest
