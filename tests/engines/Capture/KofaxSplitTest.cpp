// The split of one index file: all of it in place or nothing, whichever
// write fails and wherever a kill cuts it short.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KofaxTestSupport.h"
#include "engines/Kofax/KofaxIndexSplit.h"
#include "support/FailingFolderSyncs.h"
#include "support/TestSupport.h"
#include "util/FileSystem.h"
#include "util/RecordField.h"

namespace kofaxsplittest {

using kofaxtest::CountingFileSystem;
using List = std::vector<std::string>;

namespace {

wxString W(const std::string& s) { return PathText(s); }

class KofaxSplit : public ::testing::Test {
 protected:
  KofaxSplit() {
    for (const char* folder : {"in", "spool", "bak", "err"}) std::filesystem::create_directories(Dir(folder));
    toltest::WriteFile(Index(), "the index as the capture product wrote it\n");
    toltest::WriteFile(Dir("bak") + "/release.txt", "earlier backup\n");
  }

  std::string Dir(const std::string& name) const { return home.path() + "/" + name; }
  std::string Index() const { return Dir("in") + "/" + indexName; }
  KofaxIndexSplit::Folders Folders() const {
    return {W(Dir("in")), W(Dir("spool")), W(Dir("bak")), W(Dir("err")), nullptr};
  }

  // Two batches split off, one kept in the index, one invalid record.
  std::unique_ptr<KofaxIndexSplit> Plan(bool rewrite = true) const {
    std::unique_ptr<KofaxIndexSplit> split(new KofaxIndexSplit(Folders()));
    split->SetIndex(W(Index()), FileIdentity::Of(W(Index())), toltest::ReadFile(Index()));
    split->Write(W(Dir("spool") + "/A20240301101500_0.txt"), "batch A\n");
    split->AddBatch({"A", "a1", 1});
    split->Write(W(Dir("spool") + "/B20240301101500_0.txt"), "batch B\n");
    split->AddBatch({"B", "b1", 1});
    if (rewrite) {
      split->Write(W(Index()), "batch C, incomplete\n");
      split->Write(W(Index()), "batch D, incomplete\n");
    }
    split->Append(W(Dir("bak") + "/release.txt"), "batch A\n");
    split->Append(W(Dir("bak") + "/release.txt"), "batch B\n");
    split->Append(W(Dir("err") + "/release.txt.invalid"), "\"broken\n");
    split->SetInvalidCount(1);
    return split;
  }

  // Every file of the four folders, with its content.
  List State() const {
    List files;
    for (const char* folder : {"in", "spool", "bak", "err"})
      for (const auto& entry : std::filesystem::directory_iterator(Dir(folder)))
        files.push_back(std::string(folder) + "/" + entry.path().filename().string() + "=" +
                        toltest::ReadFile(entry.path().string()));
    std::sort(files.begin(), files.end());
    return files;
  }

  // Back to the start.
  void Reset() const {
    for (const char* folder : {"in", "spool", "bak", "err"}) std::filesystem::remove_all(Dir(folder));
    for (const char* folder : {"in", "spool", "bak", "err"}) std::filesystem::create_directories(Dir(folder));
    toltest::WriteFile(Index(), "the index as the capture product wrote it\n");
    toltest::WriteFile(Dir("bak") + "/release.txt", "earlier backup\n");
  }

  List Before() const {
    return {"bak/release.txt=earlier backup\n", "in/" + indexName + "=the index as the capture product wrote it\n"};
  }
  List After() const {
    return {"bak/release.txt=earlier backup\nbatch A\nbatch B\n", "err/release.txt.invalid=\"broken\n",
            "in/" + indexName + "=batch C, incomplete\nbatch D, incomplete\n", "spool/A20240301101500_0.txt=batch A\n",
            "spool/B20240301101500_0.txt=batch B\n"};
  }

