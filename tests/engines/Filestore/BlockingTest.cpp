// Folders under transfer, and the file skip list.
#include <thread>

#include "HotFolderTestSupport.h"
#include "engines/Filestore/CFileSkipItem.h"
#include "engines/Filestore/CFileSkipList.h"

namespace hotfolder::blockingtest {

using Tollomar::Configuration::CConfiguration;

// A semaphore file blocks its own folder and those below it. One in the output tree acts on the
// input folder at the same relative path, so both trees get the same subfolders.
TEST_F(HotFolderTest, TransferSemaphoresBlockTheirFoldersOnce) {
  ASSERT_TRUE(Start());
  const std::string in = home.path() + "/in";
  const std::string out = home.path() + "/out";
  for (const char* f : {"/a", "/a/x", "/b"}) {
    mkdir((in + f).c_str(), 0755);
    mkdir((out + f).c_str(), 0755);
  }
  // The order here is the column order of the expected values below: in, in/a, in/a/x, in/b.
  const std::vector<std::string> folders{in, in + "/a", in + "/a/x", in + "/b"};
  auto blocked = [&] {
    std::vector<bool> result;
    for (const std::string& f : folders) result.push_back(engine->CheckBlockStatus(W(f)));
    return result;
  };
  using B = std::vector<bool>;
  // The name counts together with the tree: .upload blocks only from in, .download only from out.
  // For example, /out/a/.downlad, in just that spelling, blocks in/a and in/a/x but neither in nor
  // in/b.
  const struct {
    const char* semaphore;
    B expected;
  } cases[] = {
      {"/in/.upload", {true, true, true, true}},         {"/in/a/.upload", {false, true, true, false}},
      {"/out/.download", {true, true, true, true}},      {"/out/a/.downlad", {false, true, true, false}},
      {"/in/a/.download", {false, false, false, false}}, {"/out/.upload", {false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.semaphore);
    events.Clear();
    const std::string semaphore = home.path() + c.semaphore;
    toltest::WriteFile(semaphore, "");
    EXPECT_EQ(c.expected, blocked());
    EXPECT_EQ(c.expected, blocked());
    // Taken after two passes: /in/a/.upload gives 2 events, not 4, and a row without blocks gives
    // 0.
    const int count = static_cast<int>(std::count(c.expected.begin(), c.expected.end(), true));
    // Reported once when the block begins, whatever the passes.
    EXPECT_EQ(count, events.Count(10169));
    std::remove(semaphore.c_str());
    // This pass notices the removal and raises the release events, so it has to run before they
    // are counted.
    EXPECT_EQ(B(4, false), blocked());
    EXPECT_EQ(count, events.Count(10170));
    for (const Event& e : events.Of(10170)) EXPECT_NE(std::string::npos, e.message.find(e.file)) << e.message;
  }
}

TEST(FileSkipList, SkipsForItsSpanAndCounts) {
  CFileSkipList list;
  EXPECT_FALSE(list.MustFileSkip("scan.pdf"));
  EXPECT_FALSE(list.UpdateSkipFile("scan.pdf"));
  EXPECT_FALSE(list.RemoveSkipFile("scan.pdf"));

  // The entry keeps the spelling it was added with, while lookups ignore case.
  EXPECT_TRUE(list.AddSkipFile("Scan.PDF"));
  ASSERT_NE(nullptr, list.GetFileSkipItem("scan.pdf"));
  EXPECT_EQ("Scan.PDF", S(list.GetFileSkipItem("scan.pdf")->GetFilename()));
  EXPECT_TRUE(list.MustFileSkip("scan.pdf"));
  EXPECT_EQ(1, list.GetFileSkipItem("scan.pdf")->GetSkipCount());

  // Once the span has run out: not skipped, counted, and skipped again.
  CFileSkipItem* item = list.GetFileSkipItem("scan.pdf");
  // 600 seconds back lies beyond the span.
  item->SetLastSkipTime(wxDateTime::Now() - wxTimeSpan::Seconds(600));
  EXPECT_FALSE(list.MustFileSkip("scan.pdf"));
  EXPECT_EQ(2, item->GetSkipCount());
  EXPECT_TRUE(list.MustFileSkip("scan.pdf"));
  // A time in the future counts by its distance.
  item->SetLastSkipTime(wxDateTime::Now() + wxTimeSpan::Seconds(700));
  EXPECT_FALSE(list.MustFileSkip("scan.pdf"));

  // The expired check above made the count 3, so three updates bring it to 6.
  for (int count = 3; count < 6; ++count) EXPECT_TRUE(list.UpdateSkipFile("SCAN.pdf"));
  EXPECT_EQ(6, item->GetSkipCount());
  EXPECT_TRUE(item->IsErrorFile(list.GetMaxSkipCount()));
  EXPECT_FALSE(item->IsErrorFile(7));
  // Adding a listed name again resets its existing entry, so item stays usable.
  EXPECT_TRUE(list.AddSkipFile("scan.pdf"));
  EXPECT_EQ(1, item->GetSkipCount());

  list.AddSkipFile("other.pdf");
  // The caller owns the returned list; freeing it leaves the entries findable.
  std::unique_ptr<wxList> copy(list.GetFileList());
  EXPECT_EQ(2u, copy->GetCount());
  copy.reset();
  EXPECT_EQ(1, list.FindFileSkipItem("OTHER.PDF"));
  EXPECT_TRUE(list.RemoveSkipFile("scan.pdf"));
  // Positions start at 0 and close up after a removal: other.pdf moves from 1 to 0.
  EXPECT_EQ(0, list.FindFileSkipItem("other.pdf"));
  list.ClearList();
  EXPECT_EQ(-1, list.FindFileSkipItem("other.pdf"));
}

}  // namespace hotfolder::blockingtest
