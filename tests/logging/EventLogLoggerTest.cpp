/*
 * Checks how an event becomes a syslog entry: the severity picks the priority, and the message
 * with its control characters escaped is the whole line. The two mapping functions are called
 * directly. The path through LogEvent runs on a subclass whose Write stores its arguments instead
 * of sending them.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <utility>
#include <vector>

#include "logging/EventLogLogger.h"

namespace {

// Keeps what would go to syslog.
class RecordingSyslog : public EventLogLogger {
 public:
  std::vector<std::pair<int, std::string>> written;

 protected:
  void Write(int priority, const std::string& line) override { written.emplace_back(priority, line); }
};

TEST(EventLogLogger, PriorityBySeverity) {
  // Severities outside 0 to 4, here 9 and -1, fall back to LOG_NOTICE, which 0 and 2 also get.
  const std::pair<int, int> cases[] = {{0, LOG_NOTICE}, {1, LOG_INFO},   {2, LOG_NOTICE}, {3, LOG_ERR},
                                       {4, LOG_ALERT},  {9, LOG_NOTICE}, {-1, LOG_NOTICE}};
  for (const auto& c : cases) EXPECT_EQ(c.second, EventLogLogger::SyslogPriority(c.first)) << c.first;
}

TEST(EventLogLogger, LineIsTheEscapedMessageAlone) {
  // One literal is split before "fung" because f would be read as a further hex digit of \xbc.
  struct {
    wxString message;
    const char* line;
  } cases[] = {
      {"Document signed: 100% of %s %d %n", "Document signed: 100% of %s %d %n"},
      {"x\r\nInjected line", "x\\r\\nInjected line"},
      {wxString("bell\x07", 5), "bell\\x07"},
      {wxString::FromUTF8("Pr\xc3\xbc"
                          "fung"),
       "Pr\xc3\xbc"
       "fung"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, EventLogLogger::FormatLine(c.message));
}

TEST(EventLogLogger, WritesOnlyWhenReady) {
  RecordingSyslog target;
  target.LogEvent(3, 1, "/in/a.pdf", "before");
  EXPECT_TRUE(target.written.empty());

  // A null core is enough to make the logger ready. The event raised before is dropped, not held
  // back, so two entries are expected below.
  target.Initialize(nullptr);
  target.LogEvent(4, 7, "/in/evil\n.pdf", "fatal %s");
  target.LogEvent(2, 1, "", "");
  ASSERT_EQ(2u, target.written.size());
  EXPECT_EQ(LOG_ALERT, target.written[0].first);
  EXPECT_EQ("fatal %s", target.written[0].second);  // neither module nor file
  EXPECT_EQ(LOG_NOTICE, target.written[1].first);
  EXPECT_EQ("", target.written[1].second);
}

}  // namespace
