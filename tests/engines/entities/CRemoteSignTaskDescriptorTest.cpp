// The remote-sign task record: start state, copies, step names and the
// known steps.
#include <gtest/gtest.h>

#include <memory>

#include "RecordTestUtil.h"
#include "engines/base/entities/CRemoteSignTaskDescriptor.h"
#include "support/TestSupport.h"

namespace recordtest::cremotesigntaskdescriptortest {

namespace {

// Turns a record into name and text pairs, so that one EXPECT_EQ compares all of it and a failure
// shows which name differs. Fields is a vector, so order counts: kInitial must list the same names
// in the same order.
Fields RemoteFields(const CRemoteSignTaskDescriptor& r) {
  return {{"login", S(r.GetLogin())},
          {"email", S(r.GetEMail())},
          {"pwdata", S(r.GetPassworddata())},
          {"pwsalt", S(r.GetPasswordsalt())},
          {"action", std::to_string(r.GetAction())},
          {"tan", S(r.GetSignTAN())},
          {"tansalt", S(r.GetSignTANSalt())},
          {"processid", S(r.GetProcessid())},
          {"processmode", std::to_string(r.GetProcessmode())},
          {"step", std::to_string(r.GetStep())},
          {"hashalgo", S(r.GetHashAlgo())},
          {"hashhex", S(r.GetHashHexStr())},
          {"sessionsalt", S(r.GetUserSessionSalt())},
          {"sessioncontent", S(r.GetUserSessionContent())}};
}

// The numbers stand as "0" and the texts as "", because RemoteFields passes numbers through
// std::to_string.
const Fields kInitial = {{"login", ""},        {"email", ""},         {"pwdata", ""},   {"pwsalt", ""},
                         {"action", "0"},      {"tan", ""},           {"tansalt", ""},  {"processid", ""},
                         {"processmode", "0"}, {"step", "0"},         {"hashalgo", ""}, {"hashhex", ""},
                         {"sessionsalt", ""},  {"sessioncontent", ""}};

// Gives each of the fourteen fields a value that differs from kInitial, so a field that a copy
// leaves out shows up in the comparison.
void FillAll(CRemoteSignTaskDescriptor& r) {
  r.SetLogin("bob");
  r.SetEMail("bob@example.org");
  r.SetPassworddata("pw-data");
  r.SetPasswordsalt("pw-salt");
  r.SetAction(-1);
  r.SetSignTAN("654321");
  r.SetSignTANSalt("tan-salt");
  r.SetProcessid("proc-7");
  r.SetProcessmode(-1);
  r.SetStep(2);
  r.SetHashAlgo("SHA-384");
  r.SetHashHexStr("a1b2c3");
  r.SetUserSessionSalt("us-salt");
  // The umlaut makes the text leave ASCII: FromUTF8 decodes it here and S encodes it again on
  // reading.
  r.SetUserSessionContent(wxString::FromUTF8("Inhalt ü"));
}

TEST(CRemoteSignTaskDescriptorTest, NewAndNullCopyHoldTheInitialState) {
  // The capture has to start before the records are built, since the traces checked below are
  // written during construction.
  toltest::LogCapture log;
  CRemoteSignTaskDescriptor fresh;
  CRemoteSignTaskDescriptor copy(nullptr);
  EXPECT_EQ(RemoteFields(fresh), kInitial);
  EXPECT_EQ(RemoteFields(copy), kInitial);
  EXPECT_TRUE(log.contains("entering CRemoteSignTaskDescriptor::ctor", "DEBUG"));
  EXPECT_TRUE(log.contains("entering CRemoteSignTaskDescriptor::cctor", "DEBUG"));
}

TEST(CRemoteSignTaskDescriptorTest, CopyHoldsEveryFieldAndOutlivesItsSource) {
  auto source = std::make_unique<CRemoteSignTaskDescriptor>();
  FillAll(*source);
  // Read while the source still exists; the copy is compared with this snapshot after the source
  // is gone.
  const Fields expected = RemoteFields(*source);
  // The snapshot comes from the source itself, so it could not show a setter that changed -1.
  // These two checks do.
  EXPECT_EQ(source->GetAction(), -1);
  EXPECT_EQ(source->GetProcessmode(), -1);
  auto copy = std::make_unique<CRemoteSignTaskDescriptor>(source.get());
  source.reset();
  EXPECT_EQ(RemoteFields(*copy), expected);

  // init() also has to clear a filled record, for example bring step 2 back to 0.
  copy->init();
  EXPECT_EQ(RemoteFields(*copy), kInitial);
}

TEST(CRemoteSignTaskDescriptorTest, StepNamesAndKnownSteps) {
  const struct {
    int step;
    const char* text;
    bool known;
  } cases[] = {
      {0, "TASK_STEP_PROCESS_SIGN [0]", true}, {1, "TASK_STEP_TAN_RECIEVED [1]", true},
      {2, "TASK_STEP_WAITING_SIGN [2]", true}, {3, "TASK_STEP_REQUEST_TAN [3]", true},
      {-1, "TASK_STEP_UNKNOWN [-1]", false},   {4, "TASK_STEP_UNKNOWN [4]", false},
      {7, "TASK_STEP_UNKNOWN [7]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // Unknown steps share one name but keep their number in the brackets, so 4 and 7 can still be
    // told apart.
    EXPECT_EQ(S(CRemoteSignTaskDescriptor::EncodeRemoteSignTaskSet(c.step)), c.text);
    CRemoteSignTaskDescriptor r;
    r.SetStep(c.step);
    // SetStep keeps an unknown step as given, 7 stays 7. Only HasKnownStep tells that it lies
    // outside 0 to 3.
    EXPECT_EQ(r.GetStep(), c.step);
    EXPECT_EQ(r.HasKnownStep(), c.known);
  }
}

}  // namespace

}  // namespace recordtest::cremotesigntaskdescriptortest
