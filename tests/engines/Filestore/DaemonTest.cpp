// tollomard as a process with the hot folder on a temporary home: what is
// dropped in comes out signed, a corrupt PDF goes to the error tree, a
// folder under transfer and a file still being written wait, and a kill in
// the middle of a batch loses, damages and duplicates nothing.
#include <poll.h>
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
#include "logging/ILogTarget.h"
#include "support/LoopbackListener.h"

using namespace hotfolder;

namespace {

bool Exists(const std::string& path) { return toltest::PathExists(path); }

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
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();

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
  ASSERT_TRUE(WaitFor(
      [&] {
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
  for (const char* gone : {"invoice.pdf", "sub/deeper/report.pdf", "note.txt", "broken.pdf", "slow.txt"})
    EXPECT_FALSE(Exists(home.In(gone))) << gone;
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
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr();

  auto name = [](int i) {
    char text[32];
    snprintf(text, sizeof text, "doc%03d.txt", i);
    return std::string(text);
  };
  auto content = [](int i) { return "document number " + std::to_string(i) + "\n"; };
  for (int i = 0; i < total; ++i) toltest::WriteFile(home.In(name(i)), content(i));

  ASSERT_TRUE(WaitFor([&] { return CountFiles(home.path() + "/out") >= 120; }, std::chrono::seconds(120)));
  home.Kill();
  const size_t atKill = CountFiles(home.path() + "/out");
  ASSERT_LT(atKill, 2u * total) << "the kill came too late to land in the batch";

  // What was stored before the kill must not be signed again.
  std::map<std::string, std::string> stored;
  for (int i = 0; i < total; ++i)
    if (Exists(home.Out(name(i))) && Exists(home.Out(name(i) + ".p7s")))
      stored[name(i)] = toltest::ReadFile(home.Out(name(i) + ".p7s"));

  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr();
  ASSERT_TRUE(WaitFor([&] { return CountFiles(home.path() + "/in") == 0; }, std::chrono::seconds(120)));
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
  std::thread acceptor([&] {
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
  });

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
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr();

  const int total = 40;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < total; ++i)
    toltest::WriteFile(home.In("mail" + std::to_string(i) + ".txt"), "document " + std::to_string(i) + "\n");
  // Mailed in the signing thread, 40 documents with several events each
  // would take many minutes.
  EXPECT_TRUE(WaitFor([&] { return CountFiles(home.path() + "/in") == 0; }, std::chrono::seconds(45)))
      << CountFiles(home.path() + "/in") << " documents left after "
      << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()
      << " s";
  EXPECT_EQ(static_cast<size_t>(2 * total), CountFiles(home.path() + "/out"));
  EXPECT_GT(connections.load(), 0) << "no mail was ever attempted";
  EXPECT_TRUE(home.Stop()) << home.Stderr();
  done = true;
  acceptor.join();
  for (int fd : held) close(fd);
}
