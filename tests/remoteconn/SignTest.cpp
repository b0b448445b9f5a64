// SIGN in operation mode NETWORK with the real engine and the PKCS#12
// signer: outcomes, backup, confinement of the names (with and without
// openat2), a link swapped in while SIGNs run, results placed only into
// the folder checked (also while a second thread swaps it for a link),
// STOP during SIGN, and a kill during the backup copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/rolling/timebasedrollingpolicy.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "RemoteConnTestSupport.h"
#include "engines/NetworkConn/NetworkConnectorEngine.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/EngineMessages.h"
#include "logging/DiagnosticLogGuard.h"
#include "peers/TestPki.h"
#include "support/AtAnyExit.h"
#include "util/AtomicFile.h"
#include "util/BeneathPath.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"

using namespace rctest;

namespace {

const char kMissing[] = "FILE DOES NOT EXIST";

std::string Failed(const std::string& name, int code, const std::string& message) {
  return Processed(200, "ERROR",
                   "SIGNING DOCUMENT " + name + " IS FAILED\r\nERRORCODE " + std::to_string(code) + "\r\n" + message);
}

// The NETWORK engine with a pause inside the road, after signing.
class SlowEngine : public NetworkConnectorEngine {
 public:
  std::promise<void> inRoad;
  void OnFinishSignature() override {
    inRoad.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
};

// The NETWORK engine with a hook between signing and placing.
class HookedEngine : public NetworkConnectorEngine {
 public:
  std::function<void()> afterSigning;
  void OnFinishSignature() override {
    if (afterSigning) afterSigning();
  }
};

// The NETWORK engine with the hook, whose waits between placement
// attempts end at once.
class QuickRetriesEngine : public HookedEngine {
 public:
  bool SleepSeconds(int) override { return true; }
};

// The raw digests of `text` a signature over it may carry.
std::vector<std::string> Digests(const std::string& text) {
  std::vector<std::string> digests;
  for (const EVP_MD* md : {EVP_sha256(), EVP_sha384(), EVP_sha512()}) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr);
    digests.emplace_back(reinterpret_cast<const char*>(digest), length);
  }
  return digests;
}

bool CarriesAny(const std::string& signature, const std::vector<std::string>& digests) {
  for (const std::string& digest : digests)
    if (signature.find(digest) != std::string::npos) return true;
  return false;
}

// Without openat2 (kernels before 5.6, filtered containers) names are
// opened one component at a time; the switch holds while this lives.
class Openat2Road {
 public:
  explicit Openat2Road(bool allowed) { Tollomar::SetOpenat2Allowed(allowed); }
  ~Openat2Road() { Tollomar::SetOpenat2Allowed(true); }
};

// Every file below `folder` (links not followed) with its content.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = entry.path();
    files[path.substr(folder.size())] =
        entry.is_symlink() || !entry.is_regular_file() ? "<not a file>" : toltest::ReadFile(path);
  }
  return files;
}

// The reply's text for a result whose folder is no longer the one checked,
// in the service's language.
std::string FolderReplacedText() {
  return std::string(EngineMessages::Text(EngineMessages::FOLDER_REPLACED).utf8_str());
}

// Runs `hook` once, just before the first rename that places a result into
// a folder from the work folder (a new file by name, or the exchange with a
// document).
class PlacingSeam : public Tollomar::FileSystem {
 public:
  explicit PlacingSeam(std::function<void()> hook)
      : hook_(std::move(hook)), previous_(Tollomar::SetFileSystem(this)) {}
  ~PlacingSeam() override { Tollomar::SetFileSystem(previous_); }
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    const std::string name(to.str());
    if (hook_ && fromFolder != toFolder && (name == "doc.txt.p7s" || (flags & RENAME_EXCHANGE) != 0)) {
      const std::function<void()> run = std::move(hook_);
      hook_ = nullptr;
      run();
    }
    return Tollomar::FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }

 private:
  std::function<void()> hook_;
  Tollomar::FileSystem* previous_;
};

class Sign : public ::testing::Test {
 protected:
  void SetUp() override {
    service.Configure();
    service.Start();
    ASSERT_TRUE(service.StartSession());
    session = service.LoggedOn();
  }
  std::string Run(const std::string& line) { return service.Run(session, line); }
  // The service started anew with a NETWORK engine of class E.
  template <typename E>
  E* RestartWith() {
    service.StopCore();
    CEngineFactory::SetMakerForTest([this](int) -> ISignatureEngine* { return made = new E(); });
    service.Configure();
    service.Start();
    EXPECT_TRUE(service.StartSession());
    session = service.LoggedOn();
    return dynamic_cast<E*>(made);
  }
  Service service;
  CmdSession session;
  ISignatureEngine* made = nullptr;
};

}  // namespace

