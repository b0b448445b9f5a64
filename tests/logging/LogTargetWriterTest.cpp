// A log target behind its writer: order kept, a blocked target holds no
// raiser beyond the bound, a full queue drops and counts, failures are told
// once, and closing never waits for ever on an owned target.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/ILogTarget.h"
#include "logging/LogTargetWriter.h"
#include "support/Gate.h"
#include "support/TestSupport.h"

namespace {

using Clock = LogTargetWriter::Clock;
using Notice = LogTargetWriter::Notice;

using toltest::Gate;

// Records messages; runs `before` first, which may block or throw.
class Target : public ILogTarget {
 public:
  explicit Target(std::atomic<bool>* deleted = nullptr) : deleted_(deleted) {}
  ~Target() override {
    if (atEnd) atEnd();
    if (deleted_ != nullptr) *deleted_ = true;
  }
  void Initialize(TollomarCore*) override {}
  void LogEvent(int, int, wxString, wxString message) override {
    if (before) before(std::string(message.utf8_str()));
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::string(message.utf8_str()));
  }
  wxString GetTargetName() const override { return "test target"; }
  void CancelWrite() override { ++cancels; }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  std::function<void(const std::string&)> before;
  // Run as it is deleted; may block.
  std::function<void()> atEnd;
  std::atomic<int> cancels{0};

 private:
  std::atomic<bool>* deleted_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

struct Notices {
  std::mutex mutex;
  std::vector<Notice> seen;
  LogTargetWriter::Report Report() {
    return [this](const Notice& notice) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(notice);
    };
  }
  std::vector<Notice> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
};

uint64_t Push(LogTargetWriter& writer, const std::string& message, bool* dropStarts = nullptr) {
  return writer.Push(1, 8, "", wxString::FromUTF8(message.c_str()), dropStarts);
}

Clock::time_point Far() { return Clock::now() + std::chrono::hours(1); }

}  // namespace

TEST(LogTargetWriter, EventsFromManyThreadsArriveWholeAndInTheOrderOfEachThread) {
  Target target;
  LogTargetWriter writer(&target, LogTargetWriter::Ownership::BORROWED, nullptr);
  ASSERT_TRUE(writer.Start());
  std::vector<std::thread> raisers;
  for (int t = 0; t < 4; ++t)
    raisers.emplace_back([&, t] {
      for (int n = 0; n < 50; ++n) {
        const uint64_t ticket = Push(writer, std::to_string(t) + ":" + std::to_string(n));
        ASSERT_NE(0u, ticket);
        // Written when the wait returns: what a reader then sees holds it.
        ASSERT_TRUE(writer.WaitWritten(ticket, Far()));
      }
    });
  for (std::thread& raiser : raisers) raiser.join();
  const std::vector<std::string> messages = target.Messages();
  ASSERT_EQ(200u, messages.size());
  int next[4] = {0, 0, 0, 0};
  for (const std::string& m : messages) {
    const int t = m[0] - '0';
    EXPECT_EQ(std::to_string(t) + ":" + std::to_string(next[t]), m);
    ++next[t];
  }
  EXPECT_TRUE(writer.Close(Far()));
}

