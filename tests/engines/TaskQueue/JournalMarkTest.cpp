// A mark the outcome journal refuses (that signing begins, which document
// the task's outcome is bound to) ends the cycle before the document is
// signed: a signature the journal does not know of could be made again
// after a kill. Nothing is signed or told done in that cycle, and the
// later cycles sign the task at most once.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "support/AtAnyExit.h"
#include "util/FileSystem.h"

using namespace taskqueuetest;

namespace {

// Refuses (EIO) the writes to a journal file whose line is of `kind`
// ('S' signing begins, 'D' the document) while `failing`.
class RefusedJournalMark : public Tollomar::FileSystem {
 public:
  explicit RefusedJournalMark(char kind) : kind_(kind) {}

  ssize_t Write(int fd, const void* data, size_t count) override {
    if (failing && count > 0 && static_cast<const char*>(data)[0] == kind_ && IsJournal(fd)) {
      ++refused;
      errno = EIO;
      return -1;
    }
    return Tollomar::FileSystem::Write(fd, data, count);
  }

  std::atomic<bool> failing{true};
  std::atomic<int> refused{0};

 private:
  static bool IsJournal(int fd) {
    char link[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(self.c_str(), link, sizeof link - 1);
    if (n <= 0) return false;
    const std::string target(link, static_cast<size_t>(n));
    const std::string suffix = ".journal";
    return target.size() > suffix.size() && target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  const char kind_;
};

using JournalMark = ServiceTest;

TEST_F(JournalMark, ARefusedMarkEndsTheCycleBeforeTheDocumentIsSigned) {
  struct Case {
    bool soap;
    char mark;
  };
  for (const Case c : {Case{true, 'S'}, Case{true, 'D'}, Case{false, 'S'}, Case{false, 'D'}}) {
    SCOPED_TRACE(std::string(c.soap ? "SOAP" : "TOLPRO") + ", mark " + c.mark);
    EndCore();
    toltest::TempDir base("tol-journalmark");
    std::unique_ptr<TestDatabase> db = MakeSqlite(base.path());
    const OneTask one = StartWithOneTask(*db, c.soap, "a.pdf");
    ASSERT_FALSE(one.document.empty());
    const std::string& document = one.document;
    TaskQueue::TaskQueueWorker* worker = one.worker;
    enginetest::WritePdf(document);
    const std::string done = c.soap ? "6" : "3";
    const auto status = [&] { return db->Query("SELECT statusid FROM tasks WHERE id = 1"); };

    RefusedJournalMark journal(c.mark);
    {
      toltest::FileSystemScope refusing(&journal);
      worker->RunGuardedCycle();
    }
    ASSERT_EQ(1, journal.refused.load()) << "the mark was never written";
    EXPECT_GE(worker->GetExceptionCounter(), 1);
    EXPECT_EQ(0, PdfSignatureCount(document));
    EXPECT_NE(done, status());

    // The journal writes again: settled, never signed twice, done only
    // when signed.
    for (int cycle = 0; cycle < 5; ++cycle) worker->RunGuardedCycle();
    const int signatures = PdfSignatureCount(document);
    EXPECT_LE(signatures, 1);
    EXPECT_EQ(signatures == 1, status() == done) << status();
  }
}

}  // namespace