TEST_F(Sign, SignsInPlaceWithBackup) {
  const std::string pdf = toltest::ReadFile(toltest::TestDataDir() + "/filestore/small.pdf");
  toltest::WriteFile(service.in("a.pdf"), pdf);
  mkdir(service.in("sub").c_str(), 0755);
  toltest::WriteFile(service.in("sub/b.txt"), "text\nwith bare LF\n");

  EXPECT_EQ(Processed(100, "SUCCESS", "DOCUMENT a.pdf SUCCESFULLY SIGNED"), Run("SIGN a.pdf"));
  EXPECT_EQ(pdf, toltest::ReadFile(service.bak("a.pdf")));
  std::string out;
  toltest::RunCommand("pdfsig " + toltest::ShellQuote(service.in("a.pdf")), &out);
  EXPECT_NE(std::string::npos, out.find("Signature is Valid.")) << out;

  EXPECT_EQ(Processed(100, "SUCCESS", "DOCUMENT sub/b.txt SUCCESFULLY SIGNED"), Run("SIGN sub/b.txt"));
  EXPECT_EQ("text\nwith bare LF\n", toltest::ReadFile(service.bak("sub/b.txt")));
  EXPECT_EQ(0, toltest::RunCommand("openssl cms -verify -binary -inform DER -purpose any -in " +
                                       toltest::ShellQuote(service.in("sub/b.txt.p7s")) + " -content " +
                                       toltest::ShellQuote(service.in("sub/b.txt")) + " -CAfile " +
                                       toltest::ShellQuote(toltest::TestPki::Get().ca().cert) + " -out /dev/null",
                                   &out))
      << out;
  EXPECT_EQ(0u, Run("STATUS").find("100 \t SUCCESS\r\nSTATUS \t 1\r\nSTATUS-MSG \t RUNNING\r\nTOTAL \t 2\r\nSUCCESS \t 2\r\n"));
  EXPECT_EQ(1u, service.events.With("requested the signature of the document sub/b.txt").size());
}

TEST_F(Sign, NamesOutsideTheInputFolderAreRefused) {
  const std::string outside = service.home() + "/outside.txt";
  toltest::WriteFile(outside, "not yours");
  mkdir(service.in("sub").c_str(), 0755);
  toltest::WriteFile(service.in("sub/c.txt"), "inside");
  ASSERT_EQ(0, symlink(outside.c_str(), service.in("link.txt").c_str()));
  ASSERT_EQ(0, symlink(service.in("sub").c_str(), service.in("linkdir").c_str()));
  ASSERT_EQ(0, mkfifo(service.in("fifo").c_str(), 0600));
  const char* names[] = {"../outside.txt", "sub/../../outside.txt", "link.txt", "linkdir/c.txt", "fifo",
                         "sub", "missing.txt", "a\x01.txt"};
  for (bool openat2 : {true, false}) {
    Openat2Road road(openat2);
    for (const char* name : names) {
      SCOPED_TRACE(std::string(name) + (openat2 ? "" : " without openat2"));
      service.events.Clear();
      EXPECT_EQ(Failed(name[0] == 'a' ? "a\\x01.txt" : name, -1, kMissing), Run(std::string("SIGN ") + name));
      ASSERT_EQ(1u, service.events.With("not avaiable on the signature system").size());
      EXPECT_EQ(3, service.events.With("not avaiable")[0].severity);
    }
  }
  // The line is cut at blanks: below a temporary folder with a blank in its
  // name there is no absolute name to send.
  if (outside.find(' ') == std::string::npos) {
    EXPECT_EQ(Failed(outside, -1, kMissing), Run("SIGN " + outside));
  }
  EXPECT_EQ(Processed(200, "ERROR", "SIGNING DOCUMENT  IS FAILED\r\nERRORCODE -1\r\n" + std::string(kMissing)),
            Run("SIGN"));
  EXPECT_EQ("not yours", toltest::ReadFile(outside));
  EXPECT_FALSE(toltest::PathExists(outside + ".p7s"));
  EXPECT_FALSE(toltest::PathExists(service.in("sub/c.txt.p7s")));
  EXPECT_FALSE(toltest::PathExists(service.bak("outside.txt")));
}