// Events queued without waking the writer (as a thread that waits later
// raises them) are written by themselves when nobody waits for them; a
// thread's gathered waits return once every event it raised is on every
// target, in order, at its Wait and at its end.
TEST(LogTargetWriter, EventsQueuedWithoutAWakeUpAreAllWrittenByTheTimeTheirThreadWaits) {
  Target first, second;
  auto a = std::make_shared<LogTargetWriter>(&first, LogTargetWriter::Ownership::BORROWED, nullptr);
  auto b = std::make_shared<LogTargetWriter>(&second, LogTargetWriter::Ownership::BORROWED, nullptr);
  ASSERT_TRUE(a->Start());
  ASSERT_TRUE(b->Start());
  const auto lazily = [](LogTargetWriter& writer, const std::string& message) {
    return writer.Push(1, 8, "", wxString::FromUTF8(message.c_str()), nullptr, false);
  };

  ASSERT_NE(0u, lazily(*a, "alone"));
  ASSERT_TRUE(toltest::WaitFor([&] { return first.Messages().size() == 1; }, std::chrono::seconds(30)));

  std::vector<std::string> expected = {"alone"};
  {
    DeferredEventWaits waits;
    const DeferredEventWaits::Active active(&waits);
    EXPECT_EQ(&waits, DeferredEventWaits::Current());
    for (int n = 0; n < 3; ++n) {
      const std::string m = "before " + std::to_string(n);
      waits.Add(a, lazily(*a, m));
      waits.Add(b, lazily(*b, m));
      expected.push_back(m);
    }
    DeferredEventWaits::WaitCurrent();
    EXPECT_EQ(expected, first.Messages());
    EXPECT_EQ(std::vector<std::string>(expected.begin() + 1, expected.end()), second.Messages());
    // Only the last ticket of a writer counts: the earlier ones are written first.
    for (int n = 0; n < 20; ++n) {
      const std::string m = "at the end " + std::to_string(n);
      waits.Add(b, lazily(*b, m));
      expected.push_back(m);
    }
  }
  EXPECT_EQ(nullptr, DeferredEventWaits::Current());
  EXPECT_EQ(std::vector<std::string>(expected.begin() + 1, expected.end()), second.Messages());
  EXPECT_TRUE(a->Close(Far()));
  EXPECT_TRUE(b->Close(Far()));
}

// Nobody waits for a syslog copy's lines: a quarter of the queue wakes
// its writer, long before the queue is full (a writer woken only by its
// lazy bound dropped lines at a few hundred documents a second).
TEST(LogTargetWriter, EventsQueuedWithoutAWakeUpWakeTheWriterOnceAQuarterOfTheQueueWaits) {
  Target target;
  LogTargetWriter writer(&target, LogTargetWriter::Ownership::BORROWED, nullptr, 8, std::chrono::hours(1));
  ASSERT_TRUE(writer.Start());
  ASSERT_TRUE(writer.WaitWritten(Push(writer, "prompt"), Far()));
  // An idle writer holds fewer than a quarter (2) unwritten: of four, at
  // least three are written, however the pushes meet its steps.
  for (const char* m : {"1", "2", "3", "4"})
    ASSERT_NE(0u, writer.Push(1, 8, "", m, nullptr, false));
  ASSERT_TRUE(toltest::WaitFor([&] { return target.Messages().size() >= 4; }, std::chrono::seconds(30)));
  EXPECT_TRUE(writer.Close(Far()));
}

// The raiser waits once, up to its deadline; while the target is behind,
// later waits return at once; once it has written its queue it is waited
// for again.
TEST(LogTargetWriter, ABlockedTargetHoldsARaiserOnlyUntilItsDeadlineOnce) {
  Gate gate;
  Target target;
  target.before = [&](const std::string& m) {
    if (m == "blocks") gate.Pass();
  };
  LogTargetWriter writer(&target, LogTargetWriter::Ownership::BORROWED, nullptr);
  ASSERT_TRUE(writer.Start());

  const uint64_t first = Push(writer, "blocks");
  EXPECT_FALSE(writer.WaitWritten(first, Clock::now() + std::chrono::milliseconds(50)));
  // Behind: a wait with an hour to go returns while the target is blocked.
  const uint64_t second = Push(writer, "queued");
  EXPECT_FALSE(writer.WaitWritten(second, Far()));
  EXPECT_FALSE(gate.IsOpen());

  gate.Open();
  ASSERT_TRUE(toltest::WaitFor([&] { return target.Messages().size() == 2; }, std::chrono::seconds(30)));
  // Caught up: waited for again.
  const uint64_t third = Push(writer, "after");
  EXPECT_TRUE(writer.WaitWritten(third, Far()));
  EXPECT_EQ((std::vector<std::string>{"blocks", "queued", "after"}), target.Messages());
  EXPECT_TRUE(writer.Close(Far()));
}

