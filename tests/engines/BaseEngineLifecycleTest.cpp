// The engine's life cycle: factory, construction, Start and its refusals,
// the session limit, the prepared descriptors, and Stop with a document in
// progress.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "EngineTestSupport.h"
#include "config/entities/CCSPModuleDescriptor.h"
#include "config/entities/CPDFSignatureAttributes.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/CSignaturePosition.h"
#include "config/entities/CSignatureSessionConstraint.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/EngineMessages.h"
#include "support/AtAnyExit.h"
#include "util/FileSystem.h"
#include "util/HeldFile.h"

using namespace enginetest;
using ostrelapi::core::CSignatureStatus;
using Tollomar::Configuration::CConfiguration;

// Starts an engine against a scripted signing library and judges it by return codes, status
// numbers and the ids of the events it raises. Tests on the fixture begin with StartScripted or
// StartEngine, which set `engine` and `core` and leave the events of that start in `startEvents`;
// a later direct call to Start is judged by what `recorder` holds. What the library answers is
// queued in `api->statuses` before Sign, and hooks such as `duringSign` and `onFinish` run code
// inside a document's way through the engine. Factory registrations are shared by the whole
// process, so the test that makes them also takes them out.
TEST(EngineFactory, ModesAndRegistrations) {
  EXPECT_EQ(nullptr, CEngineFactory::GetEngine(8));
  EXPECT_EQ(nullptr, CEngineFactory::GetEngine(-1));
  // Mode 8 is out of range for registering as well as for asking: Register answers false and keeps
  // nothing.
  EXPECT_FALSE(CEngineFactory::Register(8, [] { return new TestEngine(); }));
  // One class serving two modes gives a new object per call.
  ASSERT_TRUE(CEngineFactory::Register(2, [] { return new TestEngine(); }));
  ASSERT_TRUE(CEngineFactory::Register(3, [] { return new TestEngine(); }));
  // The caller owns what GetEngine returns, hence the smart pointers.
  std::unique_ptr<ISignatureEngine> soap(CEngineFactory::GetEngine(2));
  std::unique_ptr<ISignatureEngine> smtp(CEngineFactory::GetEngine(3));
  ASSERT_NE(nullptr, soap);
  ASSERT_NE(nullptr, smtp);
  EXPECT_NE(soap.get(), smtp.get());
  // Registering nullptr empties a mode again. Left in place, the test engines would be handed to
  // later tests of the same process that ask for modes 2 or 3.
  CEngineFactory::Register(2, nullptr);
  CEngineFactory::Register(3, nullptr);
  EXPECT_EQ(nullptr, CEngineFactory::GetEngine(2));
}

TEST(BaseEngine, FreshEngineAndStartWithoutCore) {
  TestEngine engine;
  EXPECT_EQ(4, engine.GetStatus());
  EXPECT_EQ(0, engine.GetTotalProcessed());
  EXPECT_EQ(0, engine.GetTotalFailed());
  EXPECT_FALSE(engine.GetSessionStart().IsValid());
  EXPECT_EQ(nullptr, engine.GetRemoteSignConnector());
  EXPECT_FALSE(engine.IsUseRemoteSign());
  EXPECT_EQ(10, engine.GetSMIMEMode());
  // Without a core Start answers 2 and the status goes from 4 to 3, the value a stopped engine
  // has.
  EXPECT_EQ(2, engine.Start(true, ""));
  EXPECT_EQ(3, engine.GetStatus());
  // Resume does not depend on an earlier successful Start: it answers 1 and turns status 3 into 1.
  EXPECT_EQ(1, engine.Resume());
  EXPECT_EQ(1, engine.GetStatus());
  EXPECT_EQ(1, engine.Stop());
  // Stopping an engine that is already stopped is no error.
  EXPECT_EQ(1, engine.Stop());
}

TEST_F(EngineTest, StartOpensTheSessionAndAnnouncesTheLimit) {
  ASSERT_TRUE(StartScripted([](CConfiguration& c) {
    c.GetSignatureSessionConstraint()->SetMode(3);
    c.GetSignatureSessionConstraint()->SetLimit(90);
  }));
  EXPECT_TRUE(engine->GetSessionStart().IsValid());
  // Taken before Start reads its own clock, so the deadline announced can only be equal or later.
  const wxDateTime before = wxDateTime::Now();
  EXPECT_EQ(1, engine->Start(true, ""));
  const std::vector<Event> events = recorder.All();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(10305, events[0].id);
  EXPECT_EQ(10261, events[1].id);
  const wxString deadline = (before + wxTimeSpan::Minutes(90)).Format("%d.%m.%Y %H:%M");
  // The text has no seconds, so a minute may turn between `before` and Start: 10:00:59 gives
  // 11:30, while a Start at 10:01:00 announces 11:31. Both are accepted.
  const wxString later = (before + wxTimeSpan::Minutes(90) + wxTimeSpan::Minutes(1)).Format("%d.%m.%Y %H:%M");
  EXPECT_TRUE(events[1].message == " The signature session is valid to: " + S(deadline) + "." ||
              events[1].message == " The signature session is valid to: " + S(later) + ".")
      << events[1].message;
  EXPECT_TRUE(engine->CheckSessionConstraints());
  engine->Stop();
  EXPECT_FALSE(engine->GetSessionStart().IsValid());
}

