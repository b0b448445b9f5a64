/*
 * Runs the rolling file logger against real files in a temporary folder and compares their text
 * byte for byte. The fixture sets the configuration and starts a target whose clock is its own
 * `now`; a test then logs events, moves that clock and reads the files back. Destroying a target
 * writes its closing banner, so tests reset it before they look at the end of a file. The record
 * and banner builders are also checked directly, without a file, and the last test goes through
 * the core with the system clock.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoggingTestSupport.h"
#include "core/CMsg.h"
#include "logging/CRollingFileLogger.h"

namespace {

using logtest::LocalTime;
using logtest::S;
using logtest::W;
using toltest::PathExists;
using toltest::ReadFile;

// 85 characters is the width the tests hand to buildMessageStr, which gives this same line for an
// empty text.
const std::string kRule = std::string(85, '-') + "\n";

// `statement` throws a LogTargetFailure whose text is `text`.
#define EXPECT_THROW_WHAT(statement, text)                       \
  do {                                                           \
    try {                                                        \
      statement;                                                 \
      ADD_FAILURE() << "nothing thrown";                         \
    } catch (const LogTargetFailure& failure) {                  \
      EXPECT_EQ(std::string(text), std::string(failure.what())); \
    }                                                            \
  } while (false)

// The size check must come first: without it the unsigned subtraction wraps for a text shorter
// than the tail and compare throws.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Sets the time by which the logger dates a left-over file and judges the age of old ones. A
// failed ASSERT here leaves only this helper, not the calling test.
void SetModified(const std::string& path, time_t when) {
  struct utimbuf times = {when, when};
  ASSERT_EQ(0, utime(path.c_str(), &times)) << path;
}

class RollingFileTest : public ::testing::Test {
 protected:
  void SetUp() override { mkdir(dir.c_str(), 0750); }

  // Stores the settings first, as Initialize works from the core's configuration. The folder is
  // not made here, so a test can remove it beforehand and get a target that is not ready. The
  // target's clock refers to the fixture and must not outlive it.
  std::unique_ptr<CRollingFileLogger> Make(bool withoutTimestamp, int cleanupDays) {
    home.Load([&](logtest::CConfiguration& c) {
      c.SetLogLocation(W(dir));
      c.SetCurrentLogFileWithoutTimestamp(withoutTimestamp);
      c.SetLogFileCleanUpDeadlineDays(cleanupDays);
    });
    std::unique_ptr<CRollingFileLogger> target(new CRollingFileLogger([this] { return now.load(); }));
    target->Initialize(&home.core());
    return target;
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }

  // Must stay before `dir`, whose initialiser calls it.
  logtest::CoreHome home;
  std::string dir = home.file("log");
  // Atomic because the target may read it from several writer threads. It starts one second before
  // midnight, so a step of two seconds changes the day.
  std::atomic<time_t> now{LocalTime(2024, 3, 5, 23, 59, 59)};
};

// The day of the clock at each event picks the file; no timer is involved. The old file gets a
// notice naming its successor, and the new one opens with a banner before its first record.
TEST_F(RollingFileTest, DatedFileSwitchesAtTheFirstEventOfAnotherDay) {
  std::unique_ptr<CRollingFileLogger> target = Make(false, 0);
  ASSERT_TRUE(target->IsReady());
  const std::string day1 = Path("TEST1-2024-03-05.log");
  const std::string day2 = Path("TEST1-2024-03-06.log");
  target->LogEvent(1, 8, "", "before midnight");

  now = LocalTime(2024, 3, 6, 0, 0, 1);
  target->LogEvent(3, 1, "/in/a.pdf", "after midnight");
  const std::string first = ReadFile(day1);
  EXPECT_NE(std::string::npos,
            first.find("05.03.2024 23:59:59 [INFO] [Basis application]\nMessage: before midnight\n\n"));
  EXPECT_TRUE(EndsWith(first, "\n---- Switching logfile, next message on " + day2 + " ----\n\n"));
  const std::string second = ReadFile(day2);
  // Position 0 means the banner starts the file: an empty line, the rule, then a blank box line of
  // 83 spaces between two bars, 85 in all.
  EXPECT_EQ(0u, second.find("\n" + kRule + "|" + std::string(83, ' ') + "|\n"));
  EXPECT_NE(std::string::npos, second.find("|   Logfile created / reopened on 06.03.2024 00:00:01"));
  EXPECT_NE(std::string::npos, second.find("|   Version " + S(home.core().GetVersion())));
  EXPECT_TRUE(EndsWith(
      second, "06.03.2024 00:00:01 [ERROR] [Signature]\nFile: /in/a.pdf\nMessage: after midnight\n\n"));

  // A clock set back is another day too: back to the earlier day's file.
  now = LocalTime(2024, 3, 5, 12, 0, 0);
  target->LogEvent(2, 4, "", "clock set back");
  EXPECT_TRUE(EndsWith(ReadFile(day1), "[WARNING] [Configuration]\nMessage: clock set back\n\n"));
  EXPECT_TRUE(EndsWith(ReadFile(day2), "\n---- Switching logfile, next message on " + day1 + " ----\n\n"));

  // The banner goes to the file in use, which is the first day's again since the clock was set
  // back.
  target.reset();
  const std::string closed = ReadFile(day1);
  EXPECT_NE(std::string::npos, closed.find("|   Logfile closed on 05.03.2024 12:00:00"));
  EXPECT_TRUE(EndsWith(closed, kRule + "\n"));
}

TEST_F(RollingFileTest, CurrentFileIsRenamedToAFreeNameOfItsDay) {
  // Left over from a run two days ago; that day's plain name is taken.
  toltest::WriteFile(Path("TEST1-current.log"), "left over\n");
  // The file's modification time, not the clock, gives the dated name: 3 March, while the clock
  // shows 5 March. As the plain name exists, the suffix -1 is used.
  SetModified(Path("TEST1-current.log"), LocalTime(2024, 3, 3, 10, 0, 0));
  toltest::WriteFile(Path("TEST1-2024-03-03.log"), "taken\n");

  std::unique_ptr<CRollingFileLogger> target = Make(true, 0);
  ASSERT_TRUE(target->IsReady());
  EXPECT_EQ("left over\n", ReadFile(Path("TEST1-2024-03-03-1.log")));
  EXPECT_EQ("taken\n", ReadFile(Path("TEST1-2024-03-03.log")));
  target->LogEvent(1, 8, "", "day one");

  now = LocalTime(2024, 3, 6, 0, 0, 1);
  target->LogEvent(1, 8, "", "day two");
  const std::string renamed = ReadFile(Path("TEST1-2024-03-05.log"));
  EXPECT_NE(std::string::npos, renamed.find("Message: day one\n"));
  // The notice is part of the renamed file, so it was written before the new current file was
  // begun.
  EXPECT_TRUE(EndsWith(renamed, "\n---- Switching logfile, renaming logfile to " +
                                    Path("TEST1-2024-03-05.log") + " ----\n\n"));
  const std::string current = ReadFile(Path("TEST1-current.log"));
  EXPECT_EQ(0u, current.find("\n" + kRule));
  EXPECT_EQ(std::string::npos, current.find("day one"));
  EXPECT_TRUE(EndsWith(current, "Message: day two\n\n"));
}

TEST_F(RollingFileTest, WithoutAFreeDatedNameNothingIsRenamedOrWritten) {
  // Occupies the plain name and the suffixes 1 to 999, 1000 names in all, after which the logger
  // finds no free one.
  auto takeAllNames = [&](const std::string& day) {
    toltest::WriteFile(Path("TEST1-" + day + ".log"), "taken\n");
    for (int n = 1; n <= 999; ++n)
      toltest::WriteFile(Path("TEST1-" + day + "-" + std::to_string(n) + ".log"), "taken\n");
  };
  // At start-up: the left-over file stays as it is.
  toltest::WriteFile(Path("TEST1-current.log"), "left over\n");
  SetModified(Path("TEST1-current.log"), LocalTime(2024, 3, 3, 10, 0, 0));
  takeAllNames("2024-03-03");
  std::unique_ptr<CRollingFileLogger> target = Make(true, 0);
  EXPECT_FALSE(target->IsReady());
  const std::string full = "no free dated name for " + Path("TEST1-current.log") + ": File exists";
  // Two events, to show that the failure is thrown again and not just at the first.
  for (int n = 0; n < 2; ++n) EXPECT_THROW_WHAT(target->LogEvent(1, 8, "", "dropped"), full);
  EXPECT_EQ("left over\n", ReadFile(Path("TEST1-current.log")));

  // At a day change: the notice names the last suffix, then nothing more.
  std::remove(Path("TEST1-current.log").c_str());
  target = Make(true, 0);
  ASSERT_TRUE(target->IsReady());
  // The names are taken only after the start, so it is the day change that runs into them.
  takeAllNames("2024-03-05");
  now = LocalTime(2024, 3, 6, 8, 0, 0);
  EXPECT_THROW_WHAT(target->LogEvent(1, 8, "", "lost"), full);
  EXPECT_THROW_WHAT(target->LogEvent(1, 8, "", "lost too"), full);
  EXPECT_FALSE(target->IsReady());
  const std::string current = ReadFile(Path("TEST1-current.log"));
  EXPECT_TRUE(EndsWith(current, "renaming logfile to " + Path("TEST1-2024-03-05-999.log") + " ----\n\n"));
  // The notice named this file, yet its content was not overwritten.
  EXPECT_EQ("taken\n", ReadFile(Path("TEST1-2024-03-05-999.log")));
  target.reset();
  EXPECT_EQ(current, ReadFile(Path("TEST1-current.log")));  // no closing banner either
}

// A file that cannot be opened or written is told at every event (the
// core tells it once); a write that failed does not stop the next one. A
// link planted at the file's name is not followed: what it points to
// stays as it was.
TEST_F(RollingFileTest, AFileThatCannotBeWrittenThrowsWhatFailedAtEveryEvent) {
  const std::string file = Path("TEST1-2024-03-05.log");
  const std::string elsewhere = home.file("elsewhere.txt");
  toltest::WriteFile(elsewhere, "kept\n");
  // No write to a file succeeds while it lives (EFBIG instead of SIGXFSZ).
  struct NoFileGrows {
    NoFileGrows() {
      getrlimit(RLIMIT_FSIZE, &before);
      signal(SIGXFSZ, SIG_IGN);
      // Only the soft limit is lowered. The hard one stays as it was, as an unprivileged process
      // could not raise it again.
      struct rlimit none = before;
      none.rlim_cur = 0;
      setrlimit(RLIMIT_FSIZE, &none);
    }
    // The limit is lifted before the signal gets its default action back; the other way round, a
    // write in between could end the process.
    ~NoFileGrows() {
      setrlimit(RLIMIT_FSIZE, &before);
      signal(SIGXFSZ, SIG_DFL);
    }
    struct rlimit before;
  };
  std::unique_ptr<NoFileGrows> limit;
  // In the third case the limit comes after the start, so the file is already open and the target
  // ready, and only its later writes fail.
  const struct {
    const char* name;
    std::function<void()> before;  // the target starts after it
    std::function<void()> after;   // after the target started
    bool ready;
    std::string what;
  } cases[] = {
      {"its folder is gone", [&] { rmdir(dir.c_str()); }, [] {}, false,
       "cannot open " + file + ": No such file or directory"},
      {"a link at its name", [&] { ASSERT_EQ(0, symlink(elsewhere.c_str(), file.c_str())); }, [] {}, false,
       "cannot open " + file + ": Too many levels of symbolic links"},
      {"no write succeeds", [] {}, [&] { limit.reset(new NoFileGrows); }, true,
       "cannot write " + file + ": File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    std::unique_ptr<CRollingFileLogger> target = Make(false, 0);
    c.after();
    EXPECT_EQ(c.ready, target->IsReady());
    EXPECT_EQ("log file " + file, S(target->GetTargetName()));
    for (int n = 0; n < 3; ++n) EXPECT_THROW_WHAT(target->LogEvent(3, 1, "/in/a.pdf", "lost"), c.what);
    // The target goes before the limit is lifted, so that its closing banner meets the failure as
    // well.
    target.reset();  // the closing banner is lost, nothing thrown
    limit.reset();
    EXPECT_EQ("kept\n", ReadFile(elsewhere));
    // Removes the link itself, not the file it points to. The folder is then made again for the
    // next case; where it still exists, mkdir just fails.
    std::remove(file.c_str());
    mkdir(dir.c_str(), 0750);
  }
}

// A file removed while the service runs is made anew by the next record.
// The folder removed: each event throws, and a folder made anew at its
// path is not the one the layout held at the start, so it gets nothing.
TEST_F(RollingFileTest, AFileRemovedIsMadeAnewAFolderRemovedIsToldAtEveryEvent) {
  const std::string file = Path("TEST1-2024-03-05.log");
  std::unique_ptr<CRollingFileLogger> target = Make(false, 0);
  ASSERT_TRUE(target->IsReady());
  target->LogEvent(1, 8, "", "before");
  ASSERT_EQ(0, std::remove(file.c_str()));
  target->LogEvent(1, 8, "", "again");
  // The second record went to a new file with its own opening banner, not to the removed one that
  // the target had used before.
  const std::string text = ReadFile(file);
  EXPECT_NE(std::string::npos, text.find("Logfile created / reopened on 05.03.2024 23:59:59")) << text;
  EXPECT_TRUE(EndsWith(text, "Message: again\n\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("before")) << text;

  // rmdir takes only an empty folder, so the file has to go first.
  ASSERT_EQ(0, std::remove(file.c_str()));
  ASSERT_EQ(0, rmdir(dir.c_str()));
  for (int n = 0; n < 2; ++n)
    EXPECT_THROW_WHAT(target->LogEvent(3, 1, "", "lost"),
                      "cannot open " + file + ": No such file or directory");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0750));
  EXPECT_THROW_WHAT(target->LogEvent(1, 8, "", "after"), "cannot open " + file + ": No such file or directory");
  EXPECT_FALSE(toltest::PathExists(file));
}

TEST_F(RollingFileTest, RecordsKeepEachEventOnItsOwnLines) {
  CMsg::m_iLanguage = 0;
  // Never initialized: building a record needs just the clock and the language, no file.
  CRollingFileLogger target([this] { return now.load(); });
  // An empty file name drops the "File:" line, while an empty message keeps its line. Unlisted
  // numbers such as severity 5 or module 7 become UNKNOWN. Percent signs stay as they are, and
  // control characters are written as visible escapes, so a line break inside a name or message
  // cannot start a line that looks like a record's own.
  const struct {
    int severity;
    int module;
    const char* file;
    const char* message;
    const char* record;
  } cases[] = {
      {1, 8, "", "Started %s %d", "[INFO] [Basis application]\nMessage: Started %s %d\n\n"},
      {0, 20, "/in/a.xml", "ok", "[SUCCESS] [XML capture-module]\nFile: /in/a.xml\nMessage: ok\n\n"},
      {4, 15, "", "", "[FATAL] [Timestamp]\nMessage: \n\n"},
      {5, 7, "/in/x\r\nMessage: forged.pdf", "two\nlines\x01",
       "[UNKNOWN] [UNKNOWN]\nFile: /in/x\\r\\nMessage: forged.pdf\nMessage: two\\nlines\\x01\n\n"},
      {-1, 0, "", "\t", "[UNKNOWN] [UNKNOWN]\nMessage: \\t\n\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::string("05.03.2024 23:59:59 ") + c.record,
              S(target.BuildEventRecord(c.severity, c.module, W(c.file), W(c.message))));
  CMsg::m_iLanguage = 1;
  EXPECT_EQ("05.03.2024 23:59:59 [INFO] [Zeitstempelsitzung]\nMessage: x\n\n",
            S(target.BuildEventRecord(1, 16, "", "x")));
}

// With indent 3 and width 85, a text of 77 gets three spaces: 1 + 3 + 77 + 3 + 1 = 85. From 78 on
// one space is left before the bar: 78 gives 84, 79 gives 85, and 100 gives 106, as long texts are
// not cut.
TEST(RollingFileBanner, BoxLines) {
  const struct {
    wxString text;
    size_t length;
  } cases[] = {
      {wxString('a', 77), 85}, {wxString('a', 78), 84}, {wxString('a', 79), 85}, {wxString('a', 100), 106}};
  for (const auto& c : cases) {
    const wxString line = CRollingFileLogger::buildMessageStr(c.text, 3, 85);
    // Less one for the line break, which is not part of the box.
    EXPECT_EQ(c.length, line.length() - 1) << c.text.length();
    EXPECT_TRUE(line.StartsWith("|   " + c.text + " "));
    EXPECT_TRUE(line.EndsWith("|\n"));
  }
  // A single space gives a blank box line, an empty text the rule.
  EXPECT_EQ("|" + std::string(83, ' ') + "|\n", S(CRollingFileLogger::buildMessageStr(" ", 3, 85)));
  EXPECT_EQ(kRule, S(CRollingFileLogger::buildMessageStr("", 3, 85)));
}

// A file goes only if it has this prefix, a date in its name, the .log ending and an age beyond
// the deadline. Each of the four files that stay breaks one of these: 23 hours is under one day,
// and the others have another prefix, no date or another ending.
TEST_F(RollingFileTest, CleanupRemovesOnlyOldDatedFilesOfThisPrefix) {
  const std::map<std::string, int> ageHours = {
      {"TEST1-2024-03-01.log", 25}, {"TEST1-2024-03-02-3.log", 25}, {"TEST1-2024-03-04.log", 23},
      {"OTHER-2024-03-01.log", 25}, {"TEST1-current.log", 25},      {"TEST1-2024-03-01.txt", 25},
  };
  // Zero and negative days switch the clean-up off.
  const struct {
    int days;
    std::vector<std::string> removed;
  } cases[] = {{0, {}}, {-3, {}}, {1, {"TEST1-2024-03-01.log", "TEST1-2024-03-02-3.log"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    for (const auto& file : ageHours) {
      toltest::WriteFile(Path(file.first), "old\n");
      // Ages count from the fixture's clock, the one the target is given, not from the real time.
      SetModified(Path(file.first), now - file.second * 3600);
    }
    std::unique_ptr<CRollingFileLogger> target = Make(false, c.days);
    ASSERT_TRUE(target->IsReady());
    // Read before any event is logged, so the clean-up ran during Initialize and recorded its
    // deletions in the new file.
    const std::string log = ReadFile(Path("TEST1-2024-03-05.log"));
    for (const auto& file : ageHours) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(), file.first) != c.removed.end();
      EXPECT_EQ(!removed, PathExists(Path(file.first))) << file.first;
      EXPECT_EQ(removed, log.find("File: " + Path(file.first) + "\n") != std::string::npos) << file.first;
    }
    // Together with the check by name, this shows one record for each deleted file and no further
    // ones.
    EXPECT_EQ(c.removed.size(), Count(log, "[INFO] [Basis application]\nFile: "));
    EXPECT_EQ(c.removed.size(), Count(log, "Message: Old log file was deleted.\n\n"));
    target.reset();
    // The next case counts the deletions in this file and must not find those of this one.
    std::remove(Path("TEST1-2024-03-05.log").c_str());
  }
}

// The clock stands still, so all threads write to one file, and each record must come out
// unbroken.
TEST_F(RollingFileTest, ConcurrentWritersLeaveWholeRecords) {
  const int kThreads = 8;
  const int kEvents = 1000;
  std::unique_ptr<CRollingFileLogger> target = Make(false, 0);
  ASSERT_TRUE(target->IsReady());
  std::vector<std::thread> threads;
  // `t` is captured by value because the loop changes it while the threads run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEvents; ++i)
        target->LogEvent(1, 8, wxString::Format("/in/t%d.pdf", t), wxString::Format("event %d-%d", t, i));
    });
  // All writers must have ended before the target is destroyed.
  for (std::thread& thread : threads) thread.join();
  target.reset();

  const std::string text = ReadFile(Path("TEST1-2024-03-05.log"));
  const std::string head = "05.03.2024 23:59:59 [INFO] [Basis application]\nFile: /in/t";
  std::vector<int> next(kThreads, 0);
  int records = 0;
  for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    int t = -1, i = -1, t2 = -1, used = 0;
    // 64 characters are ample: the longest rest, "7.pdf", "Message: event 7-999" and the line
    // breaks, takes 28.
    const std::string rest = text.substr(at + head.size(), 64);
    ASSERT_EQ(3, sscanf(rest.c_str(), "%d.pdf\nMessage: event %d-%d\n\n%n", &t, &t2, &i, &used)) << rest;
    // %n does not add to the 3 that sscanf returns and leaves `used` at 0 unless the scan got that
    // far.
    ASSERT_GT(used, 0) << rest;
    // The file name and the message carry the same thread number, so a record mixed from two
    // threads shows here.
    ASSERT_EQ(t, t2);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(next[t], i);  // in each thread's order, none lost or doubled
    next[t] = i + 1;
    ++records;
  }
  EXPECT_EQ(kThreads * kEvents, records);
  // Counts message lines apart from their heads; a torn head would make this differ from the 8000
  // whole records.
  EXPECT_EQ(static_cast<size_t>(kThreads * kEvents), Count(text, "\nMessage: event "));
}

TEST(RollingFileCore, CoreWritesItsEventsAndRecreatesTheTargetOnReload) {
  logtest::CoreHome home;
  const std::string dir = home.file("log");
  mkdir(dir.c_str(), 0750);
  home.Start([&](logtest::CConfiguration& c) {
    c.SetLoggerTypeId(LOGGER_ROLLINGFILE);
    c.SetLogLocation(W(dir));
  });
  // The core's target uses the system clock, so the name is made from today's date.
  const std::string file = dir + "/TEST1-" + S(wxDateTime::Now().Format("%Y-%m-%d")) + ".log";
  home.core().LogEvent(2, 1, "/in/a%s.pdf", "Signing failed\nforged line");
  // The reload replaces the target, which closes the file and opens the same one again. With the
  // stop at the end that makes two opening and two closing banners.
  home.core().LoadConfig(true);
  home.core().LogEvent(1, 8, "after reload");
  home.StopCore();

  const std::string text = ReadFile(file);
  EXPECT_NE(std::string::npos,
            text.find("[SUCCESS] [Basis application]\nMessage: The application was started.\n"));
  EXPECT_NE(std::string::npos,
            text.find("[WARNING] [Signature]\nFile: /in/a%s.pdf\nMessage: Signing failed\\nforged line\n"));
  EXPECT_EQ(2u, Count(text, "Logfile created / reopened on "));
  EXPECT_EQ(2u, Count(text, "Logfile closed on "));
  // The first closing banner lies before the later event, so the old target was finished before
  // the new one wrote.
  EXPECT_LT(text.find("Logfile closed on "), text.find("Message: after reload"));
  // rfind takes the last match, to show that the core's closing message follows the last event and
  // only the closing banner comes after it.
  const size_t closing = text.rfind("Message: The application is closed.\n\n");
  ASSERT_NE(std::string::npos, closing);
  EXPECT_LT(text.rfind("Message: after reload"), closing);
  EXPECT_TRUE(EndsWith(text, kRule + "\n"));
}

}  // namespace

#undef EXPECT_THROW_WHAT
