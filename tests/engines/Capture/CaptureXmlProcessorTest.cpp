// The Capture-XML index processor thread: which text index files it moves
// into the spool folder, and its text-index operations.
#include <chrono>
#include <filesystem>
#include <memory>

#include "CaptureTestSupport.h"
#include "KofaxTestSupport.h"
#include "engines/CaptureXml/CCaptureXmlBatchDocument.h"
#include "engines/CaptureXml/CCaptureXmlIndexProcessorThread.h"

using namespace capturetest;
using List = std::vector<std::string>;

namespace {

// A thread whose passes the test makes, running (no thread of its own).
class PassProcessor : public CCaptureXmlIndexProcessorThread {
 public:
  // Start is called in this body and not by the base constructor, because from here a virtual call
  // already reaches the Launch below.
  PassProcessor(const CKofaxXmlEngineDescriptor* descriptor) : CCaptureXmlIndexProcessorThread(nullptr, descriptor) {
    Start();
  }
  using CCaptureXmlIndexProcessorThread::RunPass;

 protected:
  // Reports success without starting anything, so each RunPass happens in the test's own thread,
  // at the moment the test calls it.
  bool Launch() override { return true; }
};

class CaptureXmlProcessor : public ::testing::Test {
 protected:
  CaptureXmlProcessor() : descriptor(Descriptor(home.path(), "err", "bak")), processor(descriptor.get()) {}

  std::string Idx(const std::string& folder, const std::string& name) const {
    return home.path() + "/idx/" + folder + "/" + name;
  }
  List Files(const std::string& folder) const {
    List files;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/" + folder))
      files.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order. Sorting by bytes puts ".c.txt" before "a.txt" and
    // capitals before small letters; folders are listed as well.
    std::sort(files.begin(), files.end());
    return files;
  }
  // A batch of two documents, the operator empty.
  std::unique_ptr<CCaptureXmlBatch> Batch() {
    std::unique_ptr<CCaptureXmlBatch> batch(new CCaptureXmlBatch());
    batch->SetBatchClass("Invoices");
    batch->SetBatchName("815");
    // Set by hand, since adding documents does not change the size.
    batch->SetBatchSize(2);
    batch->SetBatchDate("2024-03-01");
    batch->SetBatchTime("10:15:00");
    for (const char* id : {"0001", "0002"}) {
      CCaptureXmlIndexEntry entry;
      entry.SetDocId(id);
      entry.SetDocClass("Letter");
      entry.SetPath(wxString("/scans/") + id + ".pdf");
      batch->AddDocument(&entry);
    }
    return batch;
  }
  std::string Expected() const {
    std::string out;
    for (const char* id : {"0001", "0002"}) {
      // The batch's fields are repeated in the record of each document. The empty argument is the
      // operator, which Batch leaves unset.
      std::string line = kofaxtest::Record("Invoices", id, "815", 2, std::string("/scans/") + id + ".pdf", "", "Letter");
      out += line;
    }
    return out;
  }

  // The order of these members matters: the descriptor needs the folder and the processor keeps
  // using the descriptor, so they are built in this order and destroyed in reverse.
  toltest::TempDir home{"tol-xml-processor"};
  std::unique_ptr<CKofaxXmlEngineDescriptor> descriptor;
  PassProcessor processor;
};

}  // namespace

TEST_F(CaptureXmlProcessor, MovesCompleteTextIndexFilesIntoTheSpoolFolder) {
  // Each file contains its own name, so a moved file can be told from one that was in the target
  // folder before.
  for (const char* name : {"a.txt", "b.TXT", ".c.txt", "d.xml"}) Put(Idx("in", name), name);
  std::filesystem::create_directories(Idx("in", "e.txt"));
  Put(Idx("spool", "a.txt"), "an older file of that name");
  // Written just now: it waits one pass.
  processor.RunPass();
  EXPECT_EQ((List{".c.txt", "a.txt", "b.TXT", "d.xml", "e.txt"}), Files("idx/in"));
  // Only a.txt goes. The hidden file, the one with the extension in capitals, the XML file and the
  // folder named like a text file all stay.
  processor.RunPass();
  EXPECT_EQ((List{".c.txt", "b.TXT", "d.xml", "e.txt"}), Files("idx/in"));
  // The content shows that the older file of the same name was replaced.
  EXPECT_EQ("a.txt", toltest::ReadFile(Idx("spool", "a.txt")));
}

