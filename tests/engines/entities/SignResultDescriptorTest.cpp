// The sign result record: a fresh record, the codes that engines and task
// stores rely on, and the next steps a remote step may leave.
#include <gtest/gtest.h>

#include "RecordTestUtil.h"
#include "engines/base/entities/SignResultDescriptor.h"

namespace recordtest::signresultdescriptortest {

namespace {

TEST(SignResultDescriptorTest, FreshRecordIsNotSignedByConfiguration) {
  SignResultDescriptor r;
  // The same number as SIGRESULT_NOT_SIGNED in the next test. A record that nobody fills in
  // therefore reads as not signed, neither as a success nor as a failure.
  EXPECT_EQ(r.GetSigResult(), 20);
  EXPECT_EQ(r.GetOstrelApiResult(), 0);
  EXPECT_EQ(r.GetNextStep(), 0);
  EXPECT_EQ(r.GetProcessMode(), 0);
  // Listing the getters in braces copies their texts into a temporary list that lives until the
  // loop ends.
  for (const wxString& text : {r.GetOstrelApiMessage(), r.GetProcessID(), r.GetProcessURL(),
                               r.GetUserSessionSalt(), r.GetUserSessionContent()})
    EXPECT_EQ(S(text), "");
}

TEST(SignResultDescriptorTest, CodesKeepTheirNumbers) {
  // Engines and task tables store these numbers.
  const struct {
    // The named constant stands beside its literal number, so renumbering the constants fails
    // here, before stored values change their meaning.
    int code;
    int number;
  } cases[] = {
      {SignResultDescriptor::SIGRESULT_SIGNED, 12},
      {SignResultDescriptor::SIGRESULT_SIGNED_DETACHED, 13},
      {SignResultDescriptor::SIGRESULT_NOT_SIGNED, 20},
      {SignResultDescriptor::SIGRESULT_NOT_PROCESSED, 21},
      {SignResultDescriptor::SIGRESULT_FAILED, 22},
      {SignResultDescriptor::NEXT_STEP_NONE, 0},
      {SignResultDescriptor::NEXT_STEP_SEND_TAN, 1},
      {SignResultDescriptor::NEXT_STEP_WAITING_SIGN, 2},
      {SignResultDescriptor::NEXT_STEP_TAN_REJECTED, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, c.number);
}

// The known steps are not a closed range: 0, 1, 2 and 4 are accepted, 3 is not. A plain check for
// 0 to 4 would let 3 through.
TEST(SignResultDescriptorTest, KnownNextSteps) {
  const struct {
    int step;
    bool known;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, true}, {5, false}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    EXPECT_EQ(SignResultDescriptor::IsKnownNextStep(c.step), c.known);
  }
}

// The values written differ from those of a fresh record, so a setter without effect would be
// noticed. The result codes and the next step are kept as given, negative numbers included: -1
// comes back as -1.
TEST(SignResultDescriptorTest, StoresWhatTheRoadsWrite) {
  SignResultDescriptor r;
  r.SetSigResult(21);
  r.SetOstrelApiResult(-1);
  r.SetOstrelApiMessage("locked");
  r.SetNextStep(4);
  r.SetProcessID("p-1");
  r.SetProcessMode(2);
  r.SetProcessURL("https://ts.example.org/p-1");
  r.SetUserSessionSalt("s");
  r.SetUserSessionContent("c");
  EXPECT_EQ(r.GetSigResult(), 21);
  EXPECT_EQ(r.GetOstrelApiResult(), -1);
  EXPECT_EQ(S(r.GetOstrelApiMessage()), "locked");
  EXPECT_EQ(r.GetNextStep(), 4);
  EXPECT_EQ(S(r.GetProcessID()), "p-1");
  EXPECT_EQ(r.GetProcessMode(), 2);
  EXPECT_EQ(S(r.GetProcessURL()), "https://ts.example.org/p-1");
  EXPECT_EQ(S(r.GetUserSessionSalt()), "s");
  EXPECT_EQ(S(r.GetUserSessionContent()), "c");
}

}  // namespace

}  // namespace recordtest::signresultdescriptortest
