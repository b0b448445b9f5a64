// A rolling pattern names the folder its files are made in and only the
// names of its form there: names of another form beside them, however they
// begin, are not its.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/RollingPattern.h"

namespace {

// One pattern and what must come of it. The flag inFolderName is true when the changing part lies
// in a folder name, so the names to match are those of folders and not of files.
struct PatternCase {
  const char* pattern;
  const char* folder;
  bool inFolderName;
  std::vector<const char*> its;
  std::vector<const char*> others;
};

TEST(RollingPattern, NamesOnlyWhatThePatternMakes) {
  // Relative patterns are resolved against /work. A plain %d stands for yyyy-MM-dd, and two quotes
  // in a date format make one, so yyyy'T'HH'' gives 2024T10'. When the date itself spans folders,
  // as in yyyy/MM, the name covers just the first of them, 2024.
  const PatternCase cases[] = {
      {"%d{yyyy-MM-dd-HH-mm}.log",
       "/work",
       false,
       {"2024-05-01-10-30.log"},
       {"report.log", "2024-05-01.log", "2024-05-01-10-30.log.txt", ".log", "2024-05-01-10-3x.log"}},
      {"%i-diag.log",
       "/work",
       false,
       {"1-diag.log", "12-diag.log"},
       {"-diag.log", "a-diag.log", "1-diag.log2"}},
      {"/var/log/t/tollomar.%d{yyyy-MM-dd}.log",
       "/var/log/t",
       false,
       {"tollomar.2024-01-02.log"},
       {"tollomar.log", "tollomar.notes.log", "tollomar.2024-01-02.pdf"}},
      {"logs/%d.log", "/work/logs", false, {"2024-01-02.log"}, {"x.log"}},
      {"/d/app.%d{dd MMM yyyy}.log", "/d", false, {"app.01 Jan 2024.log"}, {"app.01 02 2024.log"}},
      {"/d/%d{yyyy'T'HH''}.log", "/d", false, {"2024T10'.log"}, {"2024-10'.log"}},
      {"/d/x-%%-%i.log", "/d", false, {"x-%-3.log"}, {"x-3.log", "x-%-.log"}},
      {"/d/%d{ISO8601}.log", "/d", false, {"2024-01-02 10:11:12,345.log"}, {"2024-01-02.log"}},
      {"/d/old-%d{yyyy-MM-dd}/tollomar.log", "/d", true, {"old-2024-01-02"}, {"old-x", "other-1"}},
      {"/d/%d{yyyy/MM}/app.log", "/d", true, {"2024"}, {"app"}},
      {"/d/fixed.log", "/d", false, {"fixed.log"}, {"fixed.log.1", "other.log"}},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Tollomar::Logging::RollingPattern rolled = Tollomar::Logging::RollingPatternOf(c.pattern, "/work");
    EXPECT_EQ(c.folder, rolled.folder);
    EXPECT_EQ(c.inFolderName, rolled.inFolderName);
    for (const char* name : c.its)
      EXPECT_TRUE(rolled.name.Matches(name)) << name << " " << rolled.name.Describe();
    // These share a beginning, an ending or a rough shape with the real names, so a match on part
    // of the name, or on digits where a month name belongs, would show up here.
    for (const char* name : c.others)
      EXPECT_FALSE(rolled.name.Matches(name)) << name << " " << rolled.name.Describe();
  }
}

// A pattern that compresses: the copy before compression is the
// pattern's too.
TEST(RollingPattern, ACompressingPatternAlsoNamesTheCopyBeforeCompression) {
  // The pattern is absolute, so the base folder /w plays no part.
  const Tollomar::Logging::RollingPattern rolled =
      Tollomar::Logging::RollingPatternOf("/d/app.%i.log.gz", "/w");
  EXPECT_TRUE(rolled.name.Matches("app.2.log.gz"));
  EXPECT_TRUE(rolled.uncompressed.Matches("app.2.log"));
  EXPECT_FALSE(rolled.uncompressed.Matches("app.2.log.gz"));
  // Without a compressing ending there is no second form, and uncompressed stays empty.
  EXPECT_TRUE(Tollomar::Logging::RollingPatternOf("/d/app.%i.log", "/w").uncompressed.empty());
}

}  // namespace