TEST_F(EngineTest, SessionLimits) {
  struct Case {
    int mode;
    int limit;
    std::vector<int> events;
    std::vector<bool> allowed;  // after 0, 1, 2, 3 documents
  };
  // Only mode 2 stops documents here. With limit 3 the check passes after 0, 1 and 2 documents and
  // fails after the third; with limit 0 it fails before the first. Modes 4 and 5 carry a limit of
  // 3 too, but neither announce nor apply it.
  const std::vector<Case> cases = {{1, 0, {10216}, {true, true, true, true}},
                                   {2, 0, {10116}, {false, false, false, false}},
                                   {2, 3, {10116}, {true, true, true, false}},
                                   {4, 3, {}, {true, true, true, true}},
                                   {5, 3, {}, {true, true, true, true}}};
  ASSERT_TRUE(StartScripted());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    core->SetSessionConstraint(c.mode, c.limit);
    recorder.Clear();
    // Started again without a Stop between the cases. The four documents signed under mode 1 do
    // not count against the limit of 3 two cases later.
    ASSERT_EQ(1, engine->Start(true, ""));
    std::vector<int> ids = Ids();
    ids.erase(ids.begin());  // 10305
    EXPECT_EQ(c.events, ids);
    std::vector<bool> allowed;
    for (int documents = 0; documents < 4; ++documents) {
      allowed.push_back(engine->CheckSessionConstraints());
      // The library answers -5 rather than the 0 of the documents that succeed further down, and
      // the document still uses up one of the limit.
      api->statuses.push_back(CSignatureStatus(-5, "x", 3));
      std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
      SignResultDescriptor result;
      if (engine->CheckSessionConstraints()) engine->Sign(task.get(), &result);
      // A refused document leaves its queued status unused; clearing keeps it from being taken by
      // the next one.
      api->statuses.clear();
    }
    EXPECT_EQ(c.allowed, allowed);
  }
}

TEST_F(EngineTest, StartRefusals) {
  ASSERT_TRUE(StartScripted());
  // No certificate.
  core->SelectCertificate(nullptr);
  // The engine was running after StartScripted. A refused second Start does not leave it so: the
  // status ends at 3.
  EXPECT_EQ(6, engine->Start(true, ""));
  EXPECT_EQ((std::vector<int>{10304, 10177}), Ids());
  EXPECT_EQ(3, engine->GetStatus());
}

TEST_F(EngineTest, ChainWithoutUsableCaFolderRefusesTheLocalStart) {
  EXPECT_FALSE(StartScripted([](CConfiguration& c) {
    c.GetSignatureMode()->SetAddCertChainToSignature(true);
    c.GetSignatureMode()->SetSSLCAPath("/nonexistent/ca");
  }));
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(3, engine->GetStatus());
  const std::vector<int> ids = startEvents;
  EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), 10462));
  // The refusal comes before the library is asked to open a signer.
  EXPECT_EQ(0, api->Count("open"));
}

TEST_F(EngineTest, EmptyPinIsNeverPresentedToACard) {
  EXPECT_FALSE(StartScripted([](CConfiguration& c) {
    c.SetCSPMode(1);
    c.GetCSPModuleDescriptor()->SetAdvancedPin("");
  }));
  ASSERT_NE(nullptr, engine);
  // A card usually counts wrong PINs and locks itself, so an empty one has to be refused before
  // the library is called, not by the card's answer.
  EXPECT_EQ(0, api->Count("open-silent"));
  EXPECT_EQ(3, engine->GetStatus());
  EXPECT_NE(startEvents.end(), std::find(startEvents.begin(), startEvents.end(), 10304));
}

