// The engines' crash records share one field encoding: a path comes back
// byte for byte whatever its bytes, and records written by earlier
// versions (tests/data/records) still load.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/HeldLayout.h"
#include "EngineTestSupport.h"
#include "engines/Capture/CaptureJournal.h"
#include "engines/Filestore/EarlierRecord.h"
#include "engines/Filestore/PendingDocument.h"
#include "engines/Kofax/KofaxIndexSplit.h"
#include "engines/TaskQueue/TaskJournal.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "util/AtomicFile.h"
#include "util/FolderEntry.h"

using ostrelapi::core::CXMLPasswordCoder;

namespace {

// In here, not in the global namespace: a call of S with a wxString of
// another source compiled with this one would find it there too.
using enginetest::S;
using enginetest::W;

class CrashRecords : public ::testing::Test {
 protected:
  void SetUp() override { CXMLPasswordCoder::SetKeyFilePath(W(dir.file("app.key"))); }
  void TearDown() override { CXMLPasswordCoder::SetKeyFilePath(wxString()); }
  std::string Fixture(const std::string& name) const { return toltest::TestDataDir() + "/records/" + name; }
  toltest::TempDir dir{"tol-records"};
  const toltest::HeldLayout held{{dir.path()}};
};

// A record's path field after a write and a read, as bytes; empty when
// either failed.
using RoundTrip = std::function<std::string(const toltest::TempDir& dir, const wxString& path)>;

// A regular file's identity, every field set.
FileIdentity RegularFile(ino_t inode) {
  FileIdentity id;
  id.exists = id.regular = true;
  id.device = 2049;
  id.inode = inode;
  id.size = 42;
  id.modified = 1700000000123456789LL;
  id.changed = 1700000001987654321LL;
  return id;
}

// A batch record written as the batch writes it (its text, privately).
bool WriteRecord(const std::string& path, const CaptureJournal& journal) {
  const std::string text = journal.Format();
  const Tollomar::FolderEntry at = Tollomar::FolderEntry::Of(path);
  return at.ok() && Tollomar::AtomicFile::WriteAt(at.folder(), at.name(), text.data(), text.size());
}

}  // namespace

TEST_F(CrashRecords, APathOfAnyBytesComesBackByteForByte) {
  const struct {
    const char* record;
    RoundTrip roundTrip;
  } rows[] = {
      {"capture batch",
       [](const toltest::TempDir& d, const wxString& path) {
         CaptureJournal journal;
         journal.indexFile = path;
         journal.attempts.emplace_back();
         journal.attempts[0].source = path;
         journal.attempts[0].before[path] = FileIdentity();
         CaptureJournal read;
         if (!WriteRecord(d.file("journal"), journal) || !read.Read(W(d.file("journal"))) || read.attempts.size() != 1 ||
             read.attempts[0].before.count(path) != 1 || read.indexFile != path)
           return std::string();
         return S(read.attempts[0].source);
       }},
      {"waiting document",
       [](const toltest::TempDir& d, const wxString& path) {
         PendingDocument record;
         record.source = path;
         PendingDocument read;
         const Tollomar::OwnFolder folder = Tollomar::OwnFolder::Of(d.path());
         if (!record.Save(folder.folder(), Tollomar::EntryName::Of("work.pending")) ||
             !read.Load(W(d.file("work.pending"))))
           return std::string();
         return S(read.source);
       }},
      {"earlier files",
       [](const toltest::TempDir& d, const wxString& path) {
         EarlierRecord record;
         record.source = path;
         record.sourceFile = RegularFile(7);
         record.finals.push_back(path);
         Tollomar::EarlierFiles::Entry entry;
         entry.path = path;
         entry.aside = path + ".20260101-000000";
         entry.file = RegularFile(8);
         record.entries.push_back(entry);
         wxString written;
         EarlierRecord read;
         if (!record.Save(W(d.path()), &written) || !read.Load(written) || read.finals != record.finals ||
             read.entries.size() != 1 || read.entries[0].path != path ||
             read.entries[0].aside != entry.aside ||
             read.sourceFile.ToRecord() != record.sourceFile.ToRecord() ||
             read.entries[0].file.ToRecord() != entry.file.ToRecord())
           return std::string();
         return S(read.source);
       }},
      {"task journal",
       [](const toltest::TempDir& d, const wxString& path) {
         const wxString file = W(d.file("state/soap.journal"));
         {
           TaskQueue::TaskJournal journal;
           if (!journal.Open(file) || !journal.WriteClaim(7, {path, ""}) || !journal.WriteOutcome(7, {path}))
             return std::string();
         }
         TaskQueue::TaskJournal reopened;
         if (!reopened.Open(file) || reopened.OpenRecords().size() != 1) return std::string();
         const TaskQueue::TaskJournal::Record record = reopened.OpenRecords()[0];
         if (record.intent.size() != 2 || record.outcome.size() != 1 || record.outcome[0] != path) return std::string();
         return S(record.intent[0]);
       }},
  };
  for (const std::string& bytes : {std::string("/in/a b%20\tc.pdf"), std::string("/in/M\xFCller \xE9t\xE9.pdf"),
                                   std::string("/in/Gr\xC3\xBC\xC3\x9F" "e\xFF\xFE.pdf")}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.record) + ": " + bytes);
      toltest::TempDir d("tol-record");
      const toltest::HeldLayout held({d.path()});
      EXPECT_EQ(bytes, row.roundTrip(d, W(bytes)));
    }
  }
}