  toltest::TempDir home{"tol-kofax-split"};
  std::string indexName = "release.txt";
};

}  // namespace

TEST_F(KofaxSplit, CommitPutsEverythingInPlaceAndLeavesNoTemporary) {
  auto split = Plan();
  ASSERT_TRUE(split->Prepare());
  // Prepared, nothing is visible yet under a name the signer takes.
  for (const auto& entry : std::filesystem::directory_iterator(Dir("spool")))
    EXPECT_NE(".txt", entry.path().extension().string()) << entry.path();
  ASSERT_EQ(KofaxIndexSplit::Result::Committed, split->Commit());
  EXPECT_EQ(After(), State());

  // Without incomplete batches the index file goes.
  toltest::WriteFile(Index(), "another index\n");
  auto second = Plan(false);
  ASSERT_TRUE(second->Prepare());
  ASSERT_EQ(KofaxIndexSplit::Result::Committed, second->Commit());
  EXPECT_FALSE(toltest::PathExists(Index()));
}

TEST_F(KofaxSplit, AnIndexChangedSinceItWasReadIsLeftAlone) {
  auto split = Plan();
  ASSERT_TRUE(split->Prepare());
  toltest::WriteFile(Index(), "the index as the capture product wrote it\none more record\n");
  EXPECT_EQ(KofaxIndexSplit::Result::Abandoned, split->Commit());
  List before = Before();
  before[1] += "one more record\n";
  EXPECT_EQ(before, State());
}

TEST_F(KofaxSplit, AFailedWriteFsyncOrRenameWhilePreparingChangesNothing) {
  for (CountingFileSystem::Kind kind :
       {CountingFileSystem::OPEN_FOR_WRITE, CountingFileSystem::WRITE, CountingFileSystem::FSYNC,
        CountingFileSystem::RENAME}) {
    for (int n = 1;; ++n) {
      CountingFileSystem fs;
      fs.syncs = false;
      int seen = 0;
      fs.at = [&](CountingFileSystem::Kind k, int) { return k == kind && ++seen == n; };
      auto split = Plan();
      bool prepared;
      {
        hotfolder::FileSystemScope scope(&fs);
        prepared = split->Prepare();
      }
      if (prepared) {
        split->Abandon();
        EXPECT_GT(n, 1);
        break;
      }
      EXPECT_EQ(Before(), State()) << "kind " << kind << " call " << n;
    }
  }
}

TEST_F(KofaxSplit, AStepThatFailsAfterTheRecordIsCompletedLater) {
  auto split = Plan();
  ASSERT_TRUE(split->Prepare());
  CountingFileSystem fs;
  // The first rename of the commit after the record: a spool file.
  int renames = 0;
  fs.at = [&](CountingFileSystem::Kind kind, int) { return kind == CountingFileSystem::RENAME && ++renames == 2; };
  {
    hotfolder::FileSystemScope scope(&fs);
    EXPECT_EQ(KofaxIndexSplit::Result::Pending, split->Commit());
  }
  EXPECT_TRUE(toltest::PathExists(Dir("spool") + "/" + KofaxIndexSplit::kRecordName));
  EXPECT_EQ("the index as the capture product wrote it\n", toltest::ReadFile(Index()));

  KofaxIndexSplit later(Folders());
  ASSERT_EQ(KofaxIndexSplit::Pending::Loaded, later.LoadPending(nullptr));
  EXPECT_EQ(W(Index()), later.IndexPath());
  ASSERT_EQ(2u, later.Batches().size());
  EXPECT_EQ("b1", later.Batches()[1].batchName);
  EXPECT_EQ(1, later.InvalidCount());
  ASSERT_TRUE(later.Complete());
  EXPECT_EQ(KofaxIndexSplit::Pending::None, KofaxIndexSplit(Folders()).LoadPending(nullptr));
  // The backup was appended before the failure, and is appended once.
  EXPECT_EQ(After(), State());
}

// While a split waits for its completion the capture product may write to
// the index file: appended records stay, after the rest of the index;
// another content is left as it is.
TEST_F(KofaxSplit, WhatTheIndexGainedWhileASplitWasPendingIsKept) {
  const std::string original = toltest::ReadFile(Index());
  const struct {
    bool rewrite;
    std::string written;  // the index file when the split is completed
    std::string index;    // and after
  } cases[] = {
      {true, original + "late record\n", "batch C, incomplete\nbatch D, incomplete\nlate record\n"},
      {false, original + "late record\n", "late record\n"},
      {true, "rewritten by the product\n", "rewritten by the product\n"},
      {false, original, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    toltest::WriteFile(Index(), original);
    for (const char* folder : {"spool", "err"}) std::filesystem::remove_all(Dir(folder));
    for (const char* folder : {"spool", "err"}) std::filesystem::create_directories(Dir(folder));
    auto split = Plan(c.rewrite);
    ASSERT_TRUE(split->Prepare());
    CountingFileSystem fs;
    int renames = 0;
    fs.at = [&](CountingFileSystem::Kind kind, int) { return kind == CountingFileSystem::RENAME && ++renames == 2; };
    {
      hotfolder::FileSystemScope scope(&fs);
      ASSERT_EQ(KofaxIndexSplit::Result::Pending, split->Commit());
    }
    // The record keeps the index as read, its change time included.
    const std::string record = toltest::ReadFile(Dir("spool") + "/" + KofaxIndexSplit::kRecordName);
    const size_t line = record.find("\nindex\t");
    ASSERT_NE(std::string::npos, line);
    const std::vector<std::string> fields =
        Tollomar::RecordField::Fields(record.substr(line + 1, record.find('\n', line + 1) - line - 1), '\t');
    FileIdentity asRead;
    ASSERT_EQ(4u, fields.size());
    ASSERT_TRUE(FileIdentity::FromRecord(fields[2], &asRead));
    EXPECT_TRUE(asRead.Same(FileIdentity::Of(W(Index()))));
    EXPECT_NE(0, asRead.changed);
    toltest::WriteFile(Index(), c.written);
    KofaxIndexSplit later(Folders());
    ASSERT_EQ(KofaxIndexSplit::Pending::Loaded, later.LoadPending(nullptr));
    ASSERT_TRUE(later.Complete());
    EXPECT_EQ(c.index, toltest::PathExists(Index()) ? toltest::ReadFile(Index()) : "");
    EXPECT_EQ(c.index.empty(), !toltest::PathExists(Index()));
    KofaxIndexSplit::SweepTemporaries(Folders());
    for (const char* folder : {"in", "spool"})
      for (const auto& entry : std::filesystem::directory_iterator(Dir(folder)))
        EXPECT_NE('.', entry.path().filename().string()[0]) << entry.path();
  }
}

// A folder sync that fails at any step of a split: what was renamed before
// it may or may not be on disk, so nothing is undone that the disk may
// hold, and the index file goes (or is rewritten) only once the batches
// that replace it are on disk. The next pass, with working syncs,
// completes or repeats the split: the folders end with everything once.
TEST_F(KofaxSplit, AFolderSyncThatFailsAtAnyStepLosesNothing) {
  for (const bool rewrite : {false, true}) {
    List after = After();
    if (!rewrite) after.erase(std::remove_if(after.begin(), after.end(),
                                             [](const std::string& file) { return file.rfind("in/", 0) == 0; }),
                              after.end());
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(rewrite ? "index rewritten" : "index removed") + ", folder sync " +
                   std::to_string(n) + " fails");
      Reset();
      int failed = 0;
      {
        toltest::FailingFolderSyncs syncs([n](int k, const FileIdentity&) { return k == n; });
        auto split = Plan(rewrite);
        if (split->Prepare()) split->Commit();
        failed = syncs.failed;
      }
      // The next pass.
      KofaxIndexSplit pending(Folders());
      if (pending.LoadPending(nullptr) == KofaxIndexSplit::Pending::Loaded) {
        ASSERT_TRUE(pending.Complete());
      }
      KofaxIndexSplit::SweepTemporaries(Folders());
      if (State() == Before()) {
        auto again = Plan(rewrite);
        ASSERT_TRUE(again->Prepare());
        ASSERT_EQ(KofaxIndexSplit::Result::Committed, again->Commit());
      }
      EXPECT_EQ(after, State());
      if (failed == 0) break;
    }
  }
}