TEST_F(EngineTest, TimestampOnlyInstanceNeedsItsServer) {
  struct Case {
    int binaryMode;
    std::string url;
    int result;
    int event;
  };
  // Binary mode 50 is the one that needs the time-stamp server: with no URL the start fails with
  // 2, with a URL it succeeds. Mode 10 starts without one.
  const std::vector<Case> cases = {
      {50, "", 2, 10393}, {50, "http://127.0.0.1:9/tsa", 1, 10362}, {10, "", 1, 10362}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binaryMode);
    core.reset();
    // Cleared along with the core, so that the check below proves that the new start has set it.
    engine = nullptr;
    // The result is not checked: the start under test is the one below, after the core was made a
    // time-stamp instance.
    StartScripted([&](CConfiguration& config) {
      config.GetSignatureMode()->SetBinaryMode(c.binaryMode);
      config.GetPDFSignatureAttributes()->SetTimestampURL(W(c.url));
    });
    ASSERT_NE(nullptr, engine);
    core->SetTimestampInstance(true);
    // Drops the events of the first start, so that the first id read below belongs to the second.
    recorder.Clear();
    EXPECT_EQ(c.result, engine->Start(true, ""));
    ASSERT_FALSE(Ids().empty());
    EXPECT_EQ(c.event, Ids()[0]);
  }
}

// --- Prepared descriptors ------------------------------------------------------------------

namespace {

struct DescriptorRow {
  const char* name;
  EngineTest::Change change;
  std::vector<int> properties;  // PDF, binary, image, image2, XML, digest, other
  int smimeMode;
  std::vector<bool> url;  // the same order: the time-stamp URL is set
  bool event10209;
};

// Builds the table on first use. The rows also show how digest mode 81 follows the binary mode:
// binary 10, 50 and 11 give the digest descriptor 0, 4 and 8, the same as the binary one. Digest
// modes 80, 50 and 10 give 128, 4 and 0 whatever the binary mode.
const std::vector<DescriptorRow>& DescriptorRows() {
  auto modes = [](int pdf, int binary, int image, int xml, int digest) {
    // Captures by copy, because the returned function runs long after `modes` has returned.
    return [=](CConfiguration& c) {
      ClearPositions(c);
      c.GetSignatureMode()->SetPDFMode(pdf);
      c.GetSignatureMode()->SetBinaryMode(binary);
      c.GetSignatureMode()->SetImageMode(image);
      c.GetSignatureMode()->SetXMLMode(xml);
      c.GetSignatureMode()->SetDigestMode(digest);
      // The URL is configured in each row, so a false in the `url` column means that the mode
      // leaves it out, not that there was none.
      c.GetPDFSignatureAttributes()->SetTimestampURL("http://tsa.example/");
    };
  };
  const std::vector<bool> noUrl(7, false);
  static const std::vector<DescriptorRow> rows = {
      {"plain modes", modes(20, 10, 40, 10, 81), {1, 0, 8, 8, 0, 0, 0}, 10, noUrl, false},
      {"binary time stamp",
       modes(20, 50, 40, 10, 81),
       {1, 4, 8, 8, 0, 4, 0},
       50,
       {false, true, false, false, false, true, false},
       false},
      {"binary enveloping", modes(20, 11, 40, 10, 81), {1, 8, 8, 8, 0, 8, 0}, 11, noUrl, false},
      {"TIFF with time stamp",
       modes(21, 10, 71, 50, 80),
       {5, 0, 68, 8, 4, 128, 0},
       10,
       {true, false, true, false, true, false, false},
       false},
      {"visible without default position",
       modes(22, 10, 10, 11, 50),
       {3, 0, 0, 0, 8, 4, 0},
       10,
       {false, false, false, false, false, true, false},
       false},
      {"visible with a missing appearance",
       [modes](CConfiguration& c) {
         // Has to run first: it clears the positions, and would remove the one added below.
         modes(23, 10, 10, 10, 10)(c);
         auto* position = new Tollomar::Configuration::CSignaturePosition();
         position->setDefault(true);
         position->setDefinition("/nonexistent/appearance.xml");
         c.AddPosition(position);
       },
       {5, 0, 0, 0, 0, 0, 0},
       10,
       {true, false, false, false, false, false, false},
       true},
  };
  return rows;
}

// The parameter is a row's index, not the row, so a failure would show only a number; the test
// adds the row's name to the trace.
class Descriptors : public EngineTest, public ::testing::WithParamInterface<size_t> {};

}  // namespace

