// The hot folder stores a document only when its road put a new signed
// output in place: an older file of that name licenses nothing.
#include "HotFolderTestSupport.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"

using namespace hotfolder;

TEST_F(HotFolderTest, ASuccessWithoutANewOutputIsRejectedAndTheOlderOutputStays) {
  ASSERT_TRUE(Start());
  Put(In("a.txt"), "the new document\n");
  Put(Out("a.txt"), "an older document\n");
  Put(Out("a.txt.p7s"), "an older signature\n");
  // The road claims a detached signature but writes nothing.
  engine->script = [](CTaskDescriptor* task, SignResultDescriptor* result) {
    task->setSignatureType(CTaskDescriptor::SIGTYPE_DETACHED);
    result->SetSigResult(SignResultDescriptor::SIGRESULT_SIGNED_DETACHED);
    return 1;
  };
  int signingResult = 0;
  EXPECT_EQ(22, engine->Handle(In("a.txt"), &signingResult));
  EXPECT_EQ(22, signingResult);
  EXPECT_EQ("the new document\n", toltest::ReadFile(Err("a.txt")));
  EXPECT_FALSE(toltest::PathExists(In("a.txt")));
  EXPECT_EQ("an older document\n", toltest::ReadFile(Out("a.txt")));
  EXPECT_EQ("an older signature\n", toltest::ReadFile(Out("a.txt.p7s")));
  bool reported = false;
  for (const Event& e : events.All())
    reported = reported || (e.severity == 3 && e.message.find("no new signed document") != std::string::npos);
  EXPECT_TRUE(reported);
}
