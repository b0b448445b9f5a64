// The local signing road with a scripted document API: its outcome table,
// the transfer of the work file with its attempts, the work files and the
// session limit.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "EngineTestSupport.h"
#include "config/entities/CPDFSignatureAttributes.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/CSignatureSessionConstraint.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "ostrelapi/core/CVerificationResult.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "util/FileSystem.h"
#include "util/TrustedFile.h"

namespace enginetest::signroadtest {

using ostrelapi::core::CSignatureStatus;
using Tollomar::Configuration::CConfiguration;

namespace {

// One row of the outcome table. The fields down to nullDescriptor arrange the run, the rest are
// what the run must show. Rows are filled by position, so two neighbouring int fields exchanged in
// a row still compile and only shift the expectation; a new field has to be added to each row at
// the same place.
struct OutcomeRow {
  const char* name;
  std::string document;
  // Applied to the configuration while the engine starts, so it suits settings. What needs a
  // running engine, such as Pause(), belongs in `before`.
  EngineTest::Change change;
  // Answers of the scripted API, queued in this order. Rows that must end before the API is asked,
  // or whose API throws, leave it empty.
  std::vector<CSignatureStatus> script;
  // Runs once the engine is up and the script is queued, directly before the task is made and
  // signed. The test calls it without a check, so it must never be left empty.
  std::function<void(EngineTest&, ScriptedApi&)> before;
  // Selects the three-argument Sign() with a null descriptor instead of the overload that takes
  // only the task and the result.
  bool nullDescriptor;
  // Return value of Sign(). The test also branches on it: 1 must come with an API result of 0, any
  // other value with a message that tells a reason.
  int value;
  int sigResult;
  // Counters are compared as absolute numbers, which works because each row runs in a fixture and
  // an engine of its own.
  int processed;
  int failed;
  int statusAfter;
  // The complete list of event ids in order; an event too many, too few or out of turn fails the
  // row.
  std::vector<int> events;
  std::string output;  // below out/; empty: nothing may arrive there
};

// The table is a function-local static, built at the first call, so it is ready whenever the suite
// instantiation asks for its size, whatever the order of static initialisation. Callers may keep
// references into it.
const std::vector<OutcomeRow>& OutcomeRows() {
  // A function that does nothing rather than an empty one: calling an empty std::function would
  // throw std::bad_function_call in the test body.
  auto none = [](EngineTest&, ScriptedApi&) {};
  // Builds a configuration change from two modes. The inner lambda captures both numbers by value
  // because it is stored in the table and runs long after this call has returned.
  auto mode = [](int pdf, int binary) {
    return [pdf, binary](CConfiguration& c) {
      c.GetSignatureMode()->SetPDFMode(pdf);
      c.GetSignatureMode()->SetBinaryMode(binary);
      c.GetPDFSignatureAttributes()->SetTimestampURL("http://127.0.0.1:9/tsa");
    };
  };
  // Five pairs of 10398 (attempt announced) and 10365 (attempt failed), framed by the event at the
  // start and the closing error: 1 + 5 * 2 + 1 = 12 ids.
  const std::vector<int> fiveFailedTransfers = {10303, 10398, 10365, 10398, 10365, 10398,
                                                10365, 10398, 10365, 10398, 10365, 10138};
  // The position of a row is its test parameter, so a row added here runs without any further
  // registration, and one inserted in the middle renumbers those after it.
  static const std::vector<OutcomeRow> rows = {
      {"engine paused",
       "a.pdf",
       nullptr,
       {},
       [](EngineTest& t, ScriptedApi&) { t.engine->Pause(); },
       false,
       5,
       22,
       0,
       0,
       2,
       {},
       ""},
      {"session limit used up",
       "a.pdf",
       [](CConfiguration& c) {
         c.GetSignatureSessionConstraint()->SetMode(2);
         // With a limit of 0 the session is over before the first document: nothing is counted as
         // processed, yet the events that end a session are still written and the status changes
         // to 3.
         c.GetSignatureSessionConstraint()->SetLimit(0);
       },
       {},
       none,
       false,
       5,
       22,
       0,
       0,
       3,
       {10105, 10309},
       ""},
      {"no descriptor", "a.pdf", nullptr, {}, none, true, 2, 20, 0, 0, 1, {10289}, ""},
      {"ignored by configuration", "a.pdf", mode(0, 10), {}, none, false, 20, 20, 0, 0, 1, {10294}, ""},
      {"card cannot hash as configured",
       "a.pdf",
       nullptr,
       {Status(-88)},
       none,
       false,
       3,
       22,
       1,
       1,
       3,
       {10303, 11039, 10309},
       ""},
      {"card lost for good",
       "a.pdf",
       nullptr,
       {Status(-24), Status(-24), Status(-24), Status(-24), Status(-24)},
       none,
       false,
       3,
       22,
       1,
       1,
       3,
       {10303, 10241, 10370, 10309},
       ""},
      {"verification failed",
       "a.pdf",
       [](CConfiguration& c) { c.GetSignatureMode()->SetCheckSignature(true); },
       {Status(0, 0)},
       [](EngineTest&, ScriptedApi& api) {
         // The signing itself succeeds by script; the failure comes from this verification answer,
         // which the row reaches because it switches the signature check on. No 10398 is expected,
         // so a signature that fails its check is not even offered for transfer.
         api.embeddedResult = [] {
           auto* result = new ostrelapi::core::CVerificationResult();
           result->setError(-1019, "tampered");
           return result;
         };
       },
       false,
       3,
       22,
       1,
       1,
       1,
       {10303, 10221, 10300},
       ""},
      {"transfer failed",
       "sub/a.pdf",
       nullptr,
       {Status(0, 0)},
       none,
       false,
       6,
       22,
       1,
       1,
       1,
       fiveFailedTransfers,
       ""},
      {"document-API error of severity 4",
       "a.pdf",
       nullptr,
       {Status(-13, 4)},
       none,
       false,
       4,
       22,
       1,
       1,
       3,
       {10303, 10138, 10162, 10309},
       ""},
      {"other document-API error",
       "a.pdf",
       nullptr,
       {Status(-5)},
       none,
       false,
       5,
       22,
       1,
       1,
       1,
       {10303, 10138},
       ""},
      {"exception from the document API",
       "a.pdf",
       nullptr,
       {},
       [](EngineTest&, ScriptedApi& api) { api.throwOnSign = true; },
       false,
       5,
       22,
       1,
       1,
       1,
       {10303, 10138},
       ""},
      {"signed PDF",
       "a.pdf",
       nullptr,
       {Status(0, 0)},
       none,
       false,
       1,
       12,
       1,
       0,
       1,
       {10303, 10398, 10302},
       "a.pdf"},
      {"signed PDF with time stamp",
       "a.pdf",
       mode(21, 10),
       {Status(0, 0)},
       none,
       false,
       1,
       12,
       1,
       0,
       1,
       {10303, 10398, 10466},
       "a.pdf"},
      {"detached signature",
       "a.txt",
       mode(20, 10),
       {Status(0, 0)},
       none,
       false,
       1,
       13,
       1,
       0,
       1,
       {10303, 10398, 10302},
       "a.txt.p7s"},
      {"enveloping signature",
       "a.txt",
       mode(20, 11),
       {Status(0, 0)},
       none,
       false,
       1,
       12,
       1,
       0,
       1,
       {10303, 10398, 10302},
       "a.txt.p7m"},
      {"time stamp only",
       "a.txt",
       mode(20, 50),
       {Status(0, 0)},
       none,
       false,
       1,
       12,
       1,
       0,
       1,
       {10303, 10398, 10363},
       "a.txt.tsr"},
  };
  return rows;
}

// The parameter is an index into OutcomeRows(), not the row itself, which holds functions that a
// test report could not print in a useful way; SCOPED_TRACE adds the row's name instead.
class Outcome : public EngineTest, public ::testing::WithParamInterface<size_t> {};

}  // namespace

// Plays one row: start with the changed configuration, queue the answers, run the row's own step,
// sign one document, then compare the return value, result, counters, status, events and the files
// below out/.
TEST_P(Outcome, ResultValueCountersEventsAndOutput) {
  const OutcomeRow& row = OutcomeRows()[GetParam()];
  SCOPED_TRACE(row.name);
  // Only the input side gets the folder. That out/sub is missing is what makes every one of the
  // five attempts of "transfer failed" fail.
  if (row.document.find('/') != std::string::npos) mkdir(In("sub").c_str(), 0755);
  StartScripted(row.change);
  // The start's own return value is not used here; this assertion ends the test before a null
  // engine could be dereferenced.
  ASSERT_NE(nullptr, engine);
  for (const CSignatureStatus& status : row.script) api->statuses.push_back(status);
  row.before(*this, *api);
  std::unique_ptr<CTaskDescriptor> task = Task(row.document);
  SignResultDescriptor result;

  const int value =
      row.nullDescriptor ? engine->Sign(task.get(), nullptr, &result) : engine->Sign(task.get(), &result);

  EXPECT_EQ(row.value, value);
  EXPECT_EQ(row.sigResult, result.GetSigResult());
  EXPECT_EQ(row.processed, engine->GetTotalProcessed());
  EXPECT_EQ(row.failed, engine->GetTotalFailed());
  EXPECT_EQ(row.statusAfter, engine->GetStatus());
  EXPECT_EQ(row.events, Ids());
  std::string listing;
  // Lists the regular files at any depth below out/, so a stray or half-written file fails the row
  // as much as a missing one. For the output "a.pdf" the listing must be exactly "./a.pdf" and a
  // line feed; folders do not count.
  toltest::RunCommand("cd " + toltest::ShellQuote(home.path() + "/out") + " && find . -type f | sort",
                      &listing);
  EXPECT_EQ(row.output.empty() ? "" : "./" + row.output + "\n", listing);
  if (!row.output.empty()) {
    // The scripted API writes the bytes it was given as its signature, so equal content shows that
    // the right work file arrived, and arrived whole.
    EXPECT_EQ("document\n", toltest::ReadFile(Out(row.output)));
  }
  // The source stays where it was in every outcome of the road.
  EXPECT_TRUE(toltest::PathExists(In(row.document)));
  // A road that did not sign says why: never the document API's success.
  if (row.value != 1) {
    EXPECT_NE("", S(result.GetOstrelApiMessage()));
    EXPECT_NE("Success.", S(result.GetOstrelApiMessage()));
    // A document passed over by configuration or for want of a descriptor (20) is no failure, so
    // its result code is left open; only its message must differ from that of a success.
    if (row.value != 20) {
      EXPECT_NE(0, result.GetOstrelApiResult());
    }
  } else {
    EXPECT_EQ(0, result.GetOstrelApiResult());
  }
}

// The range is half open, so the parameters run from 0 to size() - 1. The type is named because 0
// and size() have different types and would not be deduced to one.
INSTANTIATE_TEST_SUITE_P(Table, Outcome, ::testing::Range<size_t>(0, OutcomeRows().size()));

// An exception thrown inside the document API has to end as an ordinary failure: it is turned into
// code -500 with its text, reported once with the code appended, and not counted as a success.
TEST_F(EngineTest, FailuresKeepTheDocumentApiAnswerAndAnExceptionIsNeverASignature) {
  ASSERT_TRUE(StartScripted());
  api->throwOnSign = true;
  std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
  SignResultDescriptor result;
  EXPECT_EQ(5, engine->Sign(task.get(), &result));
  EXPECT_EQ(-500, result.GetOstrelApiResult());
  EXPECT_EQ("General error!", S(result.GetOstrelApiMessage()));
  // at(0) throws when the event is missing, which the test framework reports as a failure;
  // operator[] on an empty vector would be undefined.
  EXPECT_EQ("General error! [Errorcode: -500]", recorder.Of(10138).at(0).message);
  EXPECT_EQ(0, engine->GetTotalSuccess());
}

// The session ends with the document that reaches the limit, not with the next one that arrives:
// the closing events follow the second signature, and the third document is refused without any
// event and without being counted.
TEST_F(EngineTest, SessionLimitOfTwoDocumentsSignsBothThenEndsTheSession) {
  ASSERT_TRUE(StartScripted([](CConfiguration& c) {
    c.GetSignatureSessionConstraint()->SetMode(2);
    c.GetSignatureSessionConstraint()->SetLimit(2);
  }));
  // Three answers for two expected signatures: should the limit not hold, the third document would
  // be signed successfully and show it, instead of failing for want of an answer.
  for (int i = 0; i < 3; ++i) api->statuses.push_back(Status(0, 0));
  SignResultDescriptor first, second, third;
  std::unique_ptr<CTaskDescriptor> a = Task("a.pdf"), b = Task("b.pdf"), c = Task("c.pdf");
  EXPECT_EQ(1, engine->Sign(a.get(), &first));
  EXPECT_EQ(1, engine->Sign(b.get(), &second));
  EXPECT_EQ(12, second.GetSigResult());
  const std::vector<int> ids = Ids();
  // The last two events are checked before the third document is offered, which proves that the
  // second one brought them.
  EXPECT_EQ(10105, ids.at(ids.size() - 2));
  EXPECT_EQ(10309, ids.back());
  // The limit concerns the session as a whole, so its event names no file.
  EXPECT_EQ("", recorder.Of(10105).at(0).file);
  // Cleared so that the empty list expected below speaks of the third document alone.
  recorder.Clear();
  EXPECT_EQ(5, engine->Sign(c.get(), &third));
  EXPECT_EQ(22, third.GetSigResult());
  EXPECT_TRUE(Ids().empty());
  EXPECT_EQ(2, engine->GetTotalProcessed());
}

// Gives each kind of document a mode of its own and reads from the recorded API call which
// descriptor was chosen, so a mix-up between two kinds shows in the properties.
TEST_F(EngineTest, DescriptorFollowsSignatureTypeAndFileType) {
  ASSERT_TRUE(StartScripted([](CConfiguration& c) {
    c.GetSignatureMode()->SetPDFMode(20);
    c.GetSignatureMode()->SetBinaryMode(10);
    c.GetSignatureMode()->SetXMLMode(11);
    c.GetSignatureMode()->SetImageMode(70);
    c.GetSignatureMode()->SetDigestMode(80);
  }));
  struct Case {
    std::string document;
    int signatureType;
    int properties;  // of the descriptor the document API was given
    int typeAfter;   // the task's signature type afterwards
  };
  // The last case is the telling one: b.pdf with signature type 0 ends with properties 0 and type
  // 3, just as a.txt does, while a.pdf with type 1 ends with 1 and 2. The file's ending alone
  // therefore does not decide.
  const std::vector<Case> cases = {
      {"a.pdf", 1, 1, 2},  {"a.txt", 1, 0, 3},   {"a.xml", 1, 8, 4},
      {"a.tif", 1, 64, 6}, {"a.dig", 1, 128, 3}, {"b.pdf", 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    api->statuses.push_back(Status(0, 0));
    std::unique_ptr<CTaskDescriptor> task = Task(c.document);
    // Set before signing because Sign() both reads the type and replaces it: for a.pdf it goes in
    // as 1 and is 2 afterwards.
    task->setSignatureType(c.signatureType);
    SignResultDescriptor result;
    engine->Sign(task.get(), &result);
    // Protects back() below, which is undefined on an empty vector.
    ASSERT_FALSE(api->Calls().empty());
    EXPECT_EQ(c.properties, api->Calls().back().properties);
    EXPECT_EQ(c.typeAfter, task->getSignatureType());
  }
}

// Although nothing is signed, the task still gets its signature type. With binary mode 11 that is
// 4, the same type an XML document gets from mode 11 in the test above.
TEST_F(EngineTest, DotFileIsPassedThroughAndTypedFromTheBinaryDescriptor) {
  ASSERT_TRUE(StartScripted([](CConfiguration& c) { c.GetSignatureMode()->SetBinaryMode(11); }));
  std::unique_ptr<CTaskDescriptor> task = Task(".profile");
  SignResultDescriptor result;
  EXPECT_EQ(20, engine->Sign(task.get(), &result));
  EXPECT_EQ(20, result.GetSigResult());
  EXPECT_EQ(4, task->getSignatureType());
  EXPECT_EQ(std::vector<int>{10294}, Ids());
}

// Mode 60 takes the source away once the document is placed, mode 61 leaves it. If the destination
// cannot be reached, both leave the source, so a failed move loses no document.
TEST_F(EngineTest, MoveAndCopyModesPlaceTheDocumentUnsigned) {
  struct Case {
    int mode;
    bool destinationWritable;
    std::vector<int> events;
    bool sourceStays;
  };
  // A destination folder that is missing is told (an event of its own).
  const std::vector<Case> cases = {{60, true, {10294, 11018}, false},
                                   {60, false, {10294, 0, 11041}, true},
                                   {61, true, {10294, 11017}, true},
                                   {61, false, {10294, 0, 11040}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each case needs an engine with another mode, so the old core goes first. The engine pointer
    // is cleared with it, so that it cannot point into a core that no longer exists.
    core.reset();
    engine = nullptr;
    ASSERT_TRUE(
        StartScripted([&](CConfiguration& config) { config.GetSignatureMode()->SetPDFMode(c.mode); }));
    const std::string name = c.destinationWritable ? "a.pdf" : "missing/a.pdf";
    // The folder is made in the input tree only; its counterpart below out/ stays missing, which
    // is the failure this case wants.
    if (!c.destinationWritable) mkdir(In("missing").c_str(), 0755);
    std::unique_ptr<CTaskDescriptor> task = Task(name);
    SignResultDescriptor result;
    EXPECT_EQ(20, engine->Sign(task.get(), &result));
    EXPECT_EQ(20, result.GetSigResult());
    EXPECT_EQ(c.events, Ids());
    EXPECT_EQ(c.sourceStays, toltest::PathExists(In(name)));
    EXPECT_EQ(c.destinationWritable, toltest::PathExists(Out(name)));
    // Placing a document unsigned must not reach the document API at all.
    EXPECT_EQ(0, api->Count("sign"));
    // The next round places under the same name; without this, the file left by the move at the
    // start would satisfy the check of the later copy.
    toltest::RunCommand("rm -f " + toltest::ShellQuote(Out("a.pdf")));
  }
}

// With the engine's trees named, "move" and "copy" reach the destination
// only through them: a destination folder that is a link places nothing.
TEST_F(EngineTest, MoveAndCopyModesPlaceOnlyThroughTheTrees) {
  struct Case {
    int mode;
    bool linked;  // out/sub is a link to a folder outside
    std::vector<int> events;
    bool sourceStays;
  };
  // A linked folder is expected to give the same events and the same surviving source as a missing
  // folder does in the test above.
  const std::vector<Case> cases = {{60, false, {10294, 11018}, false},
                                   {61, false, {10294, 11017}, true},
                                   {60, true, {10294, 0, 11041}, true},
                                   {61, true, {10294, 0, 11040}, true}};
  // Lives across all cases, so anything written through the link in one round would still be found
  // in it later.
  toltest::TempDir outside("tol-outside");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.linked ? ", linked" : ""));
    core.reset();
    engine = nullptr;
    // Given without a trailing slash, a link is removed itself and not the folder it leads to, so
    // `outside` is left alone.
    toltest::RunCommand("rm -rf " + toltest::ShellQuote(Out("sub")));
    // Fails with EEXIST from the second round on, which is harmless; hence the result is not
    // looked at.
    mkdir(In("sub").c_str(), 0755);
    if (c.linked)
      ASSERT_EQ(0, symlink(outside.path().c_str(), Out("sub").c_str()));
    else
      mkdir(Out("sub").c_str(), 0755);
    ASSERT_TRUE(StartEngine([&](CConfiguration& config) { config.GetSignatureMode()->SetPDFMode(c.mode); }));
    std::unique_ptr<CTaskDescriptor> task = Task("sub/a.pdf", "the document\n");
    SignResultDescriptor result;
    EXPECT_EQ(20, engine->Sign(task.get(), &result));
    EXPECT_EQ(c.events, Ids());
    EXPECT_EQ(c.sourceStays, toltest::PathExists(In("sub/a.pdf")));
    // Reading follows the link, so with a linked folder this would also notice a document that had
    // landed in the folder outside.
    EXPECT_EQ(!c.linked, toltest::ReadFile(Out("sub/a.pdf")) == "the document\n");
    // Empty means no entry of any kind, so even a temporary file left there by an abandoned
    // attempt would fail the case.
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  }
}