TEST_F(Sign, LinkSwappedInWhileSigningIsNeverSigned) {
  const std::string inside = "inside document\n";
  const std::string secret = "outside secret\n";
  const std::string outside = service.home() + "/secret.txt";
  toltest::WriteFile(outside, secret);
  chmod(outside.c_str(), 0600);
  const std::vector<std::string> insideDigests = Digests(inside);
  const std::vector<std::string> outsideDigests = Digests(secret);
  const std::string race = service.in("race.txt");

  for (bool openat2 : {true, false}) {
    SCOPED_TRACE(openat2 ? "openat2" : "without openat2");
    Openat2Road road(openat2);
    toltest::WriteFile(race, inside);
    std::remove((race + ".p7s").c_str());
    // race.txt is a link to the outside file for a moment, then the
    // document again, which now and then stays long enough to be signed.
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
      for (unsigned n = 0; !stop; ++n) {
        symlink(outside.c_str(), service.in(".link").c_str());
        std::rename(service.in(".link").c_str(), race.c_str());
        std::this_thread::sleep_for(std::chrono::microseconds(500 + n % 7 * 300));
        toltest::WriteFile(service.in(".real"), inside);
        std::rename(service.in(".real").c_str(), race.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(n % 4 == 0 ? 60 : 2));
      }
    });
    // What each SIGN left: signatures over anything but the document,
    // backups of the outside file.
    int attempts = 0, signedOther = 0, backedUpOutside = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
         std::chrono::steady_clock::now() < end; ++attempts) {
      Run("SIGN race.txt");
      const std::string signature = toltest::ReadFile(race + ".p7s");
      if (!signature.empty() &&
          (!CarriesAny(signature, insideDigests) || CarriesAny(signature, outsideDigests)))
        ++signedOther;
      if (toltest::ReadFile(service.bak("race.txt")) == secret) ++backedUpOutside;
    }
    stop = true;
    flipper.join();
    EXPECT_GT(attempts, 0);
    EXPECT_EQ(0, signedOther) << "of " << attempts;
    EXPECT_EQ(0, backedUpOutside) << "of " << attempts;
    EXPECT_EQ(secret, toltest::ReadFile(outside));
    EXPECT_FALSE(toltest::PathExists(outside + ".p7s"));

    // Left alone, the document is signed.
    toltest::WriteFile(race, inside);
    EXPECT_EQ(Processed(100, "SUCCESS", "DOCUMENT race.txt SUCCESFULLY SIGNED"), Run("SIGN race.txt"));
    EXPECT_TRUE(CarriesAny(toltest::ReadFile(race + ".p7s"), insideDigests));
  }
}