TEST_F(CrashRecords, RecordsOfEarlierVersionsStillLoad) {
  const std::string source = "/in/B_815/M\xC3\xBCller a.pdf";
  // Records are read only from the service user's own files: copies.
  for (const char* name : {"capture-journal-1.txt", "capture-journal-2.txt"})
    toltest::WriteFile(dir.file(name), toltest::ReadFile(Fixture(name)));
  CaptureJournal first, second;
  ASSERT_TRUE(first.Read(W(dir.file("capture-journal-1.txt"))));
  ASSERT_TRUE(second.Read(W(dir.file("capture-journal-2.txt"))));
  for (const CaptureJournal* journal : {&first, &second}) {
    EXPECT_EQ("815 B", S(journal->batchName));
    EXPECT_EQ("J\xC3\xB6rg", S(journal->operatorName));
    ASSERT_EQ(1u, journal->attempts.size());
    EXPECT_EQ(source, S(journal->attempts[0].source));
    EXPECT_EQ(1u, journal->attempts[0].before.count(W("/out/B_815/M\xC3\xBCller a.pdf")));
    // Without folders on record, they are what the paths show.
    EXPECT_EQ("/in", S(journal->roots.path[CaptureRoots::INPUT]));
    EXPECT_EQ("/out", S(journal->roots.path[CaptureRoots::OUTPUT]));
    EXPECT_EQ("/err", S(journal->roots.path[CaptureRoots::ERROR]));
    EXPECT_EQ("/bak", S(journal->roots.path[CaptureRoots::BACKUP]));
  }
  EXPECT_EQ(1u, second.attempts[0].earlier.size());
  EXPECT_TRUE(second.attempts[0].folderBefore.directory);

  PendingDocument pending;
  ASSERT_TRUE(pending.Load(W(Fixture("pending-1.txt"))));
  EXPECT_EQ(source, S(pending.source));
  EXPECT_EQ(131075u, pending.inode);
  EXPECT_EQ(1700000001000000000LL, pending.changed);
  EXPECT_EQ("ABCDEF", S(pending.hashHex));

  const std::string spool = dir.file("spool");
  ASSERT_EQ(0, mkdir(spool.c_str(), 0700));
  toltest::WriteFile(spool + "/" + KofaxIndexSplit::kRecordName, toltest::ReadFile(Fixture("kofax-split-1.txt")));
  KofaxIndexSplit split({W(dir.file("idx")), W(spool), W(dir.file("bak")), W(dir.file("err")), nullptr});
  ASSERT_EQ(KofaxIndexSplit::Pending::Loaded, split.LoadPending(nullptr));
  EXPECT_EQ("/idx/in/M\xC3\xBCller release.txt", S(split.IndexPath()));
  ASSERT_EQ(1u, split.Batches().size());
  EXPECT_EQ("a 1", S(split.Batches()[0].batchName));
  EXPECT_EQ(1, split.InvalidCount());

  // Each file as its device and inode: the source compares as that file.
  EarlierRecord earlier;
  ASSERT_TRUE(earlier.Load(W(Fixture("earlier-record-2.txt"))));
  EXPECT_EQ(source, S(earlier.source));
  EXPECT_TRUE(RegularFile(131075).SameFile(earlier.sourceFile));
  ASSERT_EQ(2u, earlier.finals.size());
  ASSERT_EQ(2u, earlier.entries.size());
  EXPECT_EQ("/out/B_815/M\xC3\xBCller a.20240301-101500.pdf", S(earlier.entries[0].aside));
  EXPECT_EQ(131077u, earlier.entries[0].file.inode);
  EXPECT_EQ(18446744073709551615ULL, earlier.entries[1].file.inode);
  EXPECT_TRUE(earlier.entries[1].moved && earlier.entries[1].file.regular);

  ASSERT_EQ(0, mkdir(dir.file("state").c_str(), 0700));
  toltest::WriteFile(dir.file("state/tolpro.journal"), toltest::ReadFile(Fixture("task-journal.txt")));
  TaskQueue::TaskJournal journal;
  ASSERT_TRUE(journal.Open(W(dir.file("state/tolpro.journal"))));
  const std::vector<TaskQueue::TaskJournal::Record> open = journal.OpenRecords();
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ(17, open[0].id);
  ASSERT_EQ(3u, open[0].intent.size());
  EXPECT_EQ("/tasks/M\xC3\xBCller a.pdf", S(open[0].intent[0]));
  EXPECT_EQ("", S(open[0].intent[2]));
  ASSERT_TRUE(open[0].hasOutcome);
  EXPECT_EQ("signed ok", S(open[0].outcome[1]));
  // An intent of an earlier version: signing may have begun.
  EXPECT_TRUE(open[0].signing);
}