TEST_F(KofaxSplit, ABrokenRecordIsKeptAside) {
  toltest::WriteFile(Dir("spool") + "/" + KofaxIndexSplit::kRecordName, "tollomar-kofax-split 1\nindex\tx\n");
  KofaxIndexSplit split(Folders());
  wxString aside;
  EXPECT_EQ(KofaxIndexSplit::Pending::Broken, split.LoadPending(&aside));
  EXPECT_TRUE(toltest::PathExists(std::string(aside.utf8_str())));
  EXPECT_EQ(KofaxIndexSplit::Pending::None, split.LoadPending(nullptr));
}

// The process dies at the k-th write, rename or removal (the file system
// throws, and nothing of the split runs on); the next start completes a
// committed split and sweeps the rest, and the next pass splits an
// untouched index again: every time the folders end with everything once,
// also for an index file whose name is Latin-1 bytes.
TEST_F(KofaxSplit, AKillAtAnyStepLeavesAllOrNothing) {
  struct Killed {};
  CountingFileSystem quick;
  quick.syncs = false;
  hotfolder::FileSystemScope scope(&quick);
  for (const char* name : {"release.txt", "M\xFCller.txt"}) {
    SCOPED_TRACE(name);
    indexName = name;
    // Back to the start.
    auto reset = [this] {
      for (const char* folder : {"in", "spool", "bak", "err"}) std::filesystem::remove_all(Dir(folder));
      for (const char* folder : {"in", "spool", "bak", "err"}) std::filesystem::create_directories(Dir(folder));
      toltest::WriteFile(Index(), "the index as the capture product wrote it\n");
      toltest::WriteFile(Dir("bak") + "/release.txt", "earlier backup\n");
    };
    reset();
    bool sawNothing = false;
    bool sawAll = false;
    for (int k = 1;; ++k) {
      bool finished = false;
      {
        CountingFileSystem dying;
        dying.syncs = false;
        dying.at = kofaxtest::DieAt(k, {CountingFileSystem::WRITE, CountingFileSystem::RENAME, CountingFileSystem::UNLINK},
                                    [] { throw Killed(); });
        hotfolder::FileSystemScope dies(&dying);
        auto split = Plan();
        try {
          finished = split->Prepare() && split->Commit() == KofaxIndexSplit::Result::Committed;
          ASSERT_TRUE(finished) << "k " << k;
        } catch (const Killed&) {
        }
      }

      // The restart.
      KofaxIndexSplit pending(Folders());
      if (pending.LoadPending(nullptr) == KofaxIndexSplit::Pending::Loaded) {
        EXPECT_EQ(Index(), PathBytes(pending.IndexPath()));
        ASSERT_TRUE(pending.Complete());
      }
      KofaxIndexSplit::SweepTemporaries(Folders());
      const List state = State();
      if (state == Before()) {
        sawNothing = true;
        auto again = Plan();
        ASSERT_TRUE(again->Prepare());
        ASSERT_EQ(KofaxIndexSplit::Result::Committed, again->Commit());
      } else {
        sawAll = true;
      }
      EXPECT_EQ(After(), State()) << "k " << k;
      reset();
      if (finished) break;
    }
    EXPECT_TRUE(sawNothing);
    EXPECT_TRUE(sawAll);
  }
}

}  // namespace kofaxsplittest
