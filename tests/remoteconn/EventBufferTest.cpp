// The event buffer and EVENTCOUNT / EVENTLOG.
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "RemoteConnTestSupport.h"
#include "remoteconn/CmdProcessorLogger.h"

using namespace rctest;

namespace {

// A processor without core: its buffer and the event verbs only.
class EventVerbs : public ::testing::Test {
 protected:
  // With no core there is nothing to log on to, so the state that the event verbs need is set
  // directly.
  EventVerbs() { session.state = CmdSession::STATE_AUTHENTICATED; }
  std::string Run(const std::string& line) {
    int code = 0;
    return S(processor.executeCommand(session, W(line), code));
  }
  // The severity is fixed at 1 and the file name is empty; the module can be chosen because module
  // 14 is treated differently.
  void Log(int count, int module = 1, const std::string& message = "event") {
    for (int i = 0; i < count; ++i) processor.GetEventBuffer()->LogEvent(1, module, "", W(message));
  }
  CmdProcessor processor{nullptr};
  CmdSession session;
};

}  // namespace

TEST_F(EventVerbs, EmptyBufferAndBounds) {
  EXPECT_EQ(Processed(100, "SUCCESS", "0 LOG ENTRIES AVAILABLE\r\nFIRST \t -1 \r\nLAST \t -1"), Run("EVENTCOUNT"));
  EXPECT_EQ(Processed(100, "SUCCESS", "0 LOG ENTRIES\r\nEVENT-LOG-END"), Run("EVENTLOG 1"));
  Log(3);
  const std::string numeric = Processed(301, "SYNTAX-WRONG", "LOWER / UPPER BOUND MUST BE NUMERIC VALUES");
  struct Case {
    const char* line;
    std::string reply;
  };
  // An empty reply marks a line that is checked by its start further down, since its event lines
  // carry the time of logging. Zero as the first id is refused just like text, while a bound too
  // large for an int is accepted and cut to the range.
  const Case cases[] = {
      {"EVENTLOG", Processed(301, "SYNTAX-WRONG", "AN INITIAL EVENT ID MUST BE GIVEN")},
      {"EVENTLOG 0", numeric},
      {"EVENTLOG abc", numeric},
      {"EVENTLOG 1 abc", numeric},
      {"EVENTLOG 10 5", Processed(100, "SUCCESS", "0 LOG ENTRIES\r\nEVENT-LOG-END")},
      {"EVENTLOG 3x", ""},
      {"EVENTLOG -99999999999 99999999999", ""},
      {"EVENTLOG 2 2", ""},
  };
  for (const Case& c : cases) {
    if (!c.reply.empty()) {
      EXPECT_EQ(c.reply, Run(c.line)) << c.line;
    }
  }
  // "3x" is read as 3, and with no upper bound the list runs to the last event, here number 3
  // alone.
  EXPECT_EQ(0u, Run("EVENTLOG 3x").find("100 \t SUCCESS\r\n1 LOG ENTRIES\r\n3|1|1|"));
  EXPECT_EQ(0u, Run("EVENTLOG -99999999999 99999999999").find("100 \t SUCCESS\r\n3 LOG ENTRIES\r\n1|"));
  EXPECT_EQ(0u, Run("EVENTLOG 2 2").find("100 \t SUCCESS\r\n1 LOG ENTRIES\r\n2|"));
  EXPECT_EQ(INT_MAX, CmdProcessor::ReadNumber("99999999999999999999999"));
  EXPECT_EQ(INT_MIN, CmdProcessor::ReadNumber("-99999999999999999999999"));
  // Leading blanks and a plus sign are skipped, and reading stops at the first character that is
  // no digit.
  EXPECT_EQ(42, CmdProcessor::ReadNumber(" +42abc"));
}