// A claim's record says that signing has not begun until its mark
// follows, across a restart (the file is written anew) and a torn mark.
TEST_F(CrashRecords, AClaimSaysSigningBeganOnlyOnceMarked) {
  const wxString file = W(dir.file("state/soap.journal"));
  {
    TaskQueue::TaskJournal journal;
    ASSERT_TRUE(journal.Open(file));
    ASSERT_TRUE(journal.WriteClaim(1, {"2", "claim a-1"}));
    ASSERT_TRUE(journal.WriteClaim(2, {"2", "claim a-2"}));
    ASSERT_TRUE(journal.MarkSigning(2));
    ASSERT_FALSE(journal.MarkSigning(4));
  }
  // An intent of the older form (signing may have begun), then a mark torn
  // by a crash, which counts as none.
  toltest::WriteFile(dir.file("state/soap.journal"),
                     toltest::ReadFile(dir.file("state/soap.journal")) + "I 3 =old\nS 1");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    TaskQueue::TaskJournal journal;
    ASSERT_TRUE(journal.Open(file));
    const std::vector<TaskQueue::TaskJournal::Record> open = journal.OpenRecords();
    ASSERT_EQ(3u, open.size());
    EXPECT_FALSE(open[0].signing);
    EXPECT_EQ("claim a-1", S(open[0].intent[1]));
    EXPECT_TRUE(open[1].signing);
    EXPECT_EQ("claim a-2", S(open[1].intent[1]));
    EXPECT_TRUE(open[2].signing);
  }
}

// A record of earlier files names each file by its identity, in the one
// form or, written by an earlier version, as device and inode; a file
// that is none, or a line of neither form, makes the record damaged (it
// then stays for the operator, nothing put back on a guess).
TEST_F(CrashRecords, ADamagedRecordOfEarlierFilesIsNone) {
  const std::string source = "source /in/a " + RegularFile(7).ToRecord() + "\n";
  const std::string entry = "entry /out/a /out/a.20260101-000000 ";
  const std::string head = "tollomar-earlier 2\n" + source + "final /out/a\n";
  FileIdentity folder = RegularFile(8);
  folder.regular = false;
  folder.directory = true;
  const struct {
    const char* name;
    std::string text;
    bool loads;
  } rows[] = {
      {"the one form", head + entry + RegularFile(8).ToRecord() + "\n", true},
      {"device and inode", head + entry + "2049 8\n", true},
      {"a source that is no file", "tollomar-earlier 2\nsource /in/a -\n", false},
      {"an earlier file that is none", head + entry + "-\n", false},
      {"an earlier file that is a folder", head + entry + folder.ToRecord() + "\n", false},
      {"an identity cut short", head + entry + "1,0,2049,8,42\n", false},
      {"an inode that is no number", head + entry + "2049 8x\n", false},
      {"a word too many", head + entry + RegularFile(8).ToRecord() + " 8\n", false},
      {"a source without its file", "tollomar-earlier 2\nsource /in/a\n", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    toltest::WriteFile(dir.file("r.earlier"), row.text);
    EarlierRecord read;
    EXPECT_EQ(row.loads, read.Load(W(dir.file("r.earlier"))));
    if (row.loads) {
      EXPECT_EQ(8u, read.entries.at(0).file.inode);
    }
  }
}

// The batch and split records lie in folders others may write: a file of
// the record's name that another user made is none, whatever it holds.
TEST_F(CrashRecords, ARecordAnotherUserMadeIsNone) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  CaptureJournal journal;
  journal.indexFile = "b1.xml";
  ASSERT_TRUE(WriteRecord(dir.file("journal"), journal));
  CaptureJournal read;
  ASSERT_TRUE(read.Read(W(dir.file("journal"))));
  ASSERT_EQ(0, chown(dir.file("journal").c_str(), 65534, 65534));
  EXPECT_FALSE(read.Read(W(dir.file("journal"))));

  const std::string spool = dir.file("spool");
  ASSERT_EQ(0, mkdir(spool.c_str(), 0777));
  const std::string record = spool + "/" + KofaxIndexSplit::kRecordName;
  toltest::WriteFile(record, toltest::ReadFile(Fixture("kofax-split-1.txt")));
  ASSERT_EQ(0, chown(record.c_str(), 65534, 65534));
  KofaxIndexSplit split({W(dir.file("idx")), W(spool), W(dir.file("bak")), W(dir.file("err")), nullptr});
  EXPECT_EQ(KofaxIndexSplit::Pending::Broken, split.LoadPending(nullptr));
}
