// The remote signing road with a scripted remote-signing processor.
#include <sys/stat.h>

#include "EngineTestSupport.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/CSignatureSessionConstraint.h"
#include "engines/base/CRemoteSignProcessorFactory.h"
#include "engines/base/IRemoteSignProcessor.h"
#include "engines/base/entities/CRemoteSignTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "ostrelapi/core/CVerificationResult.h"

namespace enginetest::remoteroadtest {

using Tollomar::Configuration::CConfiguration;

namespace {

// What the scripted processor answers, and what it was asked.
struct ProcessorScript {
  // Returned by SignDocument as it stands. With 1 the next step is handed on too; with another
  // value the result keeps the next step it had.
  int rc = 1;
  // Copied into the result together with the message on each answered call, whatever rc is, so a
  // refusal can carry its own code and text.
  int code = 0;
  std::string message;
  // 0 makes the step the final one. The tests use 1 and 2 for a signature that waits for a further
  // step, and 3 for a step the engine must refuse.
  int nextStep = 0;
  struct Call {
    std::string work;
    int step;
  };
  // Answered calls in order. Empty means that the engine gave up before it reached the processor,
  // which is what processorCalled in the table checks.
  std::vector<Call> calls;
};

// Plays the remote signer without a network: it notes the call, copies the source into the work
// file so that the engine has something to check and move, and answers from the script. The script
// is shared with the fixture, which can change the answers between steps and read the calls
// without holding the processor itself.
class FakeProcessor : public IRemoteSignProcessor {
 public:
  explicit FakeProcessor(std::shared_ptr<ProcessorScript> script) : script_(std::move(script)) {}
  int Initialize(TollomarCore*, TaskFileOpener) override { return 1; }
  void PrepareCall(const CRemoteSignCertInfo*) override {}
  void Cancel() override {}
  IRemoteSignConnector* GetRemoteSignConnector() override { return nullptr; }
  int SignDocument(const Tollomar::HeldFile& source, wxString workFile, CTaskDescriptor* task,
                   CRemoteSignTaskDescriptor* remoteTask, ostrelapi::core::CSignatureDescriptor* descriptor,
                   SignResultDescriptor* result, const ostrelapi::core::StopToken&) override {
    // Leaves before the call is noted, so a missing argument shows up as a processor that was not
    // called.
    if (task == nullptr || remoteTask == nullptr || descriptor == nullptr || result == nullptr) return 6;
    script_->calls.push_back({S(workFile), remoteTask->GetStep()});
    // The prepared document at the first step, completed at the last.
    toltest::WriteFile(S(workFile), toltest::ReadFile(source.Name()));
    result->SetOstrelApiResult(script_->code);
    result->SetOstrelApiMessage(W(script_->message));
    if (script_->rc == 1) result->SetNextStep(script_->nextStep);
    return script_->rc;
  }

 private:
  std::shared_ptr<ProcessorScript> script_;
};

class RemoteTest : public EngineTest {
 public:
  // The maker is held by the factory, outside the fixture, and captures `this`; left in place, it
  // would reach into a destroyed fixture when the next test asks for a processor.
  ~RemoteTest() override { CRemoteSignProcessorFactory::SetMakerForTest(nullptr); }

  // Starts the engine with remote signing on, PDF mode 20 and binary mode 10. `change` runs last
  // and so can override these, as the row with PDF mode 60 does. Without a processor the maker
  // returns null.
  bool StartRemote(const Change& change = nullptr, bool withProcessor = true) {
    CRemoteSignProcessorFactory::SetMakerForTest([this, withProcessor]() -> IRemoteSignProcessor* {
      return withProcessor ? new FakeProcessor(script) : nullptr;
    });
    return StartScripted([change](CConfiguration& c) {
      c.GetRemoteSignDescriptor()->SetActivated(true);
      c.GetSignatureMode()->SetPDFMode(20);
      c.GetSignatureMode()->SetBinaryMode(10);
      if (change) change(c);
    });
  }

  // The remote descriptor is new for each step and carries just the number; whatever ties two
  // steps together has to come from the task.
  int Step(CTaskDescriptor* task, int step, SignResultDescriptor* result) {
    CRemoteSignTaskDescriptor remote;
    remote.SetStep(step);
    return engine->SignRemote(task, &remote, result);
  }

