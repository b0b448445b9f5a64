// The index signer thread: which spool files it takes, the batch it reads
// from one, and where the spool file goes by the batch's end.
#include <filesystem>

#include "KofaxTestSupport.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"

namespace kofaxtest::kofaxsignertest {

using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

std::string NameOf(CTaskDescriptor* task) { return S(task->getDocumentDescriptor()->getFilename()); }

class KofaxSigner : public KofaxTest {
 public:
  // Tests of one outcome start here, with signing set to succeed with a detached signature, which
  // lands beside the document as a .p7s file. With strategy 0, one failed document rejects the
  // batch; with 1, the batch is stored in spite of failures. The signer needs the started engine
  // and its descriptor, so it is made after Start.
  void StartWith(int strategy) {
    ASSERT_TRUE(Start([=](CConfiguration&, CKofaxEngineDescriptor& d) { d.SetErrorStrategy(strategy); }));
    signer.reset(new PassSigner(engine, descriptor()));
    engine->script = hotfolder::Road(hotfolder::Outcome::Detached);
  }
  // Returns the bare name, since ProcessIndex takes a spool file by its name inside the spool
  // folder, not by its path.
  std::string Spool(const std::string& name, const std::string& text) {
    hotfolder::Put(Idx("spool", name), text);
    return name;
  }
  std::unique_ptr<PassSigner> signer;
};

}  // namespace

TEST_F(KofaxSigner, TakesOnlyTxtFilesOfTheSpoolFolder) {
  StartWith(0);
  const std::string records = Documents("B1", {"1.txt"});
  // The four files hold the same valid records, so only the name can decide. The match is
  // case-sensitive, wants .txt at the very end and passes over names with a leading dot.
  for (const char* name : {"a.txt", "b.TXT", ".c.txt", "d.txt.processing"}) Spool(name, records);
  // A folder whose name would match must not be taken for a spool file.
  std::filesystem::create_directories(Idx("spool", "e.txt"));
  signer->RunPass();
  EXPECT_EQ(List{"a.txt"}, Files("idx/out"));
  EXPECT_EQ((List{".c.txt", "b.TXT", "d.txt.processing"}), Files("idx/spool"));
  EXPECT_EQ((List{"B1/1.txt", "B1/1.txt.p7s"}), Files("out"));
}

TEST_F(KofaxSigner, AStoredBatchsSpoolFileGoesToTheIndexOutputFolder) {
  StartWith(0);
  // The index output folder replaces a file of the same name, unlike the index error folder, which
  // keeps both.
  hotfolder::Put(Idx("out", "s.txt"), "an older spool file of that name");
  const std::string records = Documents("B1", {"1.txt", "2.txt", "3.txt"});
  // CR LF line ends read the same.
  std::string crlf;
  // Widens each LF to CR LF; the moved file must still hold these exact bytes, so the signer may
  // not normalise it.
  for (char c : records) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  signer->ProcessIndex(W(Spool("s.txt", crlf)));
  EXPECT_EQ(List{"s.txt"}, Files("idx/out"));
  EXPECT_EQ(crlf, toltest::ReadFile(Idx("out", "s.txt")));
  EXPECT_EQ(List{}, Files("idx/spool"));
  // Three documents and their three signatures.
  EXPECT_EQ(6u, Files("out").size());
  const auto started = events.Of(10340);
  ASSERT_EQ(1u, started.size());
  EXPECT_EQ("The processing of the signature batch B1, containing 3 documents starts.", started[0].message);
  EXPECT_EQ("s.txt", started[0].file);
  EXPECT_EQ(MODULE_SIGNATURE, started[0].module);
  // The Kofax row: module 11, backup notice before the first document.
  const std::vector<int> order = capturetest::IdsAmong(events.All(), {10086, 10298, 10226, 10227});
  // One 10298 for each of the three documents, between the single backup notice and the two
  // closing events of the batch.
  EXPECT_EQ((std::vector<int>{10086, 10298, 10298, 10298, 10226, 10227}), order);
  for (int id : {10086, 10298, 10226, 10227})
    for (const auto& e : events.Of(id)) EXPECT_EQ(MODULE_KOFAX, e.module) << id;
}