// --- Transfer of the work file ------------------------------------------------------

namespace {

// Renames fail with EIO a given number of times; everything else passes.
class FailingRenames : public Tollomar::FileSystem {
 public:
  // The number of renames to refuse; with 0 the object behaves like the plain file system from the
  // start.
  explicit FailingRenames(int failures) : failures_(failures) {}
  // Counts down and then lets renames through: with 1, the first rename fails and the second is
  // carried out. Like the system call it returns -1 and leaves the reason in errno.
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    if (failures_ > 0) {
      --failures_;
      errno = EIO;
      return -1;
    }
    // The qualified name calls the base class; an unqualified call would come back here and never
    // end.
    return FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }

 private:
  int failures_;
};

// Installs a file system for the length of a scope and puts the earlier one back in the
// destructor, so a test that leaves early does not pass its failing renames on to the next. It
// does not own the object, which has to outlive the guard.
struct FileSystemGuard {
  explicit FileSystemGuard(Tollomar::FileSystem* fs) { previous = Tollomar::SetFileSystem(fs); }
  ~FileSystemGuard() { Tollomar::SetFileSystem(previous); }
  Tollomar::FileSystem* previous;
};

}  // namespace

// The old output stands in for the document a receiver may still be using: it must be replaced
// only by a rename that succeeds, and must still be there when all attempts have failed.
TEST_F(EngineTest, TransferRetriesWithGrowingWaitsAndNeverDropsTheOldDestinationFirst) {
  struct Case {
    int failures;
    int value;
    int sigResult;
    int failed;
    std::vector<int> waits;
    std::vector<int> warnings;  // severities of the 10365 events
    std::string destination;
  };
  // Waits lie between attempts, so there is one fewer than there are attempts. One failure gives
  // one wait of 1 and one warning; five failures give the waits 1, 2, 3, 4 and no fifth, and the
  // last failure is told with severity 3 instead of 2.
  const std::vector<Case> cases = {
      {0, 1, 12, 0, {}, {}, "document\n"},
      {1, 1, 12, 0, {1}, {2}, "document\n"},
      {5, 6, 22, 1, {1, 2, 3, 4}, {2, 2, 2, 2, 3}, "old output\n"},
  };
  ASSERT_TRUE(StartScripted());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    recorder.Clear();
    toltest::WriteFile(Out("a.pdf"), "old output\n");
    api->statuses.push_back(Status(0, 0));
    std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
    SignResultDescriptor result;
    // One engine serves all cases and its waits and counters keep growing, so each case is
    // measured from where the one before it ended.
    const size_t waitsBefore = engine->Waits().size();
    const int failedBefore = engine->GetTotalFailed();
    int value;
    {
      FailingRenames fs(c.failures);
      // Declared after `fs` and therefore destroyed before it: the real file system is back before
      // the failing one is gone, and before any check below runs.
      FileSystemGuard guard(&fs);
      value = engine->Sign(task.get(), &result);
    }
    EXPECT_EQ(c.value, value);
    EXPECT_EQ(c.sigResult, result.GetSigResult());
    EXPECT_EQ(c.failed, engine->GetTotalFailed() - failedBefore);
    // Taken into one local vector so that both iterators of the range below belong to the same
    // object.
    const std::vector<int> waits = engine->Waits();
    EXPECT_EQ(c.waits, std::vector<int>(waits.begin() + static_cast<long>(waitsBefore), waits.end()));
    std::vector<int> severities;
    for (const Event& e : recorder.Of(10365)) severities.push_back(e.severity);
    EXPECT_EQ(c.warnings, severities);
    const std::vector<Event> attempts = recorder.Of(10398);
    // One attempt more than there were failures, but no more than five: 0 gives 1, 1 gives 2, 5
    // gives 5. Being an ASSERT, it also protects attempts[0].
    ASSERT_EQ(static_cast<size_t>(c.failures < 5 ? c.failures + 1 : 5), attempts.size());
    EXPECT_EQ("1. of 5 attempts to transfer the temporary copy to the signed document!", attempts[0].message);
    EXPECT_EQ(1, attempts[0].severity);
    EXPECT_EQ(c.destination, toltest::ReadFile(Out("a.pdf")));
  }
}

