// The remote-sign processor with the real document API against the fake
// gateway: every step's outcome, the signed PDF, and the refusals that
// keep a document away from the trust service.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <memory>

#include "RemoteSignTestSupport.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "engines/base/entities/CRemoteSignTaskDescriptor.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "ostrelapi/core/Base64Coder.h"
#include "ostrelapi/core/CSignatureDescriptor.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "peers/TestPki.h"
#include "remotesign/IRemoteSignConnector.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignConfig.h"
#include "remotesign/RemoteSignProcessor.h"
#include "support/AtAnyExit.h"
#include "support/HeldLayout.h"
#include "support/PdfDss.h"
#include "util/FileIdentity.h"
#include "util/HeldFile.h"
#include "util/ServiceFiles.h"

namespace remotetest::processortest {

using toltest::FakeGateway;
namespace ErrorCode = ostrelapi::core::ErrorCode;

namespace {

using Reply = FakeGateway::Reply;

// A task's side file as an engine without files of its own opens it: below
// "/", no link followed.
// The document as the engine hands it on: held open, read from there.
Tollomar::HeldFile Held(const std::string& path) {
  // Each call opens the path anew, so a step reads whatever file lies there at that moment; the
  // tests that rewrite the source between steps rely on this.
  return Tollomar::HeldFile(Tollomar::UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

// Given to Initialize as the processor's way to open a task's files for reading. The caller gets
// only the descriptor; the reason of a failure stays in the local result.
Tollomar::UniqueFd OpenTaskFile(const wxString& name) {
  const Tollomar::UniqueFd root(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Tollomar::ServiceFiles none;
  Tollomar::NamedOpen result = Tollomar::NamedOpen::Failed;
  const std::string path = PathBytes(name);
  // The open is relative to the descriptor of "/", so the leading slashes are cut off:
  // "/tmp/h/work/a.pam" is opened as "tmp/h/work/a.pam".
  return Tollomar::OpenBelowForReading(root.get(), path.substr(path.find_first_not_of('/')), none, &result);
}

// With signature set to false the gateway reports the state without the signature bytes. A
// FINISHED of that kind makes the processor either fetch them with GET_SIGNEDDATA or fail,
// depending on the step.
Reply State(const std::string& state, bool signature = true) {
  Reply reply;
  reply.state = state;
  reply.signature = signature;
  return reply;
}

// What a step is to do and what it must leave.
struct StepRow {
  const char* name;
  // Pairs of request action and reply. An action without a queued reply gets the gateway's
  // default, which in the first row finishes the signature at once.
  std::vector<std::pair<std::string, Reply>> script;  // queued replies
  // As the expected requests show, 0 starts the process, 1 sends the TAN, 2 polls the state and 3
  // asks for a new TAN.
  std::vector<int> steps;                               // the steps run in turn
  // In the rows 1 stands for a signed document as well as for one still waiting, 3 for a delivered
  // signature that was not accepted, and 6 for the other failures. Only together with nextStep
  // does 1 mean finished.
  int value;                                            // of the last step
  // 0 when nothing is left to do, 1 when a TAN is needed, 2 when the service is busy and must be
  // polled, 4 when the TAN was rejected.
  int nextStep;
  bool signedPdf;   // the work file holds a valid signature
  bool workKept;    // the work file exists afterwards
  // -1 is no real code here: RunRows then accepts any code but 0.
  int code;         // the result descriptor's code (0: success)
  // The complete list of requests in their order, so an additional request fails the row just as a
  // lacking one does.
  std::vector<std::string> actions;
};

std::vector<StepRow> Rows() {
  Reply twoCerts;
  twoCerts.certificates = 2;
  // Refused at CREATE_SIGN_PROCESS, this gives value 6 while the result's code stays 0; the -500
  // below, sent at UPDATE_SIGN_PROCESS, does arrive in the code. The code alone therefore does not
  // tell success from failure.
  Reply refused;
  refused.success = false;
  refused.errorCode = -303;
  Reply broken;
  broken.success = false;
  broken.errorCode = -500;
  broken.errorMessage = "broken";
  // The reply is a success in every other respect, so the row tests nothing but the processor's
  // own check of the signature.
  auto forged = [](FakeGateway::Cms cms) {
    Reply reply;
    reply.cms = cms;
    return reply;
  };
  // The row that uses this takes the first step and three polls: the update and two polls are
  // spent on waiting before the signature is there.
  Reply waitingTwice;
  waitingTwice.waiting = 2;
  const std::string C = "CREATE_SIGN_PROCESS", U = "UPDATE_SIGN_PROCESS";
  return {
      {"finished at once", {}, {0}, 1, 0, true, true, 0, {C, U}},
      {"TAN needed", {{U, State("SEND_TAN")}}, {0}, 1, 1, false, true, 0, {C, U}},
      {"service busy", {{U, State("WAITING")}}, {0}, 1, 2, false, true, 0, {C, U}},
      {"cancelled at once", {{U, State("CANCELLED")}}, {0}, 6, 0, false, false, ErrorCode::GENERAL, {C, U}},
      {"finished without a signature", {{U, State("FINISHED", false)}}, {0}, 6, 0, false, false,
       ErrorCode::GENERAL, {C, U}},
      {"process refused", {{C, refused}}, {0}, 6, 0, false, false, 0, {C}},
      {"two certificates", {{C, twoCerts}}, {0}, 6, 0, false, false, 0, {C}},
      {"update fails", {{U, broken}}, {0}, 6, 0, false, false, -500, {C, U}},
      {"signature over another hash", {{U, forged(FakeGateway::Cms::OtherDigest)}}, {0}, 3, 0, false, false,
       ErrorCode::REMOTE_DIGEST_MISMATCH, {C, U}},
      {"signature by another signer", {{U, forged(FakeGateway::Cms::OtherSigner)}}, {0}, 3, 0, false, false, -1,
       {C, U}},
      {"signature too big", {{U, forged(FakeGateway::Cms::TooBig)}}, {0}, 3, 0, false, false, -1, {C, U}},
      {"TAN accepted", {{U, State("SEND_TAN")}}, {0, 1}, 1, 0, true, true, 0, {C, U, "SEND_TAN"}},
      {"TAN rejected", {{U, State("SEND_TAN")}, {"SEND_TAN", State("WRONG_TAN")}}, {0, 1}, 1, 4, false, true, 0,
       {C, U, "SEND_TAN"}},
      {"TAN then busy", {{U, State("SEND_TAN")}, {"SEND_TAN", State("WAITING")}}, {0, 1}, 1, 2, false, true, 0,
       {C, U, "SEND_TAN"}},
      {"TAN then cancelled", {{U, State("SEND_TAN")}, {"SEND_TAN", State("CANCELLED")}}, {0, 1}, 6, 0, false, true,
       ErrorCode::GENERAL, {C, U, "SEND_TAN"}},
      {"TAN finished without bytes", {{U, State("SEND_TAN")}, {"SEND_TAN", State("FINISHED", false)}}, {0, 1}, 1, 0,
       true, true, 0, {C, U, "SEND_TAN", "GET_SIGNEDDATA"}},
      {"polled until finished", {{U, waitingTwice}}, {0, 2, 2, 2}, 1, 0, true, true, 0,
       {C, U, "GET_STATE", "GET_STATE", "GET_STATE"}},
      {"polled, fetched", {{U, State("WAITING")}, {"GET_STATE", State("FINISHED", false)}}, {0, 2}, 1, 0, true, true,
       0, {C, U, "GET_STATE", "GET_SIGNEDDATA"}},
      {"polled, cancelled", {{U, State("WAITING")}, {"GET_STATE", State("CANCELLED")}}, {0, 2}, 6, 0, false, true,
       ErrorCode::GENERAL, {C, U, "GET_STATE"}},
      {"new TAN", {{U, State("SEND_TAN")}}, {0, 3}, 1, 1, false, true, 0, {C, U, "REQUEST_TAN"}},
  };
}

// A finished signature whose reply carries `validation`, and what the work
// file and the events must then show.
struct ValidationRow {
  const char* name;
  FakeGateway::Validation validation;
  FakeGateway::Cms cms;
  bool issuerKnown;  // the CA's certificate in the issuer folder
  int code;          // 0: signed
  // The counts are certificates, OCSP responses and CRLs, in this order: a reply with a CRL alone
  // gives {1, 0, 1}, one with an OCSP response alone {1, 1, 0}.
  toltest::Dss dss;
  int dropped;                // warnings about data left out
  const char* missing;        // in the INFO on what LTV lacks; null: 10464 instead
  const char* why = nullptr;  // in every warning about data left out
};

// Joins a gateway, a core that points to it and a processor with one task. Tests queue replies at
// the gateway, adjust the task, the descriptor or the selected certificate, and then call Step
// once for each step of the signature.
class Processor : public ::testing::Test {
 protected:
  // The change is handed to the core before the body runs, so Initialize at the end already meets
  // the altered configuration.
  explicit Processor(const RemoteCore::Change& change = nullptr) : core(gateway.port(), change) {
    mkdir((core.home() + "/in").c_str(), 0700);
    source = core.home() + "/in/contract.pdf";
    // Work files lie in the home's work folder, one of its own folders.
    mkdir((core.home() + "/work").c_str(), 0700);
    work = core.home() + "/work/contract.pdf.processing";
    WritePdf(source);
    task.getDocumentDescriptor()->setSourcedir(W(core.home() + "/in"));
    task.processFile(W(source));
    descriptor.setProperties(ostrelapi::core::CSignatureDescriptor::PROP_EMBEDDED);
    descriptor.setSignatureHashAlgo(1);
    descriptor.setReason("Remote approval");
    // Initialize comes last because it takes the core as configured; tests interested in its
    // events clear them and call it again.
    processor.Initialize(core.core(), OpenTaskFile);
  }

  // One step, with the process data of the previous one.
  int Step(int step, SignResultDescriptor* result,
           const ostrelapi::core::StopToken& stop = ostrelapi::core::StopToken::Never()) {
    // The step number travels in the remote record, not as an argument of SignDocument, so it must
    // be set before the call.
    remote.SetStep(step);
    // Called before each step with the same object, so a test changes the certificate type simply
    // by setting it on selected beforehand.
    processor.PrepareCall(&selected);
    const int value =
        processor.SignDocument(Held(source), W(work), &task, &remote, &descriptor, result, stop);
    // A result without a process id leaves the old one in place. After a start that returned "P1",
    // a poll that fails without naming an id can still be repeated for "P1".
    remote.SetProcessid(result->GetProcessID().empty() ? remote.GetProcessid() : result->GetProcessID());
    remote.SetProcessmode(result->GetProcessMode());
    // The salt is kept in the same way, whereas the process mode above is taken from each result
    // as it is.
    if (!result->GetUserSessionSalt().empty()) remote.SetUserSessionSalt(result->GetUserSessionSalt());
    return value;
  }

  // Each row against a gateway of its own, on a document of its own;
  // `hashAction` is the request that carries the hash. A signed work file
  // must also pass `signedCheck`.
  void RunRows(const std::vector<StepRow>& rows, const std::string& hashAction,
               const std::function<void(const std::string&)>& signedCheck);

  // Each row with the reply queued for `action` (the one that finishes).
  void CheckValidationRows(const std::string& action, const std::vector<ValidationRow>& rows);

  std::vector<std::string> Actions() const {
    std::vector<std::string> actions;
    for (const auto& r : gateway.requests()) actions.push_back(r.action);
    return actions;
  }

  // Must stay declared before core: members are built in the order of declaration, and the
  // constructor hands this gateway's port to the core.
  FakeGateway gateway;
  RemoteCore core;
  CRemoteSignProcessor processor;
  CTaskDescriptor task;
  CRemoteSignTaskDescriptor remote;
  ostrelapi::core::CSignatureDescriptor descriptor;
  CRemoteSignCertInfo selected;
  std::string source, work;
};

std::string Unbase64(const std::string& text) {
  std::string out;
  ostrelapi::core::Base64Coder::Decode(text, out);
  return out;
}

void Processor::RunRows(const std::vector<StepRow>& rows, const std::string& hashAction,
                        const std::function<void(const std::string&)>& signedCheck) {
  for (const StepRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A gateway for each row keeps queued replies that were not used, and the list of requests,
    // from reaching the next row.
    FakeGateway fresh;
    CRemoteSignConfig address;
    address.SetHost("127.0.0.1");
    address.SetPort(fresh.port());
    // The processor and its connector stay the same for all rows; only the address changes, so the
    // connector must exist before this is called.
    processor.GetRemoteSignConnector()->SetConfiguration(&address);
    for (const auto& queued : row.script) fresh.queue(queued.first, queued.second);
    // The three files a former row may have left: the work file, the preparation record and the
    // side file.
    std::remove(work.c_str());
    std::remove((work + ".sigprep").c_str());
    std::remove((work + ".pam").c_str());
    // Step keeps an old process id when a result brings none, so the record has to start over with
    // each row.
    remote.init();

    int value = 0;
    SignResultDescriptor result;
    for (int step : row.steps) {
      // Each step gets a result of its own, and its next step, code and message replace those of
      // the step before. What is checked after the loop is thus the last step's outcome.
      SignResultDescriptor each;
      value = Step(step, &each);
      result.SetNextStep(each.GetNextStep());
      result.SetOstrelApiResult(each.GetOstrelApiResult());
      result.SetOstrelApiMessage(each.GetOstrelApiMessage());
    }
    EXPECT_EQ(row.value, value);
    EXPECT_EQ(row.nextStep, result.GetNextStep());
    if (row.code == -1) {
      EXPECT_NE(0, result.GetOstrelApiResult()) << S(result.GetOstrelApiMessage());
    } else {
      EXPECT_EQ(row.code, result.GetOstrelApiResult()) << S(result.GetOstrelApiMessage());
    }
    EXPECT_EQ(row.workKept, toltest::PathExists(work));
    std::vector<std::string> actions;
    for (const auto& r : fresh.requests()) actions.push_back(r.action);
    EXPECT_EQ(row.actions, actions);
    // The side file stays beside the work file while the signature waits
    // and goes with its completion (a failure leaves it to the engine);
    // nothing is written beside the document.
    if (row.value == 1) {
      // With value 1, "TAN needed" has next step 1 and must still have its side file, while
      // "finished at once" has next step 0 and must not.
      EXPECT_EQ(row.nextStep != 0, toltest::PathExists(work + ".pam"));
    }
    // This covers failures in the first step, which take the work file away. A row such as "TAN
    // then cancelled" keeps its work file with value 6, and for it neither of the two checks says
    // anything about the side file.
    if (!row.workKept) {
      EXPECT_FALSE(toltest::PathExists(work + ".pam"));
    }
    EXPECT_FALSE(toltest::PathExists(source + ".pam"));
    if (!row.signedPdf) continue;
    std::string report;
    EXPECT_TRUE(PdfsigValid(work, &report)) << report;
    EXPECT_TRUE(QpdfClean(work, &report)) << report;
    // The name is searched in the raw bytes, so the dictionary must be reachable without unpacking
    // a compressed stream.
    EXPECT_NE(std::string::npos, toltest::ReadFile(work).find("/DSS"));
    // The hash sent is the digest of the signed byte ranges.
    EXPECT_EQ(SignedRangesSha256(work), Unbase64(fresh.requests(hashAction).at(0).field("hash/value")));
    if (signedCheck) signedCheck(work);
  }
}

// Unlike RunRows this keeps the fixture's gateway and core for all rows, so each row removes the
// files, clears the events and sets the issuer folder before its single step 0.
void Processor::CheckValidationRows(const std::string& action, const std::vector<ValidationRow>& rows) {
  const std::string caDir = toltest::TestPki::Get().caDir();
  for (const ValidationRow& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& file : {work, work + ".sigprep", work + ".pam"}) std::remove(file.c_str());
    core.events.Clear();
    // Set in both cases, since the provider would otherwise keep the folder of the row before.
    core.core()->GetSignatureProvider()->setIssuerPath(W(row.issuerKnown ? caDir : std::string()));
    Reply reply;
    reply.validation = row.validation;
    reply.cms = row.cms;
    gateway.queue(action, reply);
    SignResultDescriptor result;
    const int value = Step(0, &result);
    // A wrong code ends the whole table, as the counts below would mean little; the softer checks
    // let the remaining rows run.
    ASSERT_EQ(row.code, result.GetOstrelApiResult()) << S(result.GetOstrelApiMessage());
    // Dropped data is reported as a warning (severity 2), incomplete LTV data as information
    // (severity 1). The two are counted apart because a row can have both: "garbage" expects two
    // warnings and one information.
    int dropped = 0, incomplete = 0;
    for (const Event& e : core.events.All()) {
      if (e.severity == 2 && e.message.find("was not included in the PDF document") != std::string::npos) {
        ++dropped;
        if (row.why != nullptr) {
          EXPECT_NE(std::string::npos, e.message.find(row.why)) << e.message;
        }
      }
      if (e.severity == 1 && e.message.find("does not suffice for LTV capability") != std::string::npos) {
        ++incomplete;
        // A row with null in missing expects no such message at all. The "?" merely gives the
        // search a valid string, and the count at the end fails the row in any case.
        EXPECT_NE(std::string::npos, e.message.find(row.missing != nullptr ? row.missing : "?")) << e.message;
      }
    }
    EXPECT_EQ(row.dropped, dropped) << core.events.Text();
    // A refused signature must leave no work file, so there is no PDF left to examine and the row
    // ends here.
    if (row.code != 0) {
      EXPECT_EQ(3, value);
      EXPECT_FALSE(toltest::PathExists(work));
      continue;
    }
    EXPECT_EQ(1, value);
    std::string report;
    EXPECT_TRUE(PdfsigValid(work, &report)) << report;
    // Compares what the file really holds, not what the events say: data reported as left out must
    // be absent from these counts.
    EXPECT_EQ(row.dss, toltest::ReadDss(work));
    // Each signed row must show one of the two, and once: event 10464 for complete LTV data or the
    // information on what is lacking.
    EXPECT_EQ(row.missing == nullptr ? 1u : 0u, core.events.Of(10464).size());
    EXPECT_EQ(row.missing == nullptr ? 0 : 1, incomplete);
  }
}

}  // namespace

TEST_F(Processor, StepOutcomes) { RunRows(Rows(), "UPDATE_SIGN_PROCESS", nullptr); }

// A completion a stop cuts short leaves the document's waiting state as it
// was (work file, preparation record, side file): the next poll completes it.
TEST_F(Processor, ACompletionCutShortByAStopIsDoneAtTheNextPoll) {
  // Reports a stop at the first question already, so the completion is interrupted without any
  // timing.
  class StoppedAtOnce : public ostrelapi::core::StopToken {
   public:
    StoppedAtOnce() : ostrelapi::core::StopToken() {}
    bool stopped() const override { return true; }
  };
  // Only the update is answered with WAITING; the later polls get the default reply, so the
  // signature is ready when the stop comes.
  gateway.queue("UPDATE_SIGN_PROCESS", State("WAITING"));
  SignResultDescriptor waiting;
  ASSERT_EQ(1, Step(0, &waiting));
  ASSERT_EQ(SignResultDescriptor::NEXT_STEP_WAITING_SIGN, waiting.GetNextStep());
  // Taken while the document waits, to compare the work file byte for byte after the interrupted
  // completion.
  const std::string prepared = toltest::ReadFile(work);

  SignResultDescriptor stopped;
  EXPECT_NE(1, Step(2, &stopped, StoppedAtOnce()));
  EXPECT_EQ(ErrorCode::STOPPED, stopped.GetOstrelApiResult());
  EXPECT_EQ(prepared, toltest::ReadFile(work));
  EXPECT_TRUE(toltest::PathExists(work + ".sigprep"));
  EXPECT_TRUE(toltest::PathExists(work + ".pam"));

  SignResultDescriptor completed;
  // The same step again, without a new start: it can succeed only if the files checked above and
  // the process id in the remote record are still usable.
  EXPECT_EQ(1, Step(2, &completed));
  EXPECT_EQ(0, completed.GetOstrelApiResult()) << S(completed.GetOstrelApiMessage());
  std::string report;
  EXPECT_TRUE(PdfsigValid(work, &report)) << report;
  EXPECT_FALSE(toltest::PathExists(work + ".pam"));
}

// The work folder swapped for a link to the document's folder, before the
// signature or while it waits: the step fails, nothing is written through
// the link and what the folder held stays as it was; with the folder back,
// the same step signs.
TEST_F(Processor, AWorkFolderSwappedForALinkGetsNothingAndLosesNothing) {
  const std::string folder = core.home() + "/work", moved = folder + "-moved", in = core.home() + "/in";
  const toltest::HeldLayout held({folder}, {in});
  // Each file of a folder with its content.
  const auto contents = [](const std::string& dir) {
    // The map is sorted by name, so comparing two of them does not depend on the order in which
    // readdir returns the entries.
    std::map<std::string, std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
      while (const dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          found[e->d_name] = toltest::ReadFile(dir + "/" + e->d_name);
      closedir(d);
    }
    return found;
  };
  const auto documents = contents(in);
  // A folder that cannot be read gives an empty map. Without this check two failed readings would
  // compare as equal.
  ASSERT_EQ(1u, documents.size());
  // The first pass swaps the folder before step 0, the second after step 0 has left a waiting
  // document and before poll step 2.
  for (const bool waitFirst : {false, true}) {
    SCOPED_TRACE(waitFirst ? "swapped while waiting" : "swapped before");
    for (const std::string& file : {work, work + ".sigprep", work + ".pam"}) std::remove(file.c_str());
    remote.init();
    if (waitFirst) {
      SignResultDescriptor waiting;
      gateway.queue("UPDATE_SIGN_PROCESS", State("WAITING"));
      ASSERT_EQ(1, Step(0, &waiting));
      ASSERT_EQ(SignResultDescriptor::NEXT_STEP_WAITING_SIGN, waiting.GetNextStep());
    }
    const auto kept = contents(folder);
    bool swapped = false;
    // Set up before the rename so that a failed assertion further down still restores the folder.
    // The link has to be removed first, because a folder cannot be renamed onto it.
    const toltest::OnExit putBack([&] {
      if (swapped && unlink(folder.c_str()) == 0) rename(moved.c_str(), folder.c_str());
    });
    swapped = rename(folder.c_str(), moved.c_str()) == 0;
    ASSERT_TRUE(swapped);
    // The link leads to the document's own folder, so anything written through it would show up
    // beside the contract or change it.
    ASSERT_EQ(0, symlink(in.c_str(), folder.c_str()));
    const int step = waitFirst ? 2 : 0;
    SignResultDescriptor refused;
    EXPECT_NE(1, Step(step, &refused));
    // Both sides are compared: nothing may have arrived behind the link, and the real folder under
    // its other name must still hold its files unchanged.
    EXPECT_EQ(documents, contents(in));
    EXPECT_EQ(kept, contents(moved));

    ASSERT_EQ(0, unlink(folder.c_str()));
    ASSERT_EQ(0, rename(moved.c_str(), folder.c_str()));
    // The folder is back in its place, so the guard has nothing left to do when the pass ends.
    swapped = false;
    SignResultDescriptor signedAfter;
    // In the waiting case this relies on Step keeping the process id from before the swap, since
    // the poll must continue the same process.
    EXPECT_EQ(1, Step(step, &signedAfter));
    EXPECT_EQ(0, signedAfter.GetOstrelApiResult()) << S(signedAfter.GetOstrelApiMessage());
    std::string report;
    EXPECT_TRUE(PdfsigValid(work, &report)) << report;
    EXPECT_FALSE(toltest::PathExists(work + ".sigprep"));
  }
}

TEST_F(Processor, NothingReachesTheServiceForADocumentItCannotSign) {
  SignResultDescriptor notPdf;
  toltest::WriteFile(source, "plain text\n");
  // The refusal comes from reading the document itself: the file still has its .pdf name, only its
  // content is plain text.
  EXPECT_EQ(6, Step(0, &notPdf));
  EXPECT_EQ(ErrorCode::PDF_NOT_A_PDF, notPdf.GetOstrelApiResult());
  EXPECT_NE(std::string::npos, S(notPdf.GetOstrelApiMessage()).find("Only PDF documents"));

  WritePdf(source);
  descriptor.setProperties(ostrelapi::core::CSignatureDescriptor::PROP_DETACHED);
  SignResultDescriptor detached;
  EXPECT_EQ(6, Step(0, &detached));
  // The gateway counts over the whole test, so 0 here covers the plain text file as well as the
  // detached signature.
  EXPECT_EQ(0, gateway.connections());

  // A step the processor does not know is a failure, not a success.
  descriptor.setProperties(ostrelapi::core::CSignatureDescriptor::PROP_EMBEDDED);
  SignResultDescriptor unknown;
  EXPECT_EQ(6, Step(7, &unknown));
  EXPECT_EQ(ErrorCode::GENERAL, unknown.GetOstrelApiResult());
  // A missing remote record must end in the same failure value as an unknown step. It is passed
  // directly because Step always hands one over.
  EXPECT_EQ(6, processor.SignDocument(Held(source), W(work), &task, nullptr, &descriptor, &unknown,
                                      ostrelapi::core::StopToken::Never()));
  EXPECT_EQ(0, gateway.connections());
}

TEST_F(Processor, ASideFileLeftByAnEarlierAttemptDoesNotBlockTheDocument) {
  // Lies where the processor will put its own side file for this document, so the first step has
  // to cope with an existing one.
  toltest::WriteFile(work + ".pam", "1\n2\n");
  SignResultDescriptor result;
  EXPECT_EQ(1, Step(0, &result));
  EXPECT_EQ(0, result.GetNextStep());
  std::string report;
  EXPECT_TRUE(PdfsigValid(work, &report)) << report;
  EXPECT_FALSE(toltest::PathExists(work + ".pam"));
  // The other events are filtered out, which leaves the order of these: 10467, then 10468. 10464,
  // the event for complete LTV data, is in the filter so that its appearance would fail the
  // comparison.
  EXPECT_EQ((std::vector<int>{10467, 10468}),
            [&] {
              std::vector<int> pdf;
              for (int id : core.events.Ids())
                if (id == 10467 || id == 10468 || id == 10464) pdf.push_back(id);
              return pdf;
            }());
  // The event names the document the user knows, not the work file that was signed.
  EXPECT_EQ(source, core.events.Of(10468).at(0).file);
}

// What the service delivers with the signature is checked against the
// signer before it goes into the document, and LTV capability is claimed
// only for what the document then holds.
TEST_F(Processor, ValidationDataOfTheServiceIsCheckedAgainstTheSigner) {
  using V = FakeGateway::Validation;
  using C = FakeGateway::Cms;
  // The issuer has to be known before revocation data can be checked, so "issuer unknown" loses
  // both the OCSP response and the CRL and ends with {1, 0, 0}. With a forged OCSP response only
  // that one is dropped: {1, 0, 1} still suffices for LTV, as the remaining CRL covers the signer.
  // A foreign certificate named as the signer's refuses the signature altogether.
  CheckValidationRows("UPDATE_SIGN_PROCESS",
                      {
                          {"good, no time stamp", V::Good, C::Good, true, 0, {1, 1, 1}, 0, "no signature time stamp"},
                          {"good, time-stamped", V::Good, C::Timestamped, true, 0, {1, 1, 1}, 0, nullptr},
                          {"issuer unknown", V::Good, C::Timestamped, false, 0, {1, 0, 0}, 2, "is not known"},
                          {"garbage", V::Garbage, C::Timestamped, true, 0, {1, 0, 0}, 2, "no revocation data for"},
                          {"about other certificates", V::Mismatching, C::Timestamped, true, 0, {1, 0, 0}, 2,
                           "no revocation data for"},
                          {"OCSP response signed by another CA", V::ForgedOcsp, C::Timestamped, true, 0, {1, 0, 1}, 1,
                           nullptr},
                          {"another certificate named as the signer's", V::ForeignSigner, C::Good, true,
                           ErrorCode::REMOTE_SIGNER_MISMATCH, {}, 0, nullptr},
                      });
}

TEST_F(Processor, RequestCarriesTheTasksIdentityLevelAndHash) {
  task.setTaskToken("task-42");
  task.setRemoteFilename("shown.pdf");
  // Type 2 appears in the request as "ADVANCED", type 0 in the second run as "BASE".
  selected.SetCertType(2);
  descriptor.setSignatureHashAlgo(3);
  SignResultDescriptor result;
  ASSERT_EQ(1, Step(0, &result));
  const FakeGateway::Request create = gateway.requests("CREATE_SIGN_PROCESS").at(0);
  const FakeGateway::Request update = gateway.requests("UPDATE_SIGN_PROCESS").at(0);
  EXPECT_EQ("ADVANCED", create.field("signmode"));
  EXPECT_EQ("HASH", create.field("signprocessmode"));
  EXPECT_EQ("task-42", update.field("tasktoken"));
  EXPECT_EQ("shown.pdf", update.field("document/name"));
  EXPECT_EQ("Remote approval", update.field("document/reason"));
  EXPECT_EQ("SHA-512", update.field("hash/algo"));
  // SHA-512 gives 64 bytes, which are the 128 hexadecimal digits expected in the remote record
  // below.
  EXPECT_EQ(64u, Unbase64(update.field("hash/value")).size());
  // The first request cannot name a process yet. The gateway answers it with "P1", and the update
  // has to carry that id.
  EXPECT_EQ(create.field("signprocessid"), "");
  EXPECT_EQ("P1", update.field("signprocessid"));
  EXPECT_EQ("SHA-512", S(remote.GetHashAlgo()));
  EXPECT_EQ(128u, remote.GetHashHexStr().length());
  EXPECT_EQ("secret-password", update.field("login/pwdata"));

  // A task with its own account signs with its password data.
  task.setRemoteSignLogin("bob");
  task.setRemoteSignPWData("pw-data");
  task.setRemoteSignPWSalt("pw-salt");
  selected.SetCertType(0);
  descriptor.setSignatureHashAlgo(0);
  // The work file of the first run is finished and signed, so it is removed before the same
  // document is started again.
  std::remove(work.c_str());
  SignResultDescriptor second;
  ASSERT_EQ(1, Step(0, &second));
  // The gateway still holds the requests of the first run, so index 1 is the one of the second.
  const FakeGateway::Request again = gateway.requests("CREATE_SIGN_PROCESS").at(1);
  EXPECT_EQ("BASE", again.field("signmode"));
  EXPECT_EQ("bob", again.field("login/username"));
  EXPECT_EQ("pw-data", again.field("login/pwdata"));
  EXPECT_EQ("pw-salt", again.field("login/pwsalt"));
  EXPECT_EQ("SHA-256", gateway.requests("UPDATE_SIGN_PROCESS").at(1).field("hash/algo"));
}

namespace {

// Alters the gateway type and, where one is given, the host in the configuration before the
// processor reads it. The derived fixtures use type 0 with a distant host, 1 for Swisscom and 2
// for a type without a connector.
class ConfiguredProcessor : public Processor {
 protected:
  ConfiguredProcessor(int connectorType, const std::string& host)
      : Processor([=](Tollomar::Configuration::CConfiguration& c) {
          c.GetRemoteSignDescriptor()->SetConnectorType(connectorType);
          c.GetRemoteSignDescriptor()->SetSignatureType(3);
          // Without a host the address of the core's fake gateway stays, which the fixtures that
          // really send requests need.
          if (!host.empty()) c.GetRemoteSignDescriptor()->SetHost(W(host));
        }) {}
};

class WithoutConnector : public ConfiguredProcessor {
 protected:
  WithoutConnector() : ConfiguredProcessor(2, "") {}
};

class DistantGateway : public ConfiguredProcessor {
 protected:
  DistantGateway() : ConfiguredProcessor(0, "gateway.example.org") {}
};

}  // namespace

TEST_F(WithoutConnector, IsReportedAtStartAndRefusesEveryStep) {
  // Initialize has left the processor without a connector, and the steps must check for that
  // instead of using it.
  EXPECT_EQ(nullptr, processor.GetRemoteSignConnector());
  SignResultDescriptor result;
  EXPECT_EQ(6, Step(0, &result));
  EXPECT_EQ(ErrorCode::GENERAL, result.GetOstrelApiResult());
  EXPECT_NE(std::string::npos, S(result.GetOstrelApiMessage()).find("gateway type 2"));
  // The core's start-up events are gone; Initialize again to see its own.
  core.events.Clear();
  processor.Initialize(core.core(), OpenTaskFile);
  ASSERT_EQ(1u, core.events.All().size());
  EXPECT_EQ(3, core.events.All()[0].severity);
}

// No step is run here, so the host name is only examined and no request is sent to it.
TEST_F(DistantGateway, IsWarnedAboutOnceAtStart) {
  core.events.Clear();
  processor.Initialize(core.core(), OpenTaskFile);
  ASSERT_EQ(1u, core.events.All().size());
  EXPECT_EQ(2, core.events.All()[0].severity);
  EXPECT_NE(std::string::npos, core.events.All()[0].message.find("gateway.example.org"));
  // Another address of the loopback range and a name in capitals count as local too; a private
  // network address does not.
  EXPECT_TRUE(CRemoteSignProcessor::IsLocalHost("127.0.0.2"));
  EXPECT_TRUE(CRemoteSignProcessor::IsLocalHost("LOCALHOST"));
  EXPECT_FALSE(CRemoteSignProcessor::IsLocalHost("10.0.0.1"));
}

namespace {

class SwisscomProcessor : public ConfiguredProcessor {
 protected:
  SwisscomProcessor() : ConfiguredProcessor(1, "") {}
};

}  // namespace

TEST_F(SwisscomProcessor, StepOutcomes) {
  Reply waitingOnce;
  // After the first step this row needs two polls: the first still finds the service waiting, the
  // second gets the signature.
  waitingOnce.waiting = 1;
  Reply otherSigner;
  otherSigner.cms = FakeGateway::Cms::OtherSigner;
  const std::string V = "VERSION", H = "SIGN_HASH", G = "GET_STATE";
  // This dialect has no separate creation of a process: the version is asked for and the hash goes
  // out at once, both within step 0. The expected requests therefore begin with VERSION and
  // SIGN_HASH, and a poll adds only GET_STATE.
  const std::vector<StepRow> rows = {
      {"answered at once", {}, {0}, 1, 0, true, true, 0, {V, H}},
      {"waiting, then polled until finished", {{H, waitingOnce}}, {0, 2, 2}, 1, 0, true, true, 0, {V, H, G, G}},
      {"finished without the signature: fetched", {{H, waitingOnce}, {G, State("FINISHED", false)}}, {0, 2}, 1, 0,
       true, true, 0, {V, H, G, "GET_SIGNEDDATA"}},
      {"cancelled while waiting", {{H, waitingOnce}, {G, State("CANCELLED")}}, {0, 2}, 6, 0, false, true,
       ErrorCode::GENERAL, {V, H, G}},
      {"signed by another than the reported signer", {{H, otherSigner}}, {0}, 3, 0, false, false,
       ErrorCode::REMOTE_SIGNER_MISMATCH, {V, H}},
  };
  // SIGN_HASH is the request that carries the hash here. No settings file is given in these rows,
  // so the signature must not contain a signer's name.
  RunRows(rows, H, [](const std::string& signedPdf) {
    EXPECT_EQ(std::string::npos, toltest::ReadFile(signedPdf).find("/Name")) << "nobody named the signer";
  });
}

TEST_F(SwisscomProcessor, TheDocumentsSettingsNameTheSignerAndTravelWithEveryRequest) {
  const std::string settings = core.home() + "/settings.xml";
  toltest::WriteFile(settings,
                     "<signaturesettings><swisscomsettings><commonname>Signer Name</commonname>"
                     "<country>CH</country><claimedidentity>claimed</claimedidentity>"
                     "<phone><msisdn>+41790000000</msisdn></phone></swisscomsettings></signaturesettings>");
  // The settings belong to the task, so both steps below find them without further handing over.
  task.setSettingsFilename(W(settings));
  // Makes the signature take two steps, so that the poll's request is checked for the settings as
  // well.
  gateway.queue("SIGN_HASH", State("WAITING"));
  SignResultDescriptor first, second;
  ASSERT_EQ(1, Step(0, &first));
  EXPECT_EQ(SignResultDescriptor::NEXT_STEP_WAITING_SIGN, first.GetNextStep());
  ASSERT_EQ(1, Step(2, &second));
  EXPECT_EQ(0, second.GetNextStep());
  std::string report;
  EXPECT_TRUE(PdfsigValid(work, &report)) << report;
  EXPECT_NE(std::string::npos, toltest::ReadFile(work).find("/Name (Signer Name)"));
  for (const auto& request : gateway.requests()) {
    SCOPED_TRACE(request.action);
    EXPECT_EQ("claimed", request.field("claimedidentity"));
    EXPECT_EQ("+41790000000", request.field("phone/msisdn"));
  }
  // One each for the version, the hash and the poll. The count also makes sure that the loop above
  // had requests to look at.
  EXPECT_EQ(3u, gateway.requests().size());
}

namespace {

using ValidationRows = std::vector<ValidationRow>;

// A CRL is kept only when it holds at the signature's time stamp; the
// clock skew allows for one issued a little ahead, never for one past its
// nextUpdate. The sign-me reply carries the signer's certificate alone, the
// Swisscom reply the CA's too (as the OCSP signer's).
ValidationRows CrlTimeRows(int certs) {
  using V = FakeGateway::Validation;
  // All rows use a time-stamped signature, since the CRL is judged at the time of that stamp and
  // its lack would itself be reported as missing for LTV.
  const FakeGateway::Cms stamped = FakeGateway::Cms::Timestamped;
  const char* none = "no revocation data for";
  // A current CRL suffices for LTV even without an OCSP response, hence null in the first row. In
  // the others the one CRL is dropped, so one warning gives the reason and the information names
  // the missing revocation data.
  return {
      {"current CRL", V::CrlOnly, stamped, true, 0, {certs, 0, 1}, 0, nullptr},
      {"CRL past its nextUpdate", V::ExpiredCrl, stamped, true, 0, {certs, 0, 0}, 1, none, "expired at"},
      {"CRL past its nextUpdate by minutes", V::JustExpiredCrl, stamped, true, 0, {certs, 0, 0}, 1, none,
       "expired at"},
      {"CRL issued five days ahead", V::FutureCrl, stamped, true, 0, {certs, 0, 0}, 1, none, "not valid yet"},
  };
}

}  // namespace

TEST_F(Processor, ACrlOutsideItsTimesIsLeftOut) { CheckValidationRows("UPDATE_SIGN_PROCESS", CrlTimeRows(1)); }

TEST_F(SwisscomProcessor, ACrlOutsideItsTimesIsLeftOut) { CheckValidationRows("SIGN_HASH", CrlTimeRows(2)); }

// An OCSP response signed by the CA need not repeat the CA's certificate:
// it is found in the issuer folder or among the reply's certificates.
TEST_F(Processor, AnOcspResponseOfTheCaIsKeptWhenTheCaIsInTheIssuerFolder) {
  using V = FakeGateway::Validation;
  const FakeGateway::Cms stamped = FakeGateway::Cms::Timestamped;
  // The reply brings only the signer's certificate, so the issuer folder decides: with the CA
  // there the response is kept as {1, 1, 0}, without it the response is dropped and {1, 0, 0}
  // remains.
  CheckValidationRows("UPDATE_SIGN_PROCESS",
                      {
                          {"CA in the issuer folder", V::OcspWithoutCa, stamped, true, 0, {1, 1, 0}, 0, nullptr},
                          {"CA nowhere", V::OcspWithoutCa, stamped, false, 0, {1, 0, 0}, 1, "is not known",
                           "is not known"},
                      });
}

TEST_F(SwisscomProcessor, AnOcspResponseOfTheCaIsKeptWhenTheCaComesWithTheReply) {
  using V = FakeGateway::Validation;
  const FakeGateway::Cms stamped = FakeGateway::Cms::Timestamped;
  // The first count is 2 because the CA's certificate from the reply goes into the document too.
  // That makes the response checkable with or without the issuer folder, so both rows end alike.
  CheckValidationRows("SIGN_HASH",
                      {
                          {"CA in the reply only", V::OcspWithoutCa, stamped, false, 0, {2, 1, 0}, 0, nullptr},
                          {"CA in the reply and the issuer folder", V::OcspWithoutCa, stamped, true, 0, {2, 1, 0}, 0,
                           nullptr},
                      });
}

}  // namespace remotetest::processortest