  std::shared_ptr<ProcessorScript> script = std::make_shared<ProcessorScript>();
};

// One call of SignRemote and what must follow. `change` shapes the configuration before the start,
// `before` the running engine, the API or the script. `value` is the call's return value,
// `sigResult` the outcome in the result: in these rows 12 is embedded, 13 detached, 20 not signed
// and 22 failed. `events` are the ids in the order raised, `output` the sole file expected below
// out/, empty for none.
struct RemoteRow {
  const char* name;
  std::string document;
  EngineTest::Change change;
  std::function<void(RemoteTest&)> before;
  int step;
  int value;
  int sigResult;
  int processed;
  int failed;
  std::vector<int> events;
  std::string output;
  bool processorCalled;
};

const std::vector<RemoteRow>& Rows() {
  auto none = [](RemoteTest&) {};
  static const std::vector<RemoteRow> rows = {
      {"engine paused",
       "a.pdf",
       nullptr,
       [](RemoteTest& t) { t.engine->Pause(); },
       0,
       5,
       22,
       0,
       0,
       {},
       "",
       false},
      {"digest file is not signed", "a.dig", nullptr, none, 0, 20, 20, 0, 0, {10294}, "", false},
      {"moved by configuration",
       "a.pdf",
       [](CConfiguration& c) { c.GetSignatureMode()->SetPDFMode(60); },
       none,
       0,
       20,
       20,
       0,
       0,
       {10294, 11018},
       "a.pdf",
       false},
      {"step waiting for a TAN is not signed yet",
       "a.pdf",
       nullptr,
       [](RemoteTest& t) { t.script->nextStep = 1; },
       0,
       1,
       20,
       0,
       0,
       {10303},
       "",
       true},
      {"final step", "a.pdf", nullptr, none, 0, 1, 12, 1, 0, {10303, 10460}, "a.pdf", true},
      {"final later step logs no hash", "a.pdf", nullptr, none, 2, 1, 12, 1, 0, {10460}, "a.pdf", true},
      {"detached final step", "a.txt", nullptr, none, 0, 1, 13, 1, 0, {10303, 10460}, "a.txt.p7s", true},
      {"check after the final step fails",
       "a.pdf",
       [](CConfiguration& c) { c.GetSignatureMode()->SetCheckSignature(true); },
       [](RemoteTest& t) {
         // Makes the check of the embedded signature report an error although the processor
         // succeeded: the row expects 3 and nothing in out/.
         t.api->embeddedResult = [] {
           auto* result = new ostrelapi::core::CVerificationResult();
           result->setError(-1019, "tampered");
           return result;
         };
       },
       0,
       3,
       22,
       1,
       1,
       {10303, 10221, 10300},
       "",
       true},
      {"move after the final step fails",
       "sub/a.pdf",
       nullptr,
       none,
       0,
       6,
       22,
       1,
       1,
       {10303, 10365, 10138},
       "",
       true},
      {"processor refuses with a code",
       "a.pdf",
       nullptr,
       [](RemoteTest& t) {
         // The processor's 6 must not come through as the engine's return value: the row expects
         // 5, while 6 is what the row above expects for a failed move.
         t.script->rc = 6;
         t.script->code = 4711;
         t.script->message = "gateway says no";
       },
       0,
       5,
       22,
       1,
       1,
       {10303, 10138},
       "",
       true},
      {"unknown step fails and moves nothing", "a.pdf", nullptr, none, 7, 5, 22, 0, 1, {10138}, "", false},
      {"unknown next step fails",
       "a.pdf",
       nullptr,
       [](RemoteTest& t) { t.script->nextStep = 3; },
       0,
       5,
       22,
       1,
       1,
       {10303, 10138},
       "",
       true},
  };
  return rows;
}

// The parameter is an index into Rows(), not the row itself; SCOPED_TRACE supplies the readable
// name.
class RemoteRoad : public RemoteTest, public ::testing::WithParamInterface<size_t> {};

}  // namespace

TEST_P(RemoteRoad, OutcomeOfOneStep) {
  const RemoteRow& row = Rows()[GetParam()];
  SCOPED_TRACE(row.name);
  // Made below in/ only, before the task names a document there. The row that uses it expects the
  // move to the output to fail.
  if (row.document.find('/') != std::string::npos) mkdir(In("sub").c_str(), 0755);
  ASSERT_TRUE(StartRemote(row.change));
  // Has to follow the start, as rows pause the engine or replace an answer of the API.
  row.before(*this);
  std::unique_ptr<CTaskDescriptor> task = Task(row.document);
  SignResultDescriptor result;
  EXPECT_EQ(row.value, Step(task.get(), row.step, &result));
  EXPECT_EQ(row.sigResult, result.GetSigResult());
  EXPECT_EQ(row.processed, engine->GetTotalProcessed());
  EXPECT_EQ(row.failed, engine->GetTotalFailed());
  EXPECT_EQ(row.events, Ids());
  EXPECT_EQ(row.processorCalled, !script->calls.empty());
  // A step that did not sign says why: never the document API's success.
  if (row.value != 1) {
    EXPECT_NE("", S(result.GetOstrelApiMessage()));
    EXPECT_NE("Success.", S(result.GetOstrelApiMessage()));
    // 20 means left unsigned, not failed, so a message is required but no error code.
    if (row.value != 20) {
      EXPECT_NE(0, result.GetOstrelApiResult());
    }
  }
  // Lists the whole tree, so a stray work file in out/ fails the row as well. For output
  // "a.txt.p7s" the listing must be exactly "./a.txt.p7s" and a line end.
  std::string listing;
  toltest::RunCommand("cd " + toltest::ShellQuote(home.path() + "/out") + " && find . -type f | sort",
                      &listing);
  EXPECT_EQ(row.output.empty() ? "" : "./" + row.output + "\n", listing);
}

INSTANTIATE_TEST_SUITE_P(Table, RemoteRoad, ::testing::Range<size_t>(0, Rows().size()));

TEST_F(RemoteTest, StepsOfOneSignatureShareTheirWorkFileAndAnnounceOverridesOnce) {
  // PDF mode 10 gives a detached signature, hence the .p7s names below.
  ASSERT_TRUE(StartRemote([](CConfiguration& c) { c.GetSignatureMode()->SetPDFMode(10); }));
  std::unique_ptr<CTaskDescriptor> first = Task("doc.pdf");
  first->setReason("R1");
  first->setTaskToken("token-1");
  script->nextStep = 2;
  SignResultDescriptor waiting;
  EXPECT_EQ(1, Step(first.get(), 0, &waiting));
  EXPECT_EQ(2, waiting.GetNextStep());
  // The call succeeded, yet the document still counts as not signed while a step is outstanding.
  EXPECT_EQ(20, waiting.GetSigResult());
  EXPECT_EQ((std::vector<int>{10303, 10375}), Ids());

  recorder.Clear();
  // A second descriptor with the same document and token stands for the client's next request. The
  // work file must be found again from these values, not from the first object.
  std::unique_ptr<CTaskDescriptor> later = Task("doc.pdf", "");
  later->setReason("R1");
  later->setTaskToken("token-1");
  script->nextStep = 0;
  SignResultDescriptor done;
  EXPECT_EQ(1, Step(later.get(), 2, &done));
  // Neither the hash event 10303 nor the override event 10375 comes again, though the reason is
  // set on this task too.
  EXPECT_EQ((std::vector<int>{10460}), Ids());
  ASSERT_EQ(2u, script->calls.size());
  const std::string work = script->calls[0].work;
  EXPECT_EQ(work, script->calls[1].work);
  EXPECT_EQ(0u, work.find(home.path() + "/state/remote/doc.pdf.p7s.")) << work;
  // ".processing" has 11 characters, so this pins it to the very end of the name.
  EXPECT_EQ(work.size() - 11, work.rfind(".processing"));
  EXPECT_TRUE(toltest::PathExists(Out("doc.pdf.p7s")));
  EXPECT_FALSE(toltest::PathExists(work));

  // Another task of the same document gets a work file of its own.
  std::unique_ptr<CTaskDescriptor> other = Task("doc.pdf", "");
  other->setTaskToken("token-2");
  SignResultDescriptor third;
  Step(other.get(), 0, &third);
  // Had the processor not been called, back() would still be the previous call with the same work
  // file, and this would fail.
  EXPECT_NE(work, script->calls.back().work);
}

TEST_F(RemoteTest, WithoutProcessorEveryStepIsTheGeneralFailure) {
  ASSERT_TRUE(StartRemote(nullptr, false));
  std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
  SignResultDescriptor result;
  EXPECT_EQ(5, Step(task.get(), 0, &result));
  EXPECT_EQ(22, result.GetSigResult());
  // The code appears both in the event's text and in the result; at(0) throws if the event was not
  // raised.
  EXPECT_EQ("General error! [Errorcode: -500]", recorder.Of(10138).at(0).message);
  EXPECT_EQ(-500, result.GetOstrelApiResult());
}

// A step reads only what the engine holds: a record that holds nothing
// is refused before the hash or the processor could read it by name.
TEST_F(RemoteTest, AStepWithoutTheHeldDocumentReadsNoName) {
  ASSERT_TRUE(StartRemote());
  std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
  // Only the held content is taken away; the descriptor still names the document, so a step
  // falling back to the name would be noticed.
  task->getDocumentDescriptor()->setContent(Tollomar::HeldFile());
  SignResultDescriptor result;
  EXPECT_EQ(5, Step(task.get(), 0, &result));
  EXPECT_EQ(-10, result.GetOstrelApiResult());
  EXPECT_TRUE(script->calls.empty());
  // No 10303 means that no hash was logged before the refusal.
  EXPECT_EQ(std::vector<int>{10138}, Ids());
}

TEST_F(RemoteTest, SessionLimitAfterAStepKeepsItsOutcome) {
  ASSERT_TRUE(StartRemote([](CConfiguration& c) {
    c.GetSignatureSessionConstraint()->SetMode(2);
    // A limit of 1 is reached by the single signature below.
    c.GetSignatureSessionConstraint()->SetLimit(1);
  }));
  // Checked first so that the invalid start at the end proves the session was closed, not that it
  // never began.
  EXPECT_TRUE(engine->GetSessionStart().IsValid());
  std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
  SignResultDescriptor result;
  EXPECT_EQ(1, Step(task.get(), 0, &result));
  EXPECT_EQ(12, result.GetSigResult());
  // 10460 comes before 10105 and 10309: the signature is completed first, and reaching the limit
  // changes neither its return value nor its result.
  EXPECT_EQ((std::vector<int>{10303, 10460, 10105, 10309}), Ids());
  EXPECT_EQ(3, engine->GetStatus());
  EXPECT_FALSE(engine->GetSessionStart().IsValid());
}

}  // namespace enginetest::remoteroadtest