TEST_F(KofaxSigner, ARejectedBatchsSpoolFileGoesToTheIndexErrorFolderBesideAnEarlierOne) {
  StartWith(0);
  // Only the second document fails, so the batch already holds a signed document when it is
  // rejected and has a third one beside it.
  engine->script = [](CTaskDescriptor* task, SignResultDescriptor* result) {
    return hotfolder::Road(NameOf(task) == "2.txt" ? hotfolder::Outcome::Failed : hotfolder::Outcome::Detached)(
        task, result);
  };
  hotfolder::Put(Idx("err", "s.txt"), "an earlier rejected spool file");
  const std::string records = Documents("B1", {"1.txt", "2.txt", "3.txt"});
  signer->ProcessIndex(W(Spool("s.txt", records)));
  const List rejected = Files("idx/err");
  ASSERT_EQ(2u, rejected.size());
  // The new spool file gets the plain name; the earlier one survives under another name, hence two
  // files in the folder.
  EXPECT_EQ(records, toltest::ReadFile(Idx("err", "s.txt")));
  EXPECT_EQ(List{}, Files("idx/spool"));
  // The whole batch is rejected together: the documents that did not fail go to the error folder
  // too, and no signature is left beside them.
  EXPECT_EQ((List{"B1/1.txt", "B1/2.txt", "B1/3.txt"}), Files("err"));
  EXPECT_EQ(List{}, Files("out"));
}

TEST_F(KofaxSigner, ARolledBackBatchsSpoolFileStays) {
  StartWith(0);
  engine->script = [this](CTaskDescriptor* task, SignResultDescriptor* result) {
    // The stop comes from inside the signing of a document, which itself still succeeds. The batch
    // must be rolled back all the same: documents back in the input folder without signatures, and
    // the spool file left for a later pass.
    core->Stop();
    return hotfolder::Road(hotfolder::Outcome::Detached)(task, result);
  };
  const std::string records = Documents("B1", {"1.txt", "2.txt"});
  signer->ProcessIndex(W(Spool("s.txt", records)));
  EXPECT_EQ(List{"s.txt"}, Files("idx/spool"));
  EXPECT_EQ(List{}, Files("idx/out"));
  EXPECT_EQ((List{"B1/1.txt", "B1/2.txt"}), Files("in"));
  EXPECT_EQ(1, events.Count(10225));
}

TEST_F(KofaxSigner, InvalidLinesAreFailedDocumentsThatNothingTouches) {
  StartWith(1);
  // The records claim a batch size of 3 though only two documents exist. The start message quotes
  // that claim, not the four documents read from the text below: two valid records and two invalid
  // lines.
  const std::string valid = Documents("B1", {"1.txt", "2.txt"}, 3);
  // First line invalid: name, size and operator come from the first
  // valid record. A blank line is no document.
  const std::string text = "\"not\",\"a record\"\n" + valid.substr(0, valid.find('\n') + 1) + "   \n" +
                           "\"Cls\",\"Cls\",\"\",\"\"\n" + valid.substr(valid.find('\n') + 1);
  signer->ProcessIndex(W(Spool("s.txt", text)));
  const auto started = events.Of(10340);
  ASSERT_EQ(1u, started.size());
  EXPECT_EQ("The processing of the signature batch B1, containing 3 documents starts.", started[0].message);
  // Four documents: two empty ones fail, untouched (told as outside their
  // folder, never as taken for signing); the batch is stored.
  EXPECT_EQ(2, events.Count(10298));
  int outside = 0;
  // Matched by text, because the notice is looked for among events of whatever id.
  for (const auto& e : events.All())
    if (e.message == S(CaptureMessages::Text(CaptureMessages::DOCUMENT_OUTSIDE))) ++outside;
  EXPECT_EQ(2, outside);
  // Strategy 1 stores the two valid documents although the two invalid lines count as failures.
  EXPECT_EQ((List{"B1/1.txt", "B1/1.txt.p7s", "B1/2.txt", "B1/2.txt.p7s"}), Files("out"));
  EXPECT_EQ(List{}, Files("err"));
  EXPECT_EQ(List{"s.txt"}, Files("idx/out"));
}

TEST_F(KofaxSigner, SpoolFilesWithoutRecords) {
  StartWith(0);
  // No valid record: to the index error folder, with 10413.
  signer->ProcessIndex(W(Spool("broken.txt", "\"a\",\"b\"\nno record either\n")));
  EXPECT_EQ(List{"broken.txt"}, Files("idx/err"));
  const auto invalid = events.Of(10413);
  ASSERT_EQ(1u, invalid.size());
  EXPECT_EQ("broken.txt", invalid[0].file);
  EXPECT_EQ(MODULE_KOFAX, invalid[0].module);
  EXPECT_EQ(EVENT_ERROR, invalid[0].severity);

  // No line at all: stays, without an event, every pass.
  events.Clear();
  Spool("empty.txt", "");
  Spool("blank.txt", "\n  \r\n");
  signer->RunPass();
  // The second pass shows that the files are neither moved nor reported when met again.
  signer->RunPass();
  EXPECT_EQ((List{"blank.txt", "empty.txt"}), Files("idx/spool"));
  EXPECT_TRUE(events.All().empty());
}

}  // namespace kofaxtest::kofaxsignertest
