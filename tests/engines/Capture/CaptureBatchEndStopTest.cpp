// A stop while a capture batch is being stored, its documents copied to
// another file system: the copy in progress ends at once, nothing is told
// as failed, the batch's record stays, and the next start finishes the
// store as after a kill.
#include <errno.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "CaptureTestSupport.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"

namespace capturestop {

// Documents leave the input folder as across file systems (a copy, then
// the source removed); the first such copy stops the engine first.
class StopInTheFirstCopy : public Tollomar::FileSystem {
 public:
  StopInTheFirstCopy(const std::string& input, CBaseEngine* engine)
      : input_(FileIdentity::Of(wxString(input.c_str(), wxConvFile))), engine_(engine) {}
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    if (fromFolder != toFolder && FileIdentity::OfFd(fromFolder).SameFile(input_)) {
      errno = EXDEV;
      return -1;
    }
    return Tollomar::FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }
  bool CopyData(int from, int to, const Tollomar::StopToken& stop) override {
    if (engine_ != nullptr) {
      CBaseEngine* engine = engine_;
      engine_ = nullptr;
      engine->Stop();
    }
    return Tollomar::FileSystem::CopyData(from, to, stop);
  }
  int Clone(int, int) override {
    errno = EOPNOTSUPP;
    return -1;
  }

 private:
  FileIdentity input_;
  CBaseEngine* engine_;
};

}  // namespace capturestop

using CaptureBatchEndStop = capturetest::CaptureTest;

TEST_F(CaptureBatchEndStop, AStopWhileABatchIsStoredLeavesItForTheNextStart) {
  using List = std::vector<std::string>;
  ASSERT_TRUE(Start([](Tollomar::Configuration::CConfiguration&, CKofaxXmlEngineDescriptor& d) {
    d.SetEnableBackup(false);
  }));
  engine->script = capturetest::Road(capturetest::Outcome::Detached);
  const List names = {"a.txt", "b.txt", "c.txt"};
  auto batch = Batch(names);
  events.Clear();
  {
    Tollomar::FileSystem* previous = nullptr;
    capturestop::StopInTheFirstCopy stopping(home.path() + "/in", engine);
    previous = Tollomar::SetFileSystem(&stopping);
    engine->ProcessBatch(batch.get());
    Tollomar::SetFileSystem(previous);
  }
  // Nothing failed, nothing went to the error folders, and the record stays.
  for (const hotfolder::Event& e : events.All()) EXPECT_LT(e.severity, EVENT_ERROR) << e.message;
  EXPECT_EQ(List{}, Files("err"));
  EXPECT_EQ(List{}, Files("idx/err"));
  EXPECT_TRUE(toltest::PathExists(Idx("spool", ".tollomar-capture-batch")));
  int left = 0;
  for (const hotfolder::Event& e : events.All())
    left += e.message == capturetest::English(CaptureMessages::BATCH_LEFT_BY_STOP) ? 1 : 0;
  EXPECT_EQ(1, left);
  EXPECT_EQ("document a.txt\n", toltest::ReadFile(home.path() + "/in/a.txt"));

  // The next start finishes the store.
  ASSERT_EQ(1, engine->Start(true, ""));
  engine->RecoverUnfinishedBatch();
  EXPECT_FALSE(toltest::PathExists(Idx("spool", ".tollomar-capture-batch")));
  EXPECT_EQ(List{}, Files("in"));
  EXPECT_EQ(List{}, Files("err"));
  for (const std::string& name : names) {
    EXPECT_EQ("document " + name + "\n", toltest::ReadFile(Out(name)));
    EXPECT_TRUE(toltest::PathExists(Out(name + ".p7s")));
  }
}