TEST_F(Sign, ResultGoesOnlyIntoTheFolderChecked) {
  HookedEngine* engine = RestartWith<HookedEngine>();
  ASSERT_NE(nullptr, engine);
  const std::string pdf = toltest::ReadFile(toltest::TestDataDir() + "/filestore/small.pdf");
  const std::string outside = service.home() + "/outside";
  const std::string held = service.in(".held");
  const std::string moved = service.home() + "/moved";
  const std::string s1 = service.in("s1");
  enum When { AfterSigning, WhilePlacing };
  struct Case {
    const char* name;
    When when;
    std::function<void()> swap;
    // Where the folder checked is afterwards.
    std::string checked;
  };
  const std::vector<Case> cases = {
      {"swapped for a link to an outside folder", AfterSigning,
       [&] {
         rename(s1.c_str(), held.c_str());
         symlink(outside.c_str(), s1.c_str());
       },
       held},
      {"moved out of the tree, another folder put in its place", AfterSigning,
       [&] {
         rename(s1.c_str(), moved.c_str());
         mkdir(s1.c_str(), 0755);
       },
       moved},
      {"moved out of the tree while the result goes in", WhilePlacing,
       [&] { rename(s1.c_str(), moved.c_str()); }, moved},
  };
  for (bool openat2 : {true, false}) {
    Openat2Road road(openat2);
    for (const Case& c : cases) {
      for (const char* document : {"doc.txt", "doc.pdf"}) {
        SCOPED_TRACE(std::string(c.name) + ", " + document + (openat2 ? "" : ", without openat2"));
        std::filesystem::remove_all(s1);
        std::filesystem::remove_all(held);
        std::filesystem::remove_all(moved);
        std::filesystem::remove_all(outside);
        mkdir(s1.c_str(), 0755);
        toltest::WriteFile(s1 + "/doc.txt", "inside\n");
        toltest::WriteFile(s1 + "/doc.pdf", pdf);
        mkdir(outside.c_str(), 0755);
        toltest::WriteFile(outside + "/doc.txt", "bait\n");
        toltest::WriteFile(outside + "/doc.pdf", "bait pdf\n");
        const std::map<std::string, std::string> outsideBefore = Snapshot(outside);
        service.events.Clear();

        std::unique_ptr<PlacingSeam> seam;
        engine->afterSigning = nullptr;
        if (c.when == AfterSigning)
          engine->afterSigning = c.swap;
        else
          seam.reset(new PlacingSeam(c.swap));
        const std::string name = std::string("s1/") + document;
        EXPECT_EQ(Failed(name, -11, FolderReplacedText()), Run("SIGN " + name));
        seam.reset();

        EXPECT_EQ(outsideBefore, Snapshot(outside));
        // The folder checked holds its documents as they were, and no
        // signature.
        EXPECT_EQ("inside\n", toltest::ReadFile(c.checked + "/doc.txt"));
        EXPECT_EQ(pdf, toltest::ReadFile(c.checked + "/doc.pdf"));
        EXPECT_FALSE(toltest::PathExists(c.checked + "/doc.txt.p7s"));
        // Told at the result's place, then at the document with the code.
        const std::vector<Event> named = service.events.With(FolderReplacedText());
        ASSERT_EQ(2u, named.size());
        EXPECT_EQ(3, named[0].severity);
        EXPECT_EQ(3, named[1].severity);
        EXPECT_EQ(FolderReplacedText() + " [Errorcode: -11]", named[1].message);
        EXPECT_EQ(service.in(name), named[1].file);
      }
    }
  }
  engine->afterSigning = nullptr;
}