// Another raiser waits for a later event when a wait runs out: the target
// is behind from then on, so the next write lets that raiser go as well,
// however far its own event and deadline are.
TEST(LogTargetWriter, AWaitThatRunsOutLetsGoTheRaisersOfLaterEventsAtTheNextWrite) {
  Gate first, second;
  Target target;
  target.before = [&](const std::string& m) {
    if (m == "first") first.Pass();
    if (m == "second") second.Pass();
  };
  LogTargetWriter writer(&target, LogTargetWriter::Ownership::BORROWED, nullptr);
  ASSERT_TRUE(writer.Start());
  const uint64_t early = Push(writer, "first");
  Push(writer, "second");
  const uint64_t late = Push(writer, "third");
  // Held at "first"; a borrowed target is closed only once it returns.
  EXPECT_TRUE(toltest::WaitFor([&] { return first.Waiting(); }, std::chrono::seconds(30)));

  std::promise<void> started;
  std::future<bool> later = std::async(std::launch::async, [&] {
    started.set_value();
    return writer.WaitWritten(late, Far());
  });
  started.get_future().wait();
  EXPECT_FALSE(writer.WaitWritten(early, Clock::now() + std::chrono::milliseconds(200)));

  // "first" is written; "second" holds the target.
  first.Open();
  EXPECT_TRUE(toltest::WaitFor([&] { return second.Waiting(); }, std::chrono::seconds(30)));
  const bool letGo = later.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  second.Open();
  EXPECT_TRUE(letGo);
  EXPECT_EQ(!letGo, later.get());
  EXPECT_TRUE(writer.Close(Far()));
}