// A result that cannot be placed: the answer carries the cause (code and
// text), the attempts' events name the destination, and the last ERROR
// names the document with the cause; never a work file.
TEST_F(EngineTest, AResultNotPlacedNamesItsCauseTheDocumentAndTheDestination) {
  ASSERT_TRUE(StartScripted());
  // The text is a format with one %s. The first case expects the part before it, then the system's
  // words for EISDIR and a full stop.
  const std::string notPlaced = S(EngineMessages::Text(EngineMessages::NOT_PLACED));
  const struct {
    const char* name;
    const char* document;
    std::function<void(EngineTest&)> arrange;
    std::string destination;  // below out/
    std::string cause;
  } cases[] = {
      {"a folder in the way", "a.pdf",
       [](EngineTest& t) {
         // A file cannot be renamed over a folder; the system answers EISDIR. The file inside
         // shows at the end that no attempt cleared the folder away to make room.
         mkdir(t.Out("a.pdf").c_str(), 0755);
         toltest::WriteFile(t.Out("a.pdf/kept"), "kept\n");
       },
       "a.pdf", notPlaced.substr(0, notPlaced.find("%s")) + strerror(EISDIR) + "."},
      {"the folder gone", "gone/a.pdf", [](EngineTest& t) { mkdir(t.In("gone").c_str(), 0755); }, "gone/a.pdf",
       S(EngineMessages::Text(EngineMessages::FOLDER_UNUSABLE))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.Clear();
    // Has to come before Task(), which puts the document into the input folder that the second
    // case creates here.
    c.arrange(*this);
    api->statuses.push_back(Status(0, 0));
    std::unique_ptr<CTaskDescriptor> task = Task(c.document);
    SignResultDescriptor result;
    EXPECT_EQ(6, engine->Sign(task.get(), &result));
    EXPECT_EQ(-11, result.GetOstrelApiResult());
    EXPECT_EQ(c.cause, S(result.GetOstrelApiMessage()));
    // Both ids are expected five times: the last attempt is announced and reported as failed like
    // the others, although no further one follows.
    for (int id : {10398, 10365}) {
      const std::vector<Event> events = recorder.Of(id);
      EXPECT_EQ(5u, events.size()) << id;
      for (const Event& e : events) EXPECT_EQ(Out(c.destination), e.file) << id;
    }
    const std::vector<Event> failures = recorder.Of(10138);
    ASSERT_EQ(1u, failures.size());
    // The closing error names the source document, whereas the events of the attempts name the
    // destination; a reader of the log can so tell what failed from where it was to go.
    EXPECT_EQ(In(c.document), failures[0].file);
    EXPECT_EQ(3, failures[0].severity);
    EXPECT_EQ(c.cause + " [Errorcode: -11]", failures[0].message);
    // Work file names end in ".processing" and are internal, so no event, of whichever id, may
    // carry one.
    for (const Event& e : recorder.All()) EXPECT_EQ(std::string::npos, e.file.find(".processing")) << e.file;
  }
  EXPECT_EQ("kept\n", toltest::ReadFile(Out("a.pdf/kept")));
}

// --- Work files ------------------------------------------------------------------------

TEST_F(EngineTest, WorkDirectoryIsPrivateAndWorkFilesAreUniqueAndLeftOnlyOnFailure) {
  ASSERT_TRUE(StartScripted());
  struct stat st;
  // lstat does not follow links, so a link in the place of the work directory would fail the check
  // for a folder.
  ASSERT_EQ(0, lstat(WorkDir().c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly 0700.
  EXPECT_EQ(0700u, st.st_mode & 07777);
  EXPECT_EQ(geteuid(), st.st_uid);
  ASSERT_EQ(0, lstat((home.path() + "/tmp/Tollomar").c_str(), &st));
  // The level shared by all instances is open to every user but sticky: each may create a folder
  // there, and none may remove or rename that of another.
  EXPECT_EQ(01777u, st.st_mode & 07777);

  // Two documents of one name are given two different work files in the
  // work directory; the API makes them, so failures that wrote nothing
  // leave nothing behind.
  api->statuses = {Status(-5), Status(-5)};
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
    SignResultDescriptor result;
    EXPECT_EQ(5, engine->Sign(task.get(), &result));
  }
  std::vector<std::string> files;
  for (const enginetest::ApiCall& call : api->Calls())
    if (call.what == "sign") files.push_back(call.target);
  ASSERT_EQ(2u, files.size());
  EXPECT_NE(files[0], files[1]);
  for (const std::string& path : files) {
    const std::string name = path.substr(path.rfind('/') + 1);
    // Both sides are resolved before comparing, so a link somewhere in the path to the temporary
    // directory makes no difference.
    EXPECT_EQ(std::filesystem::canonical(WorkDir()), std::filesystem::canonical(path.substr(0, path.rfind('/'))));
    EXPECT_EQ(0u, name.find("a.pdf.")) << name;
    // ".processing" has 11 characters, so finding it at size - 11 means that the name ends with
    // it.
    EXPECT_EQ(name.size() - 11, name.rfind(".processing")) << name;
  }
  EXPECT_EQ(0u, WorkFiles().size());
  // A signed document leaves none behind either.
  api->statuses = {Status(0, 0)};
  std::unique_ptr<CTaskDescriptor> task = Task("b.pdf");
  SignResultDescriptor result;
  EXPECT_EQ(1, engine->Sign(task.get(), &result));
  EXPECT_EQ(0u, WorkFiles().size());
}

// A work directory that others could change is never used: a fresh folder
// of the engine's own beside it, or the service home's, instead; never the
// input tree; and without any the engine does not start, saying why. Others
// change a folder through its mode, a group with another member or an ACL
// entry; a sticky folder open to all (as /tmp) is passed.
TEST_F(EngineTest, WorkDirectoryOthersCouldChangeIsNotUsed) {
  // The configuration lies apart: in a home others may change it would not
  // be read.
  toltest::TempDir settings("tol-settings");
  context.SetConfigfile(W(settings.file("config.xml")));
  const std::string tmp = home.path() + "/tmp";
  const std::string tollomar = tmp + "/Tollomar";
  // A depositors' group: the service user and another member.
  const gid_t depositors = 47323;
  toltest::WriteFile(settings.file("group"), "toldeps:x:47323:nobody\n");
  // Valid for the whole process, not just this engine, and therefore set back at the end of the
  // test. With a group file of its own the test does not depend on the groups of the machine.
  Tollomar::TrustedFile::SetGroupFile(settings.file("group"));
  // An owner of -1 leaves the owner as it is, so only the group and its write permission make the
  // folder unfit. An ASSERT in here leaves just the lambda, not the test.
  auto shareWithGroup = [&](const std::string& folder) {
    ASSERT_EQ(0, chown(folder.c_str(), static_cast<uid_t>(-1), depositors));
    ASSERT_EQ(0, chmod(folder.c_str(), 0770));
  };
  // The entry is for a user number, so no account of that number is needed, but the setfacl tool
  // and a file system with ACLs are.
  auto grantByAcl = [&](const std::string& folder) {
    ASSERT_EQ(0, toltest::RunCommand("setfacl -m u:4711:rwx " + toltest::ShellQuote(folder)));
  };
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string prefix;  // of the work directory; empty: the engine does not start
    // What the ERROR says when it does not start; else what the WARNING
    // says of a temporary directory passed over (empty: none).
    std::string why;
  };
  // Three results are possible. An unfit temporary directory sends the work to the home with a
  // warning; an unfit folder inside a good temporary directory leads to a fresh one beside it
  // without a warning; an unfit home prevents the start. The temporary directory lies below the
  // home here, so loosening the home spoils both.
  const Case cases[] = {
      {"temporary directory sticky and open to all", [&] { chmod(tmp.c_str(), 01777); }, tollomar + "/test",
       ""},
      {"temporary directory a group with another member may write", [&] { shareWithGroup(tmp); },
       home.path() + "/work", tmp + ": the members of group 47323 may write it (mode 0770)"},
      {"temporary directory an ACL entry lets another user write", [&] { grantByAcl(tmp); },
       home.path() + "/work", tmp + ": its ACL lets user 4711 write it"},
      {"home a group with another member may write", [&] { shareWithGroup(home.path()); }, "",
       home.path() + ": the members of group 47323 may write it (mode 0770)"},
      {"home an ACL entry lets another user write", [&] { grantByAcl(home.path()); }, "",
       home.path() + ": its ACL lets user 4711 write it"},
      {"instance folder is a link",
       [&] {
         mkdir(tollomar.c_str(), 01777);
         ASSERT_EQ(0, symlink(home.path().c_str(), (tollomar + "/test").c_str()));
       },
       tmp + "/Tollomar-test-", ""},
      {"shared level of another user",
       [&] {
         mkdir(tollomar.c_str(), 01777);
         // Giving a folder to another user needs the privilege to change owners, so this case and
         // the next cannot pass under an ordinary account.
         ASSERT_EQ(0, chown(tollomar.c_str(), 4711, 4711));
       },
       tmp + "/Tollomar-test-", ""},
      {"instance folder of another user",
       [&] {
         mkdir(tollomar.c_str(), 01777);
         mkdir((tollomar + "/test").c_str(), 0700);
         ASSERT_EQ(0, chown((tollomar + "/test").c_str(), 4711, 4711));
       },
       tmp + "/Tollomar-test-", ""},
      {"temporary directory writable by others", [&] { chmod(tmp.c_str(), 0777); }, home.path() + "/work",
       tmp + ": every user may write it (mode 0777)"},
      {"nothing the service alone can change",
       [&] {
         chmod(tmp.c_str(), 0777);
         chmod(home.path().c_str(), 0777);
       },
       "", home.path() + ": every user may write it (mode 0777)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    const bool started = StartScripted();
    if (c.prefix.empty()) {
      EXPECT_FALSE(started);
      bool told = false;
      for (const Event& e : startEventRecords)
        told = told || (e.severity == 3 && e.message.find("No private work directory") != std::string::npos &&
                        e.message.find(c.why) != std::string::npos);
      EXPECT_TRUE(told) << c.why;
      // A refused start must not leave a half-made fallback folder in a home that others can
      // change.
      EXPECT_FALSE(toltest::PathExists(home.path() + "/work"));
    } else {
      ASSERT_TRUE(started);
      const std::string work = S(engine->GetWorkDirectory(false));
      // Compared as a prefix because a fresh folder's name goes on after "Tollomar-test-" and is
      // not known beforehand.
      EXPECT_EQ(0u, work.find(c.prefix)) << work;
      // Stays empty when no such warning came, which is what the cases with an empty `why` expect;
      // otherwise the whole sentence is compared, including where the files go instead.
      std::string passedOver;
      for (const Event& e : startEventRecords)
        if (e.severity == 2 && e.message.find("The temporary directory is not used") != std::string::npos)
          passedOver = e.message;
      EXPECT_EQ(c.why.empty() ? ""
                              : "The temporary directory is not used for work files (" + c.why +
                                    "); they go to " + home.path() + "/work.",
                passedOver);
      struct stat st;
      ASSERT_EQ(0, lstat(work.c_str(), &st));
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(0700u, st.st_mode & 07777);
      EXPECT_EQ(geteuid(), st.st_uid);
      // The road works there, never beside the source.
      api->statuses = {Status(-5)};
      std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
      SignResultDescriptor result;
      engine->Sign(task.get(), &result);
      ASSERT_EQ(1, api->Count("sign"));
      // The slash at the end matters: without it a folder beside the work directory whose name
      // merely begins the same would pass.
      EXPECT_EQ(0u, api->Calls().back().target.find(work + "/")) << api->Calls().back().target;
    }
    // The engine is stopped and gone before its folders are reset and removed, so nothing is still
    // at work in them.
    core->Stop();
    core.reset();
    engine = nullptr;
    // Group and ACL are undone before the modes below: as long as a folder has an extended ACL,
    // the group bits given to chmod set the ACL's mask instead of the group's own permission.
    for (const std::string& folder : {home.path(), tmp}) {
      chown(folder.c_str(), static_cast<uid_t>(-1), getegid());
      toltest::RunCommand("setfacl -b " + toltest::ShellQuote(folder));
    }
    chmod(home.path().c_str(), 0700);
    chmod(tmp.c_str(), 0755);
    // The asterisk stands outside the quotes so that the shell expands it: the content of the
    // temporary directory goes, the directory itself stays for the next case.
    toltest::RunCommand("rm -rf " + toltest::ShellQuote(tmp) + "/* " + toltest::ShellQuote(home.path()) + "/work");
  }
  Tollomar::TrustedFile::SetGroupFile("");
}

// A work folder another instance of the same id holds (its lock file
// taken) is left to it: the engine works in a folder of its own, says so,
// and keeps its remote work in the home.
TEST_F(EngineTest, WorkFolderOfAnotherInstanceIsLeftToIt) {
  const std::string shared = home.path() + "/tmp/Tollomar";
  mkdir(shared.c_str(), 01777);
  // The folder is the engine's own and private, so it would be taken if the lock did not speak
  // against it; the lock is the only thing tested here.
  mkdir((shared + "/test").c_str(), 0700);
  // Close-on-exec keeps the descriptor out of the commands the test runs. A child that inherited
  // it would go on holding the lock after the close() below.
  const int other = open((shared + "/test/.tollomard.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  // flock belongs to the opened file, not to the process. A second open() of the same file is
  // refused even within this process, so the test can play the other instance itself.
  ASSERT_EQ(0, flock(other, LOCK_EX | LOCK_NB));
  toltest::WriteFile(shared + "/test/theirs.pdf.0123.processing", "another instance's work\n");

  ASSERT_TRUE(StartScripted());
  EXPECT_EQ(shared + "/test-2", S(engine->GetWorkDirectory(false)));
  EXPECT_EQ(home.path() + "/state/remote", S(engine->GetWorkDirectory(true)));
  struct stat st;
  ASSERT_EQ(0, lstat((home.path() + "/state/remote").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  // The message must name both folders. The blank after "/test" and the full stop after "/test-2"
  // keep one name from being found inside the other.
  bool told = false;
  for (const Event& e : startEventRecords)
    told = told || (e.severity == EVENT_INFO && e.message.find(shared + "/test ") != std::string::npos &&
                    e.message.find(shared + "/test-2.") != std::string::npos);
  EXPECT_TRUE(told);
  EXPECT_EQ("another instance's work\n", toltest::ReadFile(shared + "/test/theirs.pdf.0123.processing"));

  // Once the other instance is gone, a new start takes the instance's own
  // folder again.
  close(other);
  core->Stop();
  core.reset();
  engine = nullptr;
  ASSERT_TRUE(StartScripted());
  EXPECT_EQ(shared + "/test", S(engine->GetWorkDirectory(false)));
}

// What an earlier version kept of waiting remote signatures below the
// temporary directory moves into the home; nothing there is replaced.
TEST_F(EngineTest, RemoteWorkLeftInTheTemporaryDirectoryMovesIntoTheHome) {
  const std::string old = home.path() + "/tmp/Tollomar/test/remote";
  const std::string kept = home.path() + "/state/remote";
  std::filesystem::create_directories(old);
  std::filesystem::create_directories(kept);
  // a.pdf exists only in the old place, with its record beside it, and must move as a pair; b.pdf
  // exists in both places, and the one in the home must win.
  toltest::WriteFile(old + "/a.pdf.1f2e.processing", "prepared\n");
  toltest::WriteFile(old + "/a.pdf.1f2e.processing.pending", "record\n");
  toltest::WriteFile(old + "/b.pdf.3c4d.processing", "older\n");
  toltest::WriteFile(kept + "/b.pdf.3c4d.processing", "newer\n");

  // The move is part of the start; nothing else is called before the files are checked.
  ASSERT_TRUE(StartScripted());
  EXPECT_EQ("prepared\n", toltest::ReadFile(kept + "/a.pdf.1f2e.processing"));
  EXPECT_EQ("record\n", toltest::ReadFile(kept + "/a.pdf.1f2e.processing.pending"));
  EXPECT_EQ("newer\n", toltest::ReadFile(kept + "/b.pdf.3c4d.processing"));
  // The file that could not be moved stays where it was, so neither of the two versions is lost.
  EXPECT_EQ("older\n", toltest::ReadFile(old + "/b.pdf.3c4d.processing"));
  EXPECT_FALSE(toltest::PathExists(old + "/a.pdf.1f2e.processing"));
}

// The limit passed below is 10 minutes, that is 600 seconds: files aged 601 seconds must go and
// those aged 590 must stay. Files of 3600 seconds that survive are kept for their name or because
// they are waited for, not for their age.
TEST_F(EngineTest, CleanupRemovesOnlyOldRegularWorkFilesPreparationRecordsAndTemporaries) {
  ASSERT_TRUE(StartScripted());
  const std::string dir = S(engine->GetWorkDirectory(false));
  mkdir((dir + "/folder.processing").c_str(), 0700);
  // Writes the file first and then sets back its times, since writing would renew them. times[0]
  // is the access time and times[1] the modification time; both get the same value.
  auto make = [&](const std::string& name, int ageSeconds) {
    toltest::WriteFile(dir + "/" + name, "x");
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= ageSeconds;
    times[1] = times[0];
    utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, 0);
  };
  // A work file and the two files named after it, all past the limit, go together.
  make("old.pdf.1.processing", 601);
  make("old.pdf.1.processing.sigprep", 601);
  make("old.pdf.1.processing.pam", 601);
  make("young.pdf.2.processing", 590);
  // A signature that waits for the trust service keeps its files, however old.
  for (const char* name : {"wait.pdf.3.processing", "wait.pdf.3.processing.sigprep", "wait.pdf.3.processing.pam",
                           "wait.pdf.3.processing.pending"})
    make(name, 3600);
  // Old enough, but without the ending of a work file, so it stays; the hidden file below has the
  // ending but not the form of an unfinished write, and stays too.
  make("other.pdf", 3600);
  make(".hidden.processing", 3600);
  // Unfinished writes of both atomic writers.
  make(".old.pdf.4.processing.tmp-0123456789ab", 601);
  make(".old.pdf.5.processing.pending.tol-1a2b.tmp", 601);
  make(".young.pdf.6.processing.tmp-0123456789ab", 590);
  symlink((dir + "/other.pdf").c_str(), (dir + "/link.processing").c_str());
  EXPECT_EQ(0, engine->CleanupTemp(W(dir), 10));
  std::string listing;
  // The locks of the folder stay as well.
  toltest::RunCommand("ls -A " + toltest::ShellQuote(dir) + " | grep -v '\\.lock$'", &listing);
  EXPECT_EQ(
      ".hidden.processing\n.young.pdf.6.processing.tmp-0123456789ab\nfolder.processing\nlink.processing\n"
      "other.pdf\nwait.pdf.3.processing\nwait.pdf.3.processing.pam\nwait.pdf.3.processing.pending\n"
      "wait.pdf.3.processing.sigprep\nyoung.pdf.2.processing\n",
      listing);
  // Only the engine's work folders are swept.
  EXPECT_EQ(-1, engine->CleanupTemp(W(home.path() + "/nowhere"), 10));
}

// Image mode 40 turns a picture into a PDF, which is then signed by the PDF mode. If it cannot be
// converted, the document is not given up: the binary mode signs the original, hence the ending
// .p7m.
TEST_F(EngineTest, ImagesAreConvertedToPdfOrSignedAsBinaryWhenTheyCannotBe) {
  struct Case {
    std::string image;
    std::string content;  // empty: a real JPEG
    std::vector<int> events;
    std::string output;
    bool converted;
  };
  const std::vector<Case> cases = {
      {"scan.jpg", "", {10179, 10303, 10398, 10302}, "scan.jpg.pdf", true},
      {"broken.jpg", "not an image", {10178, 10303, 10398, 10302}, "broken.jpg.p7m", false},
  };
  ASSERT_TRUE(StartScripted([](CConfiguration& c) {
    c.GetSignatureMode()->SetImageMode(40);
    c.GetSignatureMode()->SetPDFMode(20);
    c.GetSignatureMode()->SetBinaryMode(11);
  }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    recorder.Clear();
    api->statuses = {Status(0, 0)};
    const std::string content =
        c.content.empty() ? toltest::ReadFile(toltest::TestDataDir() + "/ostrelapi/pdf/background.jpg")
                          : c.content;
    std::unique_ptr<CTaskDescriptor> task = Task(c.image, content);
    SignResultDescriptor result;
    EXPECT_EQ(1, engine->Sign(task.get(), &result));
    EXPECT_EQ(c.events, Ids());
    EXPECT_TRUE(toltest::PathExists(Out(c.output)));
    EXPECT_EQ(c.converted, task->isConvertedDocument());
    // The PDF is a work file; it never lies in the input tree, and goes
    // once it is signed.
    const std::string signedSource = api->Calls().back().source;
    if (c.converted) {
      // The API was given a work file whose name begins with "scan.jpg.pdf.", and that file is
      // gone once Sign() has returned.
      EXPECT_EQ(0u, signedSource.find(WorkDir() + "/" + c.image + ".pdf.")) << signedSource;
      EXPECT_FALSE(toltest::PathExists(signedSource));
    } else {
      EXPECT_EQ(In(c.image), signedSource);
    }
    // 1 is what a PDF gets in the descriptor test above, 8 what mode 11 gives, so the value tells
    // which of the two ways was taken.
    EXPECT_EQ(c.converted ? 1 : 8, api->Calls().back().properties);
    // After a conversion every later event names the PDF.
    EXPECT_EQ(c.converted ? In(c.image + ".pdf") : In(c.image), recorder.All().back().file);
    // The events name this path, but only as a label; no such file may ever appear beside the
    // source.
    EXPECT_FALSE(toltest::PathExists(In(c.image + ".pdf")));
    if (c.converted) {
      // After a conversion the task goes by the PDF's name, so the path of the picture has to be
      // kept here.
      EXPECT_EQ(In(c.image), S(task->getDocumentDescriptor()->getOriginfile()));
    }
  }
}

// Mode 71 gives 68 where mode 70 gives 64 in the descriptor test, and the API is called just once:
// the time stamp is asked for together with the signature, so there is neither a separate call nor
// a .tsr file.
TEST_F(EngineTest, TiffSignatureWithTimeStampIsSignedIntoTheImage) {
  ASSERT_TRUE(StartScripted([](CConfiguration& c) { c.GetSignatureMode()->SetImageMode(71); }));
  api->statuses = {Status(0, 0)};
  std::unique_ptr<CTaskDescriptor> task = Task("scan.tif");
  SignResultDescriptor result;
  EXPECT_EQ(1, engine->Sign(task.get(), &result));
  EXPECT_EQ(1, api->Count("sign"));
  EXPECT_EQ(0, api->Count("timestamp"));
  EXPECT_EQ(68, api->Calls().back().properties);
  EXPECT_EQ(6, task->getSignatureType());
  EXPECT_TRUE(toltest::PathExists(Out("scan.tif")));
  EXPECT_FALSE(toltest::PathExists(Out("scan.tif.tsr")));
}

TEST_F(EngineTest, HashReportNamesTheAlgorithmAndShowsDigestFilesAsHex) {
  ASSERT_TRUE(StartScripted());
  // The length is given explicitly, so the string is exactly these two raw bytes, whatever they
  // are.
  toltest::WriteFile(In("d.dig"), std::string("\x01\xab", 2));
  toltest::WriteFile(In("empty.dig"), "");
  struct Case {
    std::string file;
    int algorithm;
    bool digest;
    std::string message;
  };
  // SHA-256 of no bytes at all, a fixed and well-known value.
  const std::string emptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // A digest file is shown as it is, not hashed again: the bytes 01 and ab become "01ab". An empty
  // one has nothing to show, so the hash of the empty document is reported, the same as without
  // the digest flag.
  const std::vector<Case> cases = {
      {"d.dig", 3, true, "Current hash value (Algorithm: SHA-512): 01ab"},
      {"empty.dig", 7, true, "Current document hash value (Algorithm: SHA-256): " + emptySha256},
      {"empty.dig", 7, false, "Current document hash value (Algorithm: SHA-256): " + emptySha256},
  };
  for (const Case& c : cases) {
    recorder.Clear();
    // The task is a temporary that lives until the end of this statement, so its descriptor and
    // content are still there during the call.
    engine->ComputeHash(W(In(c.file)), Task(c.file, "")->getDocumentDescriptor()->getContent(), c.algorithm,
                        c.digest, true);
    ASSERT_EQ(1u, recorder.All().size());
    EXPECT_EQ(c.message, recorder.All()[0].message);
    EXPECT_EQ(In(c.file), recorder.All()[0].file);
  }
}

// The road reads only what the engine holds: the document as it was
// opened, whatever its name leads to by the time it is read (another file,
// a link to the service's configuration, nothing); a record that holds
// nothing is read by no name at all.
TEST_F(EngineTest, TheRoadReadsTheHeldDocumentNeverItsName) {
  ASSERT_TRUE(StartScripted([](CConfiguration& c) { c.GetSignatureMode()->SetBinaryMode(10); }));
  const std::string path = In("a.txt");
  const struct {
    const char* name;
    std::function<void()> swap;
  } cases[] = {
      {"another file took its name",
       [&] {
         // A new file is renamed over the old name. Writing into the existing file would change
         // the very bytes the engine holds and prove nothing.
         toltest::WriteFile(path + ".new", "swapped\n");
         ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
       }},
      {"a link to the configuration took it",
       [&] {
         ASSERT_EQ(0, unlink(path.c_str()));
         // If the road opened the document by name, the text of the configuration would come out
         // as the signature.
         ASSERT_EQ(0, symlink(home.file("config.xml").c_str(), path.c_str()));
       }},
      {"its name is gone", [&] { ASSERT_EQ(0, unlink(path.c_str())); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The link of the case before has to go first, or preparing the next document could write
    // through it into the configuration. The old signature goes as well, since its equal content
    // would hide a run that placed nothing.
    unlink(path.c_str());
    unlink(Out("a.txt.p7s").c_str());
    api->statuses = {Status(0, 0)};
    // The task holds the document from here on; the name is swapped only afterwards, between
    // taking it up and signing it.
    std::unique_ptr<CTaskDescriptor> task = Task("a.txt", "held\n");
    c.swap();
    SignResultDescriptor result;
    ASSERT_EQ(1, engine->Sign(task.get(), &result));
    // The stand-in signature is the bytes the document API was handed.
    EXPECT_EQ("held\n", toltest::ReadFile(Out("a.txt.p7s")));
  }

  std::unique_ptr<CTaskDescriptor> task = Task("b.txt", "by name\n");
  // Replaces the held content by a record that holds nothing, while b.txt still lies readable
  // under its name: the road must fail rather than fall back on the path.
  task->getDocumentDescriptor()->setContent(Tollomar::HeldFile());
  const int signs = api->Count("sign");
  recorder.Clear();
  SignResultDescriptor result;
  EXPECT_EQ(5, engine->Sign(task.get(), &result));
  EXPECT_EQ(ostrelapi::core::ErrorCode::SOURCE_NOT_READABLE, result.GetOstrelApiResult());
  // The count is unchanged, so the failure comes before the document API is asked, and the error
  // is the only event.
  EXPECT_EQ(signs, api->Count("sign"));
  EXPECT_EQ(std::vector<int>{10138}, Ids());
  EXPECT_FALSE(toltest::PathExists(Out("b.txt.p7s")));
}

}  // namespace enginetest::signroadtest