// A result that cannot be placed after all attempts is answered with its
// cause, never with the document API's success; the events name the
// destination and, with the cause, the document, never the work file.
TEST_F(Sign, APlacementThatFailsIsAnsweredWithItsCause) {
  QuickRetriesEngine* engine = RestartWith<QuickRetriesEngine>();
  ASSERT_NE(nullptr, engine);
  const std::string gone = service.home() + "/gone";
  const struct {
    const char* name;
    std::string document, destination;
    std::function<void()> arrange, afterSigning;
    std::string cause;
  } cases[] = {
      {"a folder in the way", "doc.txt", "doc.txt.p7s",
       [&] {
         mkdir(service.in("doc.txt.p7s").c_str(), 0755);
         toltest::WriteFile(service.in("doc.txt.p7s/kept"), "kept\n");
       },
       nullptr, std::string("The result is not placed: ") + strerror(EISDIR) + "."},
      {"the folder gone", "s2/doc.txt", "s2/doc.txt.p7s", [&] { mkdir(service.in("s2").c_str(), 0755); },
       [&] { rename(service.in("s2").c_str(), gone.c_str()); },
       std::string(EngineMessages::Text(EngineMessages::FOLDER_UNUSABLE).utf8_str())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    toltest::WriteFile(service.in(c.document), "document\n");
    engine->afterSigning = c.afterSigning;
    service.events.Clear();
    EXPECT_EQ(Failed(c.document, -11, c.cause), Run("SIGN " + c.document));
    engine->afterSigning = nullptr;
    for (const char* text : {"attempts to transfer the temporary copy", "could not be transfered"}) {
      const std::vector<Event> attempts = service.events.With(text);
      EXPECT_EQ(5u, attempts.size()) << text;
      for (const Event& e : attempts) EXPECT_EQ(service.in(c.destination), e.file) << text;
    }
    const std::vector<Event> failure = service.events.With(c.cause + " [Errorcode: -11]");
    ASSERT_EQ(1u, failure.size());
    EXPECT_EQ(service.in(c.document), failure[0].file);
    EXPECT_EQ(3, failure[0].severity);
    for (const Event& e : service.events.All()) EXPECT_EQ(std::string::npos, e.file.find(".processing")) << e.file;
  }
  EXPECT_EQ("kept\n", toltest::ReadFile(service.in("doc.txt.p7s/kept")));
  EXPECT_EQ("document\n", toltest::ReadFile(gone + "/doc.txt"));
  EXPECT_FALSE(toltest::PathExists(gone + "/doc.txt.p7s"));
}

// A result whose folder cannot be synced may be lost: the placement fails
// like any other (taken back, the document as it was), and no success is
// told; once the folder syncs again the document is signed, told once.
TEST_F(Sign, AResultWhoseFolderCannotBeSyncedIsNotTakenForSigned) {
  QuickRetriesEngine* engine = RestartWith<QuickRetriesEngine>();
  ASSERT_NE(nullptr, engine);
  // Fails every sync of the input folder with EIO while `failing`.
  class InputSyncsFail : public Tollomar::FileSystem {
   public:
    explicit InputSyncsFail(std::string in) : in_(std::move(in)) {}
    std::atomic<bool> failing{true};
    int Fsync(int fd) override {
      if (failing && FileIdentity::OfFd(fd).SameFile(FileIdentity::Of(wxString(in_.c_str(), wxConvFile)))) {
        errno = EIO;
        return -1;
      }
      return FileSystem::Fsync(fd);
    }

   private:
    const std::string in_;
  };
  const auto toldSigned = [&] {
    return service.events.With("Signature production was successful").size() +
           service.events.With("Signature creation with timestamp successful").size();
  };
  const std::string pdf = toltest::ReadFile(toltest::TestDataDir() + "/filestore/small.pdf");
  InputSyncsFail fs(service.in());
  struct Installed {
    explicit Installed(Tollomar::FileSystem* fs) : previous(Tollomar::SetFileSystem(fs)) {}
    ~Installed() { Tollomar::SetFileSystem(previous); }
    Tollomar::FileSystem* previous;
  } installed(&fs);
  for (const std::string& name : {"doc.txt", "a.pdf"}) {
    SCOPED_TRACE(name);
    const std::string content = name == "a.pdf" ? pdf : "document\n";
    toltest::WriteFile(service.in(name), content);
    service.events.Clear();
    EXPECT_EQ(Failed(name, -11, std::string("The result is not placed: ") + strerror(EIO) + "."),
              Run("SIGN " + name));
    EXPECT_EQ(0u, toldSigned());
    EXPECT_EQ(content, toltest::ReadFile(service.in(name)));
    EXPECT_FALSE(toltest::PathExists(service.in(name + ".p7s")));
  }
  fs.failing = false;
  for (const std::string& name : {"doc.txt", "a.pdf"}) {
    SCOPED_TRACE(name);
    service.events.Clear();
    EXPECT_EQ(Processed(100, "SUCCESS", "DOCUMENT " + name + " SUCCESFULLY SIGNED"), Run("SIGN " + name));
    EXPECT_EQ(1u, toldSigned());
  }
  EXPECT_TRUE(toltest::PathExists(service.in("doc.txt.p7s")));
  EXPECT_NE(pdf, toltest::ReadFile(service.in("a.pdf")));
}

TEST_F(Sign, LinkAtTheSignaturesNameIsReplacedNotWrittenThrough) {
  const std::string victim = service.home() + "/victim.p7s";
  toltest::WriteFile(victim, "not yours");
  toltest::WriteFile(service.in("d.txt"), "document\n");
  ASSERT_EQ(0, symlink(victim.c_str(), service.in("d.txt.p7s").c_str()));
  EXPECT_EQ(Processed(100, "SUCCESS", "DOCUMENT d.txt SUCCESFULLY SIGNED"), Run("SIGN d.txt"));
  EXPECT_EQ("not yours", toltest::ReadFile(victim));
  struct stat info {};
  ASSERT_EQ(0, lstat(service.in("d.txt.p7s").c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_TRUE(CarriesAny(toltest::ReadFile(service.in("d.txt.p7s")), Digests("document\n")));
}

// A second thread swaps the documents' folder for a link to an outside
// folder and back while SIGNs run: nothing outside changes, and every
// answer is a success (the result in the tree) or a failure with its cause.
TEST_F(Sign, FolderSwappedForALinkWhileSigningChangesNothingOutside) {
  HookedEngine* engine = RestartWith<HookedEngine>();
  ASSERT_NE(nullptr, engine);
  // A moment between signing and placing for the swaps to fall into.
  engine->afterSigning = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  const std::string pdf = toltest::ReadFile(toltest::TestDataDir() + "/filestore/small.pdf");
  const std::string outside = service.home() + "/outside";
  const std::string s1 = service.in("s1");
  const std::string held = service.in(".held");
  const std::string link = service.in(".link");
  mkdir(s1.c_str(), 0755);
  toltest::WriteFile(s1 + "/doc.txt", "inside\n");
  toltest::WriteFile(s1 + "/doc.pdf", pdf);
  mkdir(outside.c_str(), 0755);
  toltest::WriteFile(outside + "/doc.txt", "bait\n");
  toltest::WriteFile(outside + "/doc.txt.p7s", "bait signature\n");
  toltest::WriteFile(outside + "/doc.pdf", pdf);
  const std::map<std::string, std::string> outsideBefore = Snapshot(outside);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (unsigned n = 0; !stop && n < 20000; ++n) {
      rename(s1.c_str(), held.c_str());
      symlink(outside.c_str(), link.c_str());
      rename(link.c_str(), s1.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(300 + n % 5 * 400));
      rename(s1.c_str(), link.c_str());
      unlink(link.c_str());
      rename(held.c_str(), s1.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(n % 3 == 0 ? 4000 : 800));
    }
  });
  // The folder gone for a moment between the renames of a swap is missing.
  const std::set<std::string> causes = {
      FolderReplacedText(), kMissing, "FILE CHANGED WHILE SIGNING",
      std::string(EngineMessages::Text(EngineMessages::FOLDER_UNUSABLE).utf8_str())};
  std::map<std::string, int> answers;
  std::vector<std::string> unexpected;
  int signedText = 0, signedPdf = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int n = 0; n < 80 && std::chrono::steady_clock::now() < end; ++n) {
    const std::string name = n % 2 == 0 ? "s1/doc.txt" : "s1/doc.pdf";
    const std::string reply = Run("SIGN " + name);
    if (reply == Processed(100, "SUCCESS", "DOCUMENT " + name + " SUCCESFULLY SIGNED")) {
      ++(n % 2 == 0 ? signedText : signedPdf);
      ++answers["signed"];
      continue;
    }
    bool known = false;
    for (const std::string& cause : causes)
      for (int code : {-1, -11})
        if (reply == Failed(name, code, cause)) {
          known = true;
          ++answers[cause];
        }
    if (!known) unexpected.push_back(reply);
  }
  stop = true;
  swapper.join();

  EXPECT_TRUE(unexpected.empty()) << unexpected.front();
  EXPECT_EQ(outsideBefore, Snapshot(outside));
  ASSERT_TRUE(toltest::PathExists(s1 + "/doc.txt"));
  EXPECT_EQ("inside\n", toltest::ReadFile(s1 + "/doc.txt"));
  if (signedText > 0) {
    EXPECT_TRUE(CarriesAny(toltest::ReadFile(s1 + "/doc.txt.p7s"), Digests("inside\n")));
  }
  // Signed in place: the original bytes with one revision per signature.
  if (signedPdf > 0) {
    const std::string now = toltest::ReadFile(s1 + "/doc.pdf");
    EXPECT_TRUE(now.size() > pdf.size() && now.compare(0, pdf.size(), pdf) == 0);
  }
  std::string tally;
  for (const auto& answer : answers) tally += answer.first + ": " + std::to_string(answer.second) + "; ";
  std::cout << "[ answers  ] " << tally << std::endl;
  engine->afterSigning = nullptr;
}