TEST_P(Descriptors, PropertiesUrlsAndSmimeMode) {
  const DescriptorRow& row = DescriptorRows()[GetParam()];
  SCOPED_TRACE(row.name);
  StartScripted(row.change);
  ASSERT_NE(nullptr, engine);
  // The order has to match the columns of DescriptorRow, since the vectors are compared place by
  // place.
  const std::vector<ostrelapi::core::CSignatureDescriptor*> descriptors = {
      engine->Descriptors().Pdf(),    engine->Descriptors().Binary(), engine->Descriptors().Image(),
      engine->Descriptors().Image2(), engine->Descriptors().Xml(),    engine->Descriptors().Digest(),
      engine->Descriptors().Other()};
  std::vector<int> properties;
  std::vector<bool> url;
  for (auto* d : descriptors) {
    properties.push_back(d->getProperties());
    url.push_back(!d->getTimestampURL().empty());
  }
  EXPECT_EQ(row.properties, properties);
  EXPECT_EQ(row.url, url);
  EXPECT_EQ(row.smimeMode, engine->GetSMIMEMode());
  EXPECT_EQ(row.event10209, std::find(startEvents.begin(), startEvents.end(), 10209) != startEvents.end());
  EXPECT_EQ(nullptr, engine->Descriptors().Pdf()->getFormfields());
  // Overrides what the row had set up: in the row with the binary time stamp the digest descriptor
  // goes from 4 with a URL to 128 without one.
  engine->SetDigestPKCS1();
  EXPECT_EQ(128, engine->Descriptors().Digest()->getProperties());
  EXPECT_TRUE(engine->Descriptors().Digest()->getTimestampURL().empty());
}

// The end of the range is exclusive: six rows give the indexes 0 to 5, and a new row is picked up
// by itself.
INSTANTIATE_TEST_SUITE_P(Table, Descriptors, ::testing::Range<size_t>(0, DescriptorRows().size()));

// --- Stop -----------------------------------------------------------------------------------

TEST_F(EngineTest, StopWaitsForTheDocumentInProgress) {
  ASSERT_TRUE(StartScripted());
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // `entered` can be set only once, a second time throws, so only one document may get this far.
  // The last Sign of the test is refused before it reaches the library.
  api->duringSign = [&entered, released] {
    entered.set_value();
    released.wait();
  };
  api->statuses = {CSignatureStatus(0, "", 0)};
  std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
  SignResultDescriptor result;
  std::future<int> signing =
      std::async(std::launch::async, [&] { return engine->Sign(task.get(), &result); });
  // Without this wait Stop could come first, and the document would be refused instead of being in
  // progress.
  entered.get_future().wait();
  std::future<int> stopping = std::async(std::launch::async, [&] { return engine->Stop(); });
  // Stop must still be blocked after 300 ms. The checks up to the release are EXPECT on purpose:
  // returning early would destroy the two futures, whose destructors wait for threads that nobody
  // releases any more.
  EXPECT_EQ(std::future_status::timeout, stopping.wait_for(std::chrono::milliseconds(300)));
  EXPECT_TRUE(engine->GetSessionStart().IsValid());
  release.set_value();
  EXPECT_EQ(1, signing.get());
  EXPECT_EQ(1, stopping.get());
  EXPECT_EQ(12, result.GetSigResult());
  EXPECT_FALSE(engine->GetSessionStart().IsValid());
  // A document after the stop is refused.
  SignResultDescriptor later;
  EXPECT_EQ(5, engine->Sign(task.get(), &later));
}

TEST_F(EngineTest, StopFromTheRoadItselfOnlyMarksTheEngineStopped) {
  ASSERT_TRUE(StartScripted());
  api->statuses = {CSignatureStatus(0, "", 0)};
  int stopResult = 0;
  bool sessionDuringRoad = false;
  // Runs within Sign, on the same thread. A Stop that waited here for the document in progress
  // would wait for itself, so it answers at once and the session is closed only when Sign is
  // through.
  engine->onFinish = [&] {
    stopResult = engine->Stop();
    sessionDuringRoad = engine->GetSessionStart().IsValid();
  };
  std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
  SignResultDescriptor result;
  EXPECT_EQ(1, engine->Sign(task.get(), &result));
  EXPECT_EQ(1, stopResult);
  EXPECT_TRUE(sessionDuringRoad);
  EXPECT_EQ(3, engine->GetStatus());
  EXPECT_FALSE(engine->GetSessionStart().IsValid());
}

TEST_F(EngineTest, WaitsEndWithinASecondOfAStop) {
  ASSERT_TRUE(StartScripted());
  engine->realWaits = true;
  const auto start = std::chrono::steady_clock::now();
  std::future<bool> waiting = std::async(std::launch::async, [&] { return engine->SleepSeconds(30); });
  // Gives the other thread time to be inside its wait before the stop comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  engine->Stop();
  EXPECT_FALSE(waiting.get());
  // Far below the 30 seconds asked for, yet wide enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The stop ends only the waits of its own session: after a new start a wait runs to its end
  // again.
  EXPECT_EQ(1, engine->Start(true, ""));
  EXPECT_TRUE(engine->SleepSeconds(0));
}