TEST_F(EventVerbs, TrimsTo300AndSkipsModule14) {
  // These five are neither kept nor numbered, so the event after them gets number 1.
  Log(5, 14);
  Log(1);
  EXPECT_EQ(Processed(100, "SUCCESS", "1 LOG ENTRIES AVAILABLE\r\nFIRST \t 1 \r\nLAST \t 1"), Run("EVENTCOUNT"));
  Log(500);
  // 501 events have been numbered by now, and the newest 300 of them are 202 to 501.
  EXPECT_EQ(Processed(100, "SUCCESS", "300 LOG ENTRIES AVAILABLE\r\nFIRST \t 202 \r\nLAST \t 501"), Run("EVENTCOUNT"));
  EXPECT_EQ(0u, Run("EVENTLOG 1 501").find("100 \t SUCCESS\r\n300 LOG ENTRIES\r\n202|"));
}

TEST_F(EventVerbs, EventLinesStayOneLine) {
  processor.GetEventBuffer()->LogEvent(3, 1, "dir/a\r\nb|c.pdf", "a\r\nb");
  // The order of the line break is reversed here: "\r\n" becomes one space, but "\n\r" becomes
  // two. Other control characters are written out as \x07 is, and the bar is left as it stands.
  processor.GetEventBuffer()->LogEvent(3, 1, "", "a\n\rb\x07|x");
  const std::string reply = Run("EVENTLOG 1");
  const size_t first = reply.find("1|3|1|");
  ASSERT_NE(std::string::npos, first) << reply;
  // id|severity|module|yyyy.mm.dd hh:mm:ss|file|message
  const std::string line1 = reply.substr(first, reply.find("\r\n", first) - first);
  // Only the last 18 characters are compared, because the time in front of them changes from run
  // to run.
  EXPECT_EQ("|dir/a b|c.pdf|a b", line1.substr(line1.size() - 18));
  EXPECT_NE(std::string::npos, reply.find("||a  b\\x07|x\r\nEVENT-LOG-END"));
}

TEST_F(EventVerbs, FourLoggingThreadsWhileReading) {
  std::vector<std::thread> threads;
  // The threads use the fixture's processor, so they must be joined before the test returns. The
  // loop below therefore uses EXPECT, which does not leave the function.
  for (int t = 0; t < 4; ++t) threads.emplace_back([this] { Log(400); });
  for (int i = 0; i < 50; ++i) {
    const std::string reply = Run("EVENTLOG 1 2000");
    EXPECT_NE(std::string::npos, reply.find("EVENT-LOG-END")) << i;
  }
  for (std::thread& t : threads) t.join();
  // The four threads log 1600 events. The figures fit a buffer that is cut back to 300 once it
  // holds more than 500: that happens at events 501, 702, 903, 1104, 1305 and 1506. The last cut
  // leaves 1207 to 1506, and 94 more events make 394.
  EXPECT_EQ(Processed(100, "SUCCESS", "394 LOG ENTRIES AVAILABLE\r\nFIRST \t 1207 \r\nLAST \t 1600"),
            Run("EVENTCOUNT"));
}

TEST(EventThreshold, FollowsTheConfigurationInForce) {
  Service service;
  service.Configure();
  service.Start(true);
  // The file has no place for the threshold: a configuration published at
  // run time brings it.
  auto* copy = new Tollomar::Configuration::CConfiguration(service.core().GetConfig());
  // With the threshold at 3, the event of severity 2 below is dropped and the one of severity 3 is
  // kept.
  copy->GetRemoteConnDescriptor()->SetEvtThreshold(3);
  service.core().UpdateConfig(copy, false);
  // The start of the service may have logged events already, so the check counts on from here. An
  // empty buffer gives a negative id, and the next event is then number 1.
  const int before = service.processor().GetEventBuffer()->GetLastEventId(14);
  service.core().LogEvent(2, 1, "a warning");
  service.core().LogEvent(3, 1, "an error");
  // Numbers are given to kept events only.
  EXPECT_EQ(before < 0 ? 1 : before + 1, service.processor().GetEventBuffer()->GetLastEventId(14));
  int count = 0;
  const std::string lines = S(service.processor().getLogEvents(1, INT_MAX, count));
  EXPECT_EQ(std::string::npos, lines.find("a warning"));
  EXPECT_NE(std::string::npos, lines.find("|3|1|"));
  EXPECT_NE(std::string::npos, lines.find("an error"));
}