TEST_F(Sign, DocumentChangedWhileSigningKeepsItsNewContent) {
  HookedEngine* engine = RestartWith<HookedEngine>();
  ASSERT_NE(nullptr, engine);
  const std::string pdf = toltest::ReadFile(toltest::TestDataDir() + "/filestore/small.pdf");
  toltest::WriteFile(service.in("a.pdf"), pdf);
  engine->afterSigning = [&] {
    toltest::WriteFile(service.in(".new"), "the replacement\n");
    std::rename(service.in(".new").c_str(), service.in("a.pdf").c_str());
  };
  EXPECT_EQ(Failed("a.pdf", -1, "FILE CHANGED WHILE SIGNING"), Run("SIGN a.pdf"));
  EXPECT_EQ("the replacement\n", toltest::ReadFile(service.in("a.pdf")));
  EXPECT_EQ(pdf, toltest::ReadFile(service.bak("a.pdf")));
  ASSERT_EQ(1u, service.events.With("replaced or changed while it was signed").size());
  EXPECT_EQ(3, service.events.With("replaced or changed while it was signed")[0].severity);
}

TEST_F(Sign, NeedsARunningNetworkEngine) {
  Run("STOP");
  EXPECT_EQ(Processed(302, "LIFECYCLE-ERROR", "SIGNATURE SESSION NOT RUNNING"), Run("SIGN a.pdf"));
  service.StopCore();
  service.Configure([](Tollomar::Configuration::CConfiguration& c) { c.SetOperationMode(0); });
  service.Start(/*fakeEngine=*/true);
  ASSERT_TRUE(service.StartSession());
  session = service.LoggedOn();
  EXPECT_EQ(Processed(502, "UNKNOWN", "SELECTED ENGINE DOESN'T SUPPORT ENQUEUING"), Run("SIGN a.pdf"));
  CmdSession anonymous;
  EXPECT_EQ(Processed(202, "PERMISSION-DENIED", "PERMISSION DENIED, PLEASE LOGON FIRST"),
            service.Run(anonymous, "SIGN a.pdf"));
}

