// The caller's stop in every copy of a document and every comparison of
// two: the one copy loop (FileSystem::CopyData) looks at it before each
// piece and each data segment, ends at the first look that finds it
// stopped, and every placement built on it then leaves nothing behind and
// the source where it was.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "support/HeldLayout.h"
#include "support/CountingStop.h"
#include "support/OtherDevice.h"
#include "support/TestSupport.h"
#include "util/AtomicFile.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/UtilTestHelpers.h"
#include "util/OpenedFile.h"
#include "util/ServiceFiles.h"
#include "util/TreeFolder.h"
#include "util/UniqueFd.h"

using Tollomar::OpenedFile;
using Tollomar::StopToken;
using Tollomar::TreeFolder;

namespace {

using toltest::CountingStop;

using toltest::OtherDevice;

// Names of one level only, hidden ones among them, so a leftover temporary file shows up whatever
// it is called.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

}  // namespace

// Each case runs once unstopped to count its looks at the token, then again with the stop set at
// the first, a middle and the last of those looks.
TEST(StopInCopies, EveryCopyEndsAtItsNextChunkAndLeavesNothing) {
  struct Case {
    const char* name;
    // Picks the source as well as the way of copying: dense data when true, separate segments with
    // holes between when false.
    bool noRanges;
    // Copies or places in/src/doc; true when it did.
    std::function<bool(const std::string& root, TreeFolder& out, const StopToken& stop)> copy;
  };
  const auto at = [](const std::string& root) { return root + "/src/doc"; };
  const Case cases[] = {
      {"kernel copies of data segments", false,
       [&](const std::string& root, TreeFolder& out, const StopToken& stop) {
         Tollomar::UniqueFd in(open(at(root).c_str(), O_RDONLY | O_CLOEXEC));
         Tollomar::UniqueFd to(openat(out.fd(), "copy", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
         const bool done = Tollomar::CurrentFileSystem()->CopyData(in.get(), to.get(), stop);
         // CopyData gets bare descriptors and no name it could remove, so the case clears its own
         // partial copy; the placing cases below have to do that by themselves.
         if (!done) unlinkat(out.fd(), "copy", 0);
         return done;
       }},
      {"reads and writes of data segments", true,
       [&](const std::string& root, TreeFolder& out, const StopToken& stop) {
         Tollomar::UniqueFd in(open(at(root).c_str(), O_RDONLY | O_CLOEXEC));
         Tollomar::UniqueFd to(openat(out.fd(), "copy", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
         const bool done = Tollomar::CurrentFileSystem()->CopyData(in.get(), to.get(), stop);
         if (!done) unlinkat(out.fd(), "copy", 0);
         return done;
       }},
      {"atomic copy", false,
       [&](const std::string& root, TreeFolder& out, const StopToken& stop) {
         Tollomar::UniqueFd in(open(at(root).c_str(), O_RDONLY | O_CLOEXEC));
         const Tollomar::OwnFolder folder = Tollomar::OwnFolder::Of(PathBytes(out.path()));
         return Tollomar::AtomicFile::CopyFromAt(in.get(), folder.folder(), Tollomar::EntryName::Of("copy"), false, stop);
       }},
      {"copy placed", false,
       [&](const std::string& root, TreeFolder& out, const StopToken& stop) {
         Tollomar::UniqueFd in(open(at(root).c_str(), O_RDONLY | O_CLOEXEC));
         return out.PlaceCopy(in.get(), "copy", stop);
       }},
      {"work file moved across file systems", true,
       [&](const std::string& root, TreeFolder& out, const StopToken& stop) {
         // The temporary FolderEntry lives until the end of the full expression, so its folder
         // stays usable throughout the call.
         return out.MoveIn(Tollomar::FolderEntry::Of(at(root)).folder(), toltest::LastName(at(root)), "copy", false, stop);
       }},
      {"work file placed across file systems", false,
       [&](const std::string& root, TreeFolder& out, const StopToken& stop) {
         return out.Place(Tollomar::FolderEntry::Of(at(root)).folder(), toltest::LastName(at(root)), "copy", stop);
       }},
      {"document moved across file systems", false,
       [&](const std::string& root, TreeFolder& out, const StopToken& stop) {
         Tollomar::UniqueFd rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
         OpenedFile file;
         if (file.Open(rootFd.get(), "src", "doc", FileIdentity(), false, Tollomar::ServiceFiles()) !=
             OpenedFile::OpenResult::Opened)
           return false;
         FileIdentity placed;
         bool kept = false;
         const OpenedFile::Outcome moved = file.MoveTo(out, "copy", true, stop, &placed, &kept);
         // A stopped move has to report ECANCELED; any other error means the run failed for a
         // reason unrelated to the stop.
         EXPECT_TRUE(moved == OpenedFile::Outcome::Done || file.error() == ECANCELED) << file.error();
         return moved == OpenedFile::Outcome::Done;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the copy on a fresh tree: 24 data segments of 4 KiB a MiB
    // apart, or 3 MiB of data for reads and writes (64 KiB each).
    const auto run = [&](const StopToken& stop, std::string* content, std::set<std::string>* out) {
      // Each run needs a new tree: a finished move takes the source away, and the cases that open
      // with O_EXCL need the name "copy" free.
      toltest::TempDir tree("tol-stopcopy");
      const toltest::HeldLayout held({tree.path()});
      const std::string root = tree.path() + "/in";
      mkdir(root.c_str(), 0755);
      mkdir((root + "/src").c_str(), 0755);
      mkdir((root + "/out").c_str(), 0755);
      const std::string doc = at(root);
      if (c.noRanges) {
        std::string bytes(3 << 20, 'd');
        // Letters every 4099 bytes make a lost, repeated or misplaced piece visible. The step
        // doesn't divide 64 KiB, so marks shift from piece to piece: the first piece has one at
        // offset 0, the second at 65584 - 65536 = 48.
        for (size_t i = 0; i < bytes.size(); i += 4099) bytes[i] = static_cast<char>('a' + i % 23);
        toltest::WriteFile(doc, bytes);
      } else {
        toltest::WriteFile(doc, "");
        Tollomar::UniqueFd fd(open(doc.c_str(), O_WRONLY | O_CLOEXEC));
        const std::string segment(4096, 's');
        for (int i = 0; i < 24; ++i)
          EXPECT_EQ(4096, pwrite(fd.get(), segment.data(), segment.size(), static_cast<off_t>(i) << 20));
        // The last segment starts at 23 MiB, so the file ends in a hole, 77 bytes past 24 MiB. A
        // copy that only wrote the segments would come out too short, and the comparison of
        // content would show it.
        EXPECT_EQ(0, ftruncate(fd.get(), (off_t(24) << 20) + 77));
      }
      *content = toltest::ReadFile(doc);
      Tollomar::PlacementTrees trees;
      trees.Add(wxString(root.c_str(), wxConvFile));
      TreeFolder folder;
      EXPECT_EQ(TreeFolder::Status::Opened,
                trees.OpenFolder(wxString((root + "/out").c_str(), wxConvFile), &folder));
      OtherDevice device;
      device.noRanges = c.noRanges;
      const bool done = c.copy(root, folder, stop);
      *out = Entries(root + "/out");
      // Whole at the destination, or the source as it was.
      EXPECT_EQ(*content, toltest::ReadFile(done ? root + "/out/copy" : doc));
      return done;
    };
    std::string content;
    std::set<std::string> out;
    // A limit of -1 never stops; this run only counts the looks.
    CountingStop counted(-1);
    // The run has to succeed before its count means anything, since the limits below are derived
    // from it.
    ASSERT_TRUE(run(counted, &content, &out));
    EXPECT_EQ(std::set<std::string>{"copy"}, out);
    const long long looks = counted.looks();
    // A look for each data segment, or for each read.
    EXPECT_GE(looks, c.noRanges ? 48 : 24);
    // A limit is the number of looks that pass before one finds the stop. With 48 looks the limits
    // are 0, 24 and 47, which stop the copy at look 1, 25 and 48, so even a stop seen at the last
    // look must undo the copy.
    for (long long limit : {0LL, looks / 2, looks - 1}) {
      CountingStop stop(limit);
      EXPECT_FALSE(run(stop, &content, &out)) << "stopped after " << limit << " of " << looks << " looks";
      // Exactly one look past the limit: the copy ends there and doesn't ask again while cleaning
      // up.
      EXPECT_EQ(limit + 1, stop.looks());
      // The message is evaluated only on failure, when the set has an entry, so begin() is not
      // dereferenced on an empty set.
      EXPECT_TRUE(out.empty()) << *out.begin();
    }
  }
}

TEST(StopInCopies, ComparisonsEndAtTheirNextChunk) {
  toltest::TempDir dir("tol-stopsame");
  // Equal content leaves no difference to end a comparison early, so a false result below can come
  // only from the stop.
  const std::string bytes(5 << 20, 'c');
  toltest::WriteFile(dir.file("a"), bytes);
  toltest::WriteFile(dir.file("b"), bytes);
  // Four bytes longer than "a" but with the same start, so the prefix comparison has to read all 5
  // MiB before it can say true.
  toltest::WriteFile(dir.file("longer"), bytes + "tail");
  const wxString a(dir.file("a").c_str(), wxConvFile);
  const wxString b(dir.file("b").c_str(), wxConvFile);
  const wxString longer(dir.file("longer").c_str(), wxConvFile);
  const std::function<bool(const StopToken&)> comparisons[] = {
      [&](const StopToken& stop) { return SameContent(a, b, stop); },
      [&](const StopToken& stop) { return StartsWithContent(longer, a, stop); },
  };
  for (const auto& compare : comparisons) {
    CountingStop counted(-1);
    ASSERT_TRUE(compare(counted));
    EXPECT_GE(counted.looks(), 5);
    // Two looks pass and the third finds the stop, well before the five or more that a whole
    // comparison takes. The result is then false, just as for differing files, so a caller must
    // ask its token to tell the two apart.
    CountingStop stop(2);
    EXPECT_FALSE(compare(stop));
    EXPECT_EQ(3, stop.looks());
  }
}