TEST_F(CaptureXmlProcessor, AStopDuringTheWaitEndsTheThreadAtOnce) {
  // The wait of 15 s is three times the bound checked below, so a Stop that sat it out would fail
  // the test.
  descriptor->SetIdxPriority(15);
  CCaptureXmlIndexProcessorThread thread(nullptr, descriptor.get());
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.IsRunning());
  thread.Pause();
  EXPECT_FALSE(thread.IsRunning());
  thread.Resume();
  // Gives the thread time to get into its wait, so that the stop has something to interrupt.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto before = std::chrono::steady_clock::now();
  thread.Stop();
  // The wait is 15 s.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  // Asked directly after Stop, so Stop itself must have waited for the thread to end.
  EXPECT_TRUE(thread.IsThreadFinished());
  EXPECT_TRUE(thread.IsStopped());
}

TEST_F(CaptureXmlProcessor, SortsEntriesIntoBatchesByName) {
  // Has to exist before the calls below, whose traces are looked up at the end.
  toltest::LogCapture log;
  wxArrayString lines;
  // A new line begins where a closing quote is followed at once by an opening one, as between b
  // and c. The empty field between two commas looks similar but must not split the line.
  processor.TokenizeEntryLines("\"a\",\"\",\"b\"\"c\"", &lines);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("\"a\",\"\",\"b\"", lines[0]);

  wxArrayString nodes;
  nodes.Add("<kfx:DOCUMENT DOCID=\"0001\" DOCUMENTCLASSNAME=\"Invoice\"></kfx:DOCUMENT>");
  nodes.Add("not a node");
  nodes.Add("<kfx:DOCUMENT DOCID=\"0002\"></kfx:DOCUMENT>");
  wxList batches;
  // The bad node in the middle is skipped. The two good ones carry no batch name, so they share a
  // single batch.
  processor.SortEntries(&nodes, &batches);
  ASSERT_EQ(1u, batches.GetCount());
  // The list holds plain pointers and does not delete them, so the test takes over the batch.
  std::unique_ptr<CCaptureXmlBatch> batch(static_cast<CCaptureXmlBatch*>(batches.GetFirst()->GetData()));
  ASSERT_EQ(2, batch->GetDocumentCount());
  EXPECT_EQ("0002", batch->GetCaptureDocument(1)->GetPath().BeforeLast('.'));

  wxArrayString rejected;
  rejected.Add("");
  rejected.Add("\"a\",\"b\"");
  wxList none;
  // An empty line and one with too few fields give no entry, and no empty batch may be left behind
  // for them.
  processor.SortEntries(&rejected, &none);
  EXPECT_EQ(0u, none.GetCount());

  // Its traces go to the logger of the bare class name.
  bool traced = false;
  for (const auto& entry : log.entries())
    if (entry.message == "entering CCaptureXmlIndexProcessorThread::SortEntries")
      traced = entry.logger == "CCaptureXmlIndexProcessorThread";
  EXPECT_TRUE(traced);
  EXPECT_TRUE(log.contains("invalid entry found", "DEBUG"));
}

TEST_F(CaptureXmlProcessor, WritesSpoolAndBackupFilesInTheRecordLayout) {
  auto batch = Batch();
  // A temporary left by an earlier writer never stands in for the batch.
  Put(Idx("spool", "s.txt.processing"), "stale");
  ASSERT_TRUE(processor.SerializeBatch(batch.get(), W(Idx("spool", "s.txt"))));
  EXPECT_EQ(Expected(), toltest::ReadFile(Idx("spool", "s.txt")));
  // The old temporary is neither used nor removed.
  EXPECT_EQ("stale", toltest::ReadFile(Idx("spool", "s.txt.processing")));

  // A batch without documents is no failure: it gives a file of zero bytes.
  CCaptureXmlBatch empty;
  ASSERT_TRUE(processor.SerializeBatch(&empty, W(Idx("spool", "empty.txt"))));
  EXPECT_EQ("", toltest::ReadFile(Idx("spool", "empty.txt")));

  hotfolder::DenyingFileSystem fs;
  fs.noWrite.push_back(home.path() + "/idx/spool/");
  {
    // The denying file system is in use only until this block ends; it is declared outside so that
    // it outlives the scope.
    hotfolder::FileSystemScope scope(&fs);
    EXPECT_FALSE(processor.SerializeBatch(batch.get(), W(Idx("spool", "t.txt"))));
    // Seen from the backup folder, this name leads into the denied spool folder.
    EXPECT_FALSE(processor.BackupIndex(batch.get(), "../spool/x.txt"));
  }
  // The refused writes leave neither a target file nor a temporary.
  EXPECT_EQ((List{"empty.txt", "s.txt", "s.txt.processing"}), Files("idx/spool"));

  ASSERT_TRUE(processor.BackupIndex(batch.get(), "release.txt"));
  // A second backup under the same name is appended, so the records are expected twice.
  ASSERT_TRUE(processor.BackupIndex(batch.get(), "release.txt"));
  EXPECT_EQ(Expected() + Expected(), toltest::ReadFile(Idx("bak", "release.txt")));
}
