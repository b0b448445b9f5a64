// Operator reviews: the verdict arrives through Review, a stop ends the
// wait with "not confirmed".
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "CoreFixture.h"

using namespace coretest;

namespace {

std::future<bool> AskReview(TollomarCore* core) {
  return std::async(std::launch::async, [core] {
    return core->ReviewDocument("/in/a.pdf", "batch", "", 3, 0, true, false, false);
  });
}

void WaitUntilPending(TollomarCore* core) {
  ASSERT_TRUE(toltest::WaitFor([core] { return core->IsReviewPending(); }, std::chrono::seconds(60),
                               std::chrono::milliseconds(5)));
}

}  // namespace

TEST_F(CoreTest, ReviewReturnsTheVerdictAsSoonAsItArrives) {
  Configure();
  StartCore();
  ASSERT_EQ(0, core->Start());
  for (bool verdict : {true, false}) {
    std::future<bool> review = AskReview(core.get());
    WaitUntilPending(core.get());
    core->Review(true, !verdict);  // still pending: no answer yet
    EXPECT_EQ(std::future_status::timeout, review.wait_for(std::chrono::milliseconds(50)));
    core->Review(false, verdict);
    ASSERT_EQ(std::future_status::ready, review.wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(verdict, review.get());
  }
}

TEST_F(CoreTest, StopAndAbortEndAReviewAsNotConfirmed) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "stop");
    Configure();
    StartCore();
    ASSERT_EQ(0, core->Start());
    std::future<bool> review = AskReview(core.get());
    WaitUntilPending(core.get());
    EXPECT_EQ(0, abort ? core->Abort() : core->Stop());
    ASSERT_EQ(std::future_status::ready, review.wait_for(std::chrono::seconds(60)));
    EXPECT_FALSE(review.get());
    // A stopped core answers at once; an answer left over does not count.
    core->Review(false, true);
    EXPECT_FALSE(core->ReviewDocument("/in/b.pdf", "batch", "", 3, 1, true, false, false));
    core.reset();
  }
}
