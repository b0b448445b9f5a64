// A stop while the local road has a document: the road ends at the next
// look at the stop (signing, checking, a copy across file systems) with the
// cause STOPPED, tells nothing, counts nothing and leaves nothing; a rename
// of a result already made is no long step and is not cut.
#include <errno.h>

#include <functional>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "support/OtherDevice.h"
#include "util/FileSystem.h"

namespace stoproad {

using toltest::OtherDevice;

}  // namespace stoproad

using StopRoad = enginetest::EngineTest;

TEST_F(StopRoad, AStopEndsTheRoadAtItsNextLookAndLeavesTheDocumentAsItWas) {
  namespace ErrorCode = ostrelapi::core::ErrorCode;
  struct Case {
    const char* name;
    bool check;          // the new signature is checked
    bool otherDevice;    // the work directory lies on another file system
    bool stopBefore;     // the stop comes before the road
    bool stopInSigning;  // the stop comes while the document API signs
    int code;            // of the document API's signing call
    int value;
    int cause;
    std::vector<int> events;
    bool placed;
  };
  const std::vector<Case> cases = {
      {"before the road", false, false, true, false, 0, 5, ErrorCode::STOPPED, {}, false},
      {"the signing call stopped",
       false,
       false,
       false,
       false,
       ErrorCode::STOPPED,
       5,
       ErrorCode::STOPPED,
       {10303},
       false},
      {"while signing, seen by the check",
       true,
       false,
       false,
       true,
       0,
       5,
       ErrorCode::STOPPED,
       {10303, 10221},
       false},
      {"while signing, seen by the copy to another file system",
       false,
       true,
       false,
       true,
       0,
       5,
       ErrorCode::STOPPED,
       {10303, 10398},
       false},
      {"while signing, the result only renamed",
       false,
       false,
       false,
       true,
       0,
       1,
       0,
       {10303, 10398, 10302},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.reset();
    engine = nullptr;
    api = nullptr;
    ASSERT_TRUE(StartScripted([&](Tollomar::Configuration::CConfiguration& config) {
      config.GetSignatureMode()->SetBinaryMode(10);
      config.GetSignatureMode()->SetCheckSignature(c.check);
    }));
    toltest::RunCommand("rm -f " + toltest::ShellQuote(Out("a.txt.p7s")));
    api->statuses.push_back(enginetest::Status(c.code));
    if (c.stopInSigning) api->duringSign = [this] { engine->Stop(); };
    if (c.stopBefore) engine->Stop();
    std::unique_ptr<CTaskDescriptor> task = Task("a.txt");
    recorder.Clear();
    SignResultDescriptor result;
    int value;
    {
      std::unique_ptr<stoproad::OtherDevice> device(c.otherDevice ? new stoproad::OtherDevice() : nullptr);
      value = engine->Sign(task.get(), &result);
    }
    EXPECT_EQ(c.value, value);
    EXPECT_EQ(c.cause, result.GetOstrelApiResult());
    EXPECT_EQ(c.value == 1, !CBaseEngine::EndedByStop(result));
    EXPECT_EQ(c.events, Ids());
    EXPECT_EQ(c.placed, toltest::PathExists(Out("a.txt.p7s")));
    EXPECT_EQ("document\n", toltest::ReadFile(In("a.txt")));
    EXPECT_EQ(std::vector<std::string>(), WorkFiles());
    EXPECT_EQ(c.placed ? 1 : 0, engine->GetTotalProcessed());
    EXPECT_EQ(0, engine->GetTotalFailed());
    EXPECT_EQ(c.stopBefore || c.stopInSigning ? CBaseEngine::STATUS_STOPPED : CBaseEngine::STATUS_RUNNING,
              engine->GetStatus());
  }
}