TEST_F(Sign, StopDuringSignReturnsAfterTheDocument) {
  SlowEngine* engine = RestartWith<SlowEngine>();
  ASSERT_NE(nullptr, engine);
  toltest::WriteFile(service.in("d.txt"), "document");
  std::future<void> inRoad = engine->inRoad.get_future();
  std::string signReply;
  std::thread signer([&] {
    CmdSession own = service.LoggedOn();
    signReply = service.Run(own, "SIGN d.txt");
  });
  inRoad.wait();
  EXPECT_EQ(Processed(100, "SUCCESS"), Run("STOP"));
  // The document was finished before STOP answered.
  EXPECT_TRUE(toltest::PathExists(service.in("d.txt.p7s")));
  signer.join();
  EXPECT_EQ(Processed(100, "SUCCESS", "DOCUMENT d.txt SUCCESFULLY SIGNED"), signReply);
}

// STOP while a SIGN hashes a document far too large to finish: the road
// ends at its next chunk, STOP answers at once, and the client is told that
// its document was left as it was.
TEST_F(Sign, StopWhileSignHashesAnswersThatTheDocumentWasLeft) {
  const std::string big = service.in("big.bin");
  toltest::WriteFile(big, "head");
  const off_t size = off_t(32) << 30;
  if (truncate(big.c_str(), size) != 0) GTEST_SKIP() << "the test folder's file system takes no 32 GiB file";
  struct stat before;
  ASSERT_EQ(0, stat(big.c_str(), &before));
  if (static_cast<long long>(before.st_blocks) * 512 > (16LL << 20))
    GTEST_SKIP() << "the test folder's file system keeps no holes";
  // How far this process reads the document through any descriptor.
  const auto readOffset = [&] {
    long long offset = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path(), error).string() != big) continue;
      const std::string info = toltest::ReadFile("/proc/self/fdinfo/" + entry.path().filename().string());
      const std::string::size_type pos = info.find("pos:");
      if (pos != std::string::npos) offset = std::max(offset, std::atoll(info.c_str() + pos + 4));
    }
    return offset;
  };
  std::string signReply;
  toltest::JoinedThread signer(
      [&] {
        CmdSession own = service.LoggedOn();
        signReply = service.Run(own, "SIGN big.bin");
      },
      [this] { Run("STOP"); });
  ASSERT_TRUE(toltest::WaitFor([&] { return readOffset() > 0; }, std::chrono::seconds(120)));
  const auto stopAt = std::chrono::steady_clock::now();
  EXPECT_EQ(Processed(100, "SUCCESS"), Run("STOP"));
  signer.join();
  // Far below the time the hash takes to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(15));
  EXPECT_EQ(Failed("big.bin", -2, "Stopped before the end; the document is left as it was."), signReply);
  struct stat after;
  ASSERT_EQ(0, stat(big.c_str(), &after));
  EXPECT_EQ(before.st_size, after.st_size);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_FALSE(toltest::PathExists(big + ".p7s"));
  for (const auto& event : service.events.All()) EXPECT_NE(EVENT_ERROR, event.severity) << event.message;
}