TEST(LogTargetWriter, AFullQueueDropsCountsAndTellsTheNumberOnceItHasCaughtUp) {
  Gate gate;
  Target target;
  target.before = [&](const std::string& m) {
    if (m == "0") gate.Pass();
  };
  Notices notices;
  LogTargetWriter writer(&target, LogTargetWriter::Ownership::BORROWED, notices.Report(), 3);
  ASSERT_TRUE(writer.Start());
  ASSERT_NE(0u, Push(writer, "0"));
  ASSERT_TRUE(toltest::WaitFor([&] { return gate.Waiting(); }, std::chrono::seconds(30)));
  // Three fit behind the one in progress; of the seven after them, only
  // the first starts the run of drops.
  int starts = 0;
  for (int n = 1; n <= 10; ++n) {
    bool dropStarts = false;
    const uint64_t ticket = Push(writer, std::to_string(n), &dropStarts);
    EXPECT_EQ(n <= 3, ticket != 0) << n;
    EXPECT_EQ(n == 4, dropStarts) << n;
    starts += dropStarts ? 1 : 0;
  }
  EXPECT_EQ(1, starts);
  EXPECT_TRUE(notices.Get().empty());

  gate.Open();
  ASSERT_TRUE(toltest::WaitFor([&] { return !notices.Get().empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3"}), target.Messages());
  std::vector<Notice> told = notices.Get();
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ(Notice::CAUGHT_UP, told[0].kind);
  EXPECT_EQ(7u, told[0].dropped);
  EXPECT_EQ("test target", std::string(told[0].target.utf8_str()));

  // A new run is counted from zero and told once more.
  bool dropStarts = false;
  ASSERT_NE(0u, Push(writer, "later", &dropStarts));
  EXPECT_FALSE(dropStarts);
  EXPECT_TRUE(writer.Close(Far()));
  EXPECT_EQ(1u, notices.Get().size());
}

TEST(LogTargetWriter, AFailureIsToldOnceWithItsOwnWordsOnlyAndAgainWhenItWorks) {
  const struct {
    const char* name;
    std::function<void()> fail;
    const char* cause;
  } cases[] = {
      {"a failure it names", [] { throw LogTargetFailure("cannot write /x.log: No space left on device"); },
       "cannot write /x.log: No space left on device"},
      {"an empty failure", [] { throw LogTargetFailure(""); }, "an unknown error"},
      {"another exception, whose text may hold a secret", [] { throw std::runtime_error("PWD=secret-4711"); },
       "an unexpected error"},
      {"something that is no exception class", [] { throw 42; }, "an unexpected error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> failing{true};
    Target target;
    target.before = [&](const std::string&) {
      if (failing) c.fail();
    };
    Notices notices;
    LogTargetWriter writer(&target, LogTargetWriter::Ownership::BORROWED, notices.Report());
    ASSERT_TRUE(writer.Start());
    for (int n = 0; n < 5; ++n) EXPECT_TRUE(writer.WaitWritten(Push(writer, "lost"), Far()));
    failing = false;
    for (int n = 0; n < 2; ++n) EXPECT_TRUE(writer.WaitWritten(Push(writer, "kept"), Far()));
    // Told before the write that caused it counts as written.
    const std::vector<Notice> told = notices.Get();
    ASSERT_EQ(2u, told.size());
    EXPECT_EQ(Notice::FAILED, told[0].kind);
    EXPECT_EQ(c.cause, std::string(told[0].cause.utf8_str()));
    EXPECT_EQ(Notice::WORKS_AGAIN, told[1].kind);
    EXPECT_EQ((std::vector<std::string>{"kept", "kept"}), target.Messages());
    EXPECT_TRUE(writer.Close(Far()));
  }
}

TEST(LogTargetWriter, ClosingWritesWhatIsQueuedThenDeletesAnOwnedTarget) {
  std::atomic<bool> deleted{false};
  auto* target = new Target(&deleted);
  std::vector<std::string> seen;
  std::mutex seenMutex;
  target->before = [&](const std::string& m) {
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.push_back(m);
  };
  LogTargetWriter writer(target, LogTargetWriter::Ownership::OWNED, nullptr);
  // Queued before the start: written after it, not waited for before it.
  EXPECT_FALSE(writer.WaitWritten(Push(writer, "early"), Far()));
  ASSERT_TRUE(writer.Start());
  for (int n = 0; n < 20; ++n) Push(writer, std::to_string(n));
  EXPECT_TRUE(writer.Close(Far()));
  EXPECT_TRUE(deleted);
  EXPECT_EQ(21u, seen.size());
  EXPECT_EQ(0u, Push(writer, "after the end"));
  EXPECT_TRUE(writer.Close(Far()));
}

// A target stuck for good does not hold its owner's end: the writer is
// left to finish the write (asking the target to end it early), drops
// the rest, tells nothing more and deletes the target once the write
// returns.
TEST(LogTargetWriter, ClosingGivesUpOnAStuckOwnedTargetWhichIsDeletedWhenItReturns) {
  Gate gate;
  std::atomic<bool> deleted{false};
  auto* target = new Target(&deleted);
  target->before = [&](const std::string& m) {
    if (m == "stuck") gate.Pass();
  };
  Notices notices;
  std::vector<std::string> written;
  {
    LogTargetWriter writer(target, LogTargetWriter::Ownership::OWNED, notices.Report(), 5);
    ASSERT_TRUE(writer.Start());
    Push(writer, "stuck");
    ASSERT_TRUE(toltest::WaitFor([&] { return gate.Waiting(); }, std::chrono::seconds(30)));
    // Five fit, three are dropped: all eight are lost, and counted.
    for (int n = 0; n < 8; ++n) Push(writer, "queued");
    uint64_t lost = 0;
    EXPECT_FALSE(writer.Close(Clock::now() + std::chrono::milliseconds(100), &lost));
    EXPECT_EQ(8u, lost);
    // Asked to end the stuck write early.
    EXPECT_EQ(1, target->cancels.load());
    EXPECT_FALSE(gate.IsOpen());
    EXPECT_EQ(1, LogTargetWriter::LeftBehind());
    EXPECT_FALSE(deleted);
    EXPECT_EQ(0u, Push(writer, "after the end"));
  }
  gate.Open();
  ASSERT_TRUE(toltest::WaitFor([&] { return LogTargetWriter::LeftBehind() == 0; }, std::chrono::seconds(30)));
  EXPECT_TRUE(deleted);
  // Nothing of the queue was written, nor the drops told.
  EXPECT_TRUE(notices.Get().empty());
}

// An owned target's end may block as its writes do: Close gives up on it
// within the bound, and the writer finishes the deletion on its own.
TEST(LogTargetWriter, ClosingGivesUpOnAnOwnedTargetWhoseEndBlocks) {
  Gate gate;
  std::atomic<bool> deleted{false};
  auto* target = new Target(&deleted);
  target->atEnd = [&] { gate.Pass(); };
  LogTargetWriter writer(target, LogTargetWriter::Ownership::OWNED, nullptr);
  ASSERT_TRUE(writer.Start());
  uint64_t last = 0;
  for (int n = 0; n < 3; ++n) last = Push(writer, std::to_string(n));
  ASSERT_TRUE(writer.WaitWritten(last, Far()));
  uint64_t lost = 1;
  std::future<bool> closed = std::async(
      std::launch::async, [&] { return writer.Close(Clock::now() + std::chrono::milliseconds(500), &lost); });
  const bool returned = closed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const bool blocked = toltest::WaitFor([&] { return gate.Waiting(); }, std::chrono::seconds(30));
  const int leftBehind = LogTargetWriter::LeftBehind();
  gate.Open();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(blocked);
  EXPECT_FALSE(closed.get());
  EXPECT_EQ(0u, lost);
  EXPECT_EQ(1, leftBehind);
  ASSERT_TRUE(toltest::WaitFor([&] { return LogTargetWriter::LeftBehind() == 0; }, std::chrono::seconds(30)));
  EXPECT_TRUE(deleted);
}

TEST(LogTargetWriter, ClosingWaitsForABorrowedTargetHoweverLong) {
  Gate gate;
  Target target;
  target.before = [&](const std::string&) { gate.Pass(); };
  LogTargetWriter writer(&target, LogTargetWriter::Ownership::BORROWED, nullptr);
  ASSERT_TRUE(writer.Start());
  Push(writer, "slow");
  ASSERT_TRUE(toltest::WaitFor([&] { return gate.Waiting(); }, std::chrono::seconds(30)));
  std::future<bool> closed = std::async(
      std::launch::async, [&] { return writer.Close(Clock::now() + std::chrono::milliseconds(10)); });
  // Its owner deletes it once Close returns: not before the write ended.
  EXPECT_EQ(std::future_status::timeout, closed.wait_for(std::chrono::milliseconds(200)));
  gate.Open();
  EXPECT_TRUE(closed.get());
  EXPECT_EQ((std::vector<std::string>{"slow"}), target.Messages());
}

// A child of fork has no writer thread: what it raises is written at once
// on its own thread, as a test's child that checks its events expects.
TEST(LogTargetWriter, AChildOfForkWritesItself) {
  Target target;
  LogTargetWriter writer(&target, LogTargetWriter::Ownership::BORROWED, nullptr);
  ASSERT_TRUE(writer.Start());
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    const uint64_t ticket = Push(writer, "in the child");
    _exit(ticket == 0 && target.Messages() == std::vector<std::string>{"in the child"} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(target.Messages().empty());
  EXPECT_TRUE(writer.Close(Far()));
}

// An owned target closed (and deleted) before a fork is not written to by
// the child.
TEST(LogTargetWriter, AChildOfForkDoesNotWriteToATargetClosedBeforeIt) {
  std::atomic<bool> deleted{false};
  LogTargetWriter writer(new Target(&deleted), LogTargetWriter::Ownership::OWNED, nullptr);
  ASSERT_TRUE(writer.Start());
  ASSERT_TRUE(writer.Close(Far()));
  ASSERT_TRUE(deleted);
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) _exit(Push(writer, "in the child") == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
