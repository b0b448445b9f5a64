// The end event of a rejected batch counts the documents that reached the
// error folder, not the documents the batch names.
#include "CaptureTestSupport.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"

using namespace capturetest;
using Tollomar::Configuration::CConfiguration;

namespace {

// Runs the same four-document batch through the engine twice, first with an error folder that
// takes files and then with one that refuses them, and compares the count in event 10223 with the
// files found there.
class CaptureRejectCount : public CaptureTest {};

TEST_F(CaptureRejectCount, CountsOnlyTheDocumentsThatReachedTheErrorFolder) {
  for (bool errorFolderWritable : {true, false}) {
    SCOPED_TRACE(errorFolderWritable ? "error folder writable" : "error folder refuses every file");
    // Both passes share one fixture, so the first pass's events and files must go, or they would
    // add to the second pass's counts.
    core.reset();
    events.Clear();
    ClearFolders();
    ASSERT_TRUE(Start([](CConfiguration&, CKofaxXmlEngineDescriptor& d) { d.SetErrorStrategy(0); }));
    engine->script = [](CTaskDescriptor* task, SignResultDescriptor* result) {
      const bool fails = S(task->getDocumentDescriptor()->getFilename()) == "b.txt";
      return Road(fails ? Outcome::FailedWithOutput : Outcome::Detached)(task, result);
    };
    auto batch = Batch({"a.txt", "b.txt", "c.txt", "d.txt"});
    hotfolder::DenyingFileSystem fs;
    // With these writes denied the batch still returns 1, but the expected count drops from 4 to
    // 0.
    if (!errorFolderWritable) fs.noWrite.push_back(Err(""));
    hotfolder::FileSystemScope scope(&fs);
    EXPECT_EQ(1, engine->ProcessBatch(batch.get()));
    const auto sorted = events.Of(10223);
    ASSERT_EQ(1u, sorted.size());
    const std::string moved = errorFolderWritable ? "4 documents are moved," : "0 documents are moved,";
    EXPECT_NE(std::string::npos, sorted[0].message.find(moved)) << sorted[0].message;
    EXPECT_EQ(errorFolderWritable ? 4u : 0u, Files("err").size());
  }
}

}  // namespace