// Without names for open files (no /proc) the document library could
// only read documents by their paths again: the engine does not start,
// and says why.
TEST_F(EngineTest, WithoutDescriptorNamesTheEngineDoesNotStart) {
  // The setting is static and would reach later tests; the destructor resets it also when an
  // ASSERT leaves the test early.
  struct Restore {
    ~Restore() { Tollomar::HeldFile::SetNamesAvailableForTest(-1); }
  } restore;
  Tollomar::HeldFile::SetNamesAvailableForTest(0);
  EXPECT_FALSE(StartEngine());
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(CBaseEngine::STATUS_STOPPED, engine->GetStatus());
  const std::string why = S(EngineMessages::Text(EngineMessages::NO_DESCRIPTOR_NAMES));
  int told = 0;
  for (const Event& e : startEventRecords) told += e.message == why && e.severity == EVENT_ERROR ? 1 : 0;
  EXPECT_EQ(1, told);
}

namespace {

// MakePrivateCopy of an engine, from outside.
class CopyMaker : public TestEngine {
 public:
  static wxString Copy(CBaseEngine* engine, int fd, const wxString& name, Tollomar::HeldFile* held) {
    // Naming the member through the derived class satisfies the access check, while the pointer's
    // type belongs to CBaseEngine, so it can be applied to an engine that is no CopyMaker.
    return (engine->*(&CopyMaker::MakePrivateCopy))(fd, name, held, true);
  }
};

// A file system without files of no name, or that cannot give them one.
class NoUnnamedFiles : public Tollomar::FileSystem {
 public:
  // False fails at the opening, so the copy has to be made under a name from the start. True lets
  // the unnamed file be opened and fails only when it is to get its name, so the engine has to
  // change its way halfway through.
  explicit NoUnnamedFiles(bool open) : open_(open) {}
  int OpenUnnamed(int folder, int flags, mode_t mode) override {
    if (!open_) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return FileSystem::OpenUnnamed(folder, flags, mode);
  }
  int LinkUnnamed(int, int, const Tollomar::EntryName&) override {
    errno = EXDEV;
    return -1;
  }

 private:
  bool open_;
};

}  // namespace

// A private copy, whichever way the file system lets it be made: the
// source's bytes (a hole too) and permission bits without set-id bits, one
// work file and nothing else, held open for reading (what the road reads,
// whatever its name leads to later).
TEST_F(EngineTest, PrivateCopyIsTheSourceWhicheverWayItIsMade) {
  ASSERT_TRUE(StartEngine());
  const std::string source = In("a.pdf");
  toltest::WriteFile(source, "%PDF-1.7 head");
  {
    const int fd = open(source.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Writes 4 bytes at offset 1048576, behind the 13 bytes of the head: a file of 1048580 bytes
    // whose middle is a hole that reads as zeros.
    ASSERT_EQ(4, pwrite(fd, "tail", 4, 1 << 20));
    close(fd);
  }
  // Set after the writing, since a write may clear the set-group-id bit. The copy is expected to
  // have 0754.
  ASSERT_EQ(0, chmod(source.c_str(), 02754));
  const std::string content = toltest::ReadFile(source);
  NoUnnamedFiles noOpen(false), noLink(true);
  Tollomar::FileSystem* const ways[] = {nullptr, &noOpen, &noLink};
  for (Tollomar::FileSystem* way : ways) {
    SCOPED_TRACE(way == nullptr ? "unnamed" : way == &noOpen ? "no unnamed file" : "no link");
    Tollomar::HeldFile held;
    wxString copy;
    {
      // Covers only the making of the copy; the checks below run without the replaced file system.
      const toltest::FileSystemScope scope(way);
      const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      copy = CopyMaker::Copy(engine, fd, "a.pdf", &held);
      // Closed before the checks, so `held` cannot depend on the source's descriptor.
      close(fd);
    }
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(content, toltest::ReadFile(S(copy)));
    struct stat st {};
    ASSERT_EQ(0, stat(S(copy).c_str(), &st));
    EXPECT_EQ(0754u, st.st_mode & 07777);
    EXPECT_EQ(1u, WorkFiles().size());
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(O_RDONLY, fcntl(held.fd(), F_GETFL) & O_ACCMODE);
    // Removing the name shows that `held` still reads the same bytes through its descriptor. It
    // also clears the folder, so that the next way again finds exactly one work file.
    unlink(S(copy).c_str());
    EXPECT_EQ(content, toltest::ReadFile(held.Name()));
  }
}