// Killed while the backup copy of a SIGN is written (the process ends in
// the middle of the copy), then started anew: the copy's temporary is
// gone from the backup tree, and the document is signed and backed up
// when asked again.
TEST_F(Sign, KillDuringTheBackupCopyLeavesNoTemporaryAfterAStart) {
  const std::string document(256 * 1024, 'x');
  mkdir(service.in("sub").c_str(), 0755);
  toltest::WriteFile(service.in("sub/big.txt"), document);
  // The first copy of the SIGN is the backup's.
  class DieInCopy : public Tollomar::FileSystem {
   public:
    ssize_t CopyRange(int from, int to, size_t count) override {
      Tollomar::FileSystem::CopyRange(from, to, std::min<size_t>(count, 4096));
      _exit(9);
    }
    int Clone(int, int) override {
      errno = EOPNOTSUPP;
      return -1;
    }
  };
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    static DieInCopy dying;
    Tollomar::SetFileSystem(&dying);
    Run("SIGN sub/big.txt");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
  const auto temporaries = [&](const std::string& tree) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
      if (Tollomar::AtomicFile::IsTemporaryName(wxString(entry.path().filename().c_str(), wxConvFile)))
        found.push_back(entry.path());
    return found;
  };
  ASSERT_EQ(1u, temporaries(service.bak()).size()) << "the kill left no half copy";
  EXPECT_FALSE(toltest::PathExists(service.bak("sub/big.txt")));

  service.StopCore();
  service.Configure();
  service.Start();
  ASSERT_TRUE(service.StartSession());
  session = service.LoggedOn();
  EXPECT_EQ(std::vector<std::string>{}, temporaries(service.bak()));
  EXPECT_EQ(std::vector<std::string>{}, temporaries(service.in()));
  EXPECT_EQ(Processed(100, "SUCCESS", "DOCUMENT sub/big.txt SUCCESFULLY SIGNED"), Run("SIGN sub/big.txt"));
  EXPECT_EQ(document, toltest::ReadFile(service.bak("sub/big.txt")));
}

// The diagnostic log's settings roll its file into a folder inside the
// input folder: a client's SIGN of a rolled copy, by its name there or by
// a hard link beside the documents, is refused (told as one of the
// service's own files) and nothing is signed or backed up.
TEST_F(Sign, RolledDiagnosticLogCopiesAreNeverSigned) {
  const std::string diag = service.in("diag");
  ASSERT_EQ(0, mkdir(diag.c_str(), 0700));
  log4cxx::helpers::Pool pool;
  auto policy = std::make_shared<log4cxx::rolling::TimeBasedRollingPolicy>();
  LOG4CXX_DECODE_CHAR(pattern, diag + "/tollomar.%d{yyyy-MM-dd-HH-mm-ss}.log");
  LOG4CXX_DECODE_CHAR(active, diag + "/tollomar.log");
  policy->setFileNamePattern(pattern);
  auto appender = std::make_shared<log4cxx::rolling::RollingFileAppender>();
  appender->setName(LOG4CXX_STR("rolling"));
  appender->setLayout(std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n")));
  appender->setFile(active);
  appender->setRollingPolicy(policy);
  appender->activateOptions(pool);
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tollomar.SignTest.Rolling");
  logger->setAdditivity(false);
  logger->setLevel(log4cxx::Level::getInfo());
  logger->addAppender(appender);
  const std::shared_ptr<void> detached(nullptr, [&](void*) { logger->removeAllAppenders(); });
  Tollomar::Logging::GuardDiagnosticLog([](const std::string&) {});
  std::string copy;
  ASSERT_TRUE(toltest::WaitFor(
      [&] {
        LOG4CXX_INFO(logger, "a line");
        for (const auto& entry : std::filesystem::directory_iterator(diag)) {
          const std::string name = entry.path().filename();
          if (name != "tollomar.log" && name.rfind("tollomar.", 0) == 0) copy = name;
        }
        return !copy.empty();
      },
      std::chrono::seconds(30)));
  ASSERT_EQ(0, link((diag + "/" + copy).c_str(), service.in("copy.txt").c_str()));
  const std::string content = toltest::ReadFile(service.in("copy.txt"));

  for (const std::string& name : {"diag/" + copy, std::string("copy.txt")}) {
    SCOPED_TRACE(name);
    service.events.Clear();
    EXPECT_EQ(Failed(name, -1, kMissing), Run("SIGN " + name));
    EXPECT_EQ(1u, service.events.With(std::string(EngineMessages::Text(EngineMessages::OWN_FILE).utf8_str())).size());
    EXPECT_FALSE(toltest::PathExists(service.in(name + ".p7s")));
    EXPECT_FALSE(toltest::PathExists(service.bak(name)));
  }
  EXPECT_EQ(content, toltest::ReadFile(service.in("copy.txt")));
}
