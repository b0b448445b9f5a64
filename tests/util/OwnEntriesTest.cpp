// What the service made under names of its own in folders others write:
// recognised by the record of the service home, never by the name.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/PowerCut.h"
#include "support/TestSupport.h"
#include "util/FileSystem.h"
#include "util/OpenedFile.h"
#include "util/OwnEntries.h"
#include "util/RecordField.h"
#include "util/ServiceFiles.h"
#include "util/UniqueFd.h"

using Tollomar::OpenedFile;
using Tollomar::OwnEntries;
using Tollomar::UniqueFd;

namespace {

// Dies where Remove would unlink its removal name: a kill between the two
// steps.
class DieAtUnlink : public Tollomar::FileSystem {
 public:
  int UnlinkAt(int, const char*) override { _exit(9); }
};

class Folder {
 public:
  Folder() {
    mkdir(In("").c_str(), 0777);
    fd_.Reset(open(In("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  std::string In(const std::string& name) const { return dir_.path() + "/in/" + name; }
  std::string Home(const std::string& which) const {
    mkdir((dir_.path() + "/" + which).c_str(), 0700);
    return dir_.path() + "/" + which;
  }
  int fd() const { return fd_.get(); }
  std::vector<std::string> Hidden() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(In("")))
      if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  toltest::TempDir dir_{"tol-own"};
  UniqueFd fd_;
};

// Removes `name` in a child that is killed between rename and unlink; the
// removal name it leaves.
std::string RemoveKilled(const Folder& folder, const std::string& name) {
  const std::vector<std::string> before = folder.Hidden();
  const pid_t child = fork();
  if (child == 0) {
    static DieAtUnlink dying;
    Tollomar::SetFileSystem(&dying);
    OpenedFile file;
    if (file.Open(folder.fd(), "", name, FileIdentity(), false, Tollomar::ServiceFiles()) ==
        OpenedFile::OpenResult::Opened)
      file.Remove();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
  for (const std::string& hidden : folder.Hidden())
    if (std::find(before.begin(), before.end(), hidden) == before.end()) return hidden;
  return std::string();
}

}  // namespace

TEST(OwnEntries, OnlyARemovalNameTheHomeRecordedIsPutBack) {
  Folder folder;
  const wxString home = PathText(folder.Home("home"));
  toltest::WriteFile(folder.In("a.txt"), "document");
  toltest::WriteFile(folder.In("b.txt"), "another document");
  toltest::WriteFile(folder.In("c.txt"), "older document");
  std::string left, replaced, taken;
  {
    const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(home);
    ASSERT_TRUE(record);
    record->Cover(folder.fd());
    left = RemoveKilled(folder, "a.txt");
    replaced = RemoveKilled(folder, "b.txt");
    taken = RemoveKilled(folder, "c.txt");
  }
  ASSERT_TRUE(OpenedFile::IsRemovalName(left.c_str())) << left;
  ASSERT_TRUE(OpenedFile::IsRemovalName(replaced.c_str())) << replaced;
  ASSERT_TRUE(OpenedFile::IsRemovalName(taken.c_str())) << taken;
  // The third one's name holds a newer document.
  toltest::WriteFile(folder.In("c.txt"), "newer document");
  // The second one's name now holds a file of someone else's.
  toltest::WriteFile(folder.In("other"), "someone else's");
  ASSERT_EQ(0, rename(folder.In("other").c_str(), folder.In(replaced).c_str()));
  // A depositor's hidden file of the same look.
  const std::string lookAlike = ".tol-rm-0badf00d-y.txt";
  toltest::WriteFile(folder.In(lookAlike), "hidden");

  // A start with another home knows none of them.
  {
    const std::shared_ptr<OwnEntries> other = OwnEntries::ForHome(PathText(folder.Home("other-home")));
    ASSERT_TRUE(other);
    for (const std::string& name : {left, replaced, taken, lookAlike})
      EXPECT_EQ(OpenedFile::Restore::NotOurs, OpenedFile::RestoreRemoval(folder.fd(), name.c_str())) << name;
  }
  // The home's next start reads what the killed runs left.
  const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(home);
  ASSERT_TRUE(record);
  EXPECT_EQ(OpenedFile::Restore::NotOurs, OpenedFile::RestoreRemoval(folder.fd(), lookAlike.c_str()));
  EXPECT_EQ(OpenedFile::Restore::NotOurs, OpenedFile::RestoreRemoval(folder.fd(), replaced.c_str()));
  EXPECT_EQ(OpenedFile::Restore::Restored, OpenedFile::RestoreRemoval(folder.fd(), left.c_str()));
  // Never over the newer document: the older one waits, still the service's.
  EXPECT_EQ(OpenedFile::Restore::NameTaken, OpenedFile::RestoreRemoval(folder.fd(), taken.c_str()));
  EXPECT_EQ("newer document", toltest::ReadFile(folder.In("c.txt")));
  EXPECT_EQ("older document", toltest::ReadFile(folder.In(taken)));
  EXPECT_TRUE(OwnEntries::Holding(folder.fd(), taken));
  EXPECT_EQ("document", toltest::ReadFile(folder.In("a.txt")));
  EXPECT_EQ("hidden", toltest::ReadFile(folder.In(lookAlike)));
  EXPECT_EQ("someone else's", toltest::ReadFile(folder.In(replaced)));
  EXPECT_FALSE(toltest::PathExists(folder.In("y.txt")));
  EXPECT_FALSE(toltest::PathExists(folder.In("b.txt")));
  // Put back once: the same name made anew by someone else is theirs.
  toltest::WriteFile(folder.In(left), "made after");
  EXPECT_EQ(OpenedFile::Restore::NotOurs, OpenedFile::RestoreRemoval(folder.fd(), left.c_str()));
}

TEST(OwnEntries, ARemovalThatEndsLeavesTheRecordEmpty) {
  Folder folder;
  const std::string home = folder.Home("home");
  const std::string file = home + "/state/" + OwnEntries::kFileName;
  const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
  ASSERT_TRUE(record);
  record->Cover(folder.fd());
  const std::string empty = toltest::ReadFile(file);
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  for (const char* name : {"a.txt", "M\xFCller.txt"}) {
    toltest::WriteFile(folder.In(name), "x");
    OpenedFile opened;
    ASSERT_EQ(OpenedFile::OpenResult::Opened,
              opened.Open(folder.fd(), "", name, FileIdentity(), false, Tollomar::ServiceFiles()));
    EXPECT_EQ(OpenedFile::Outcome::Done, opened.Remove());
  }
  EXPECT_EQ(empty, toltest::ReadFile(file));
  EXPECT_TRUE(folder.Hidden().empty());
}

// The record names each folder and file by its identity in the one form,
// or, as earlier versions wrote it, by device and inode; either is known
// at the next start, compared by device and inode alone, and rewritten in
// the one form. A damaged line names nothing: its file is left alone.
TEST(OwnEntries, LinesOfEitherFormAreKnownAndDamagedOnesNameNothing) {
  Folder folder;
  const std::string home = folder.Home("home");
  mkdir((home + "/state").c_str(), 0700);
  const FileIdentity in = FileIdentity::OfFd(folder.fd());
  const auto words = [](const FileIdentity& id) {
    return std::to_string(id.device) + " " + std::to_string(id.inode);
  };
  const std::string inWords = words(in);
  FileIdentity notAFolder = in;
  notAFolder.directory = false;
  notAFolder.regular = true;
  const struct {
    const char* name;
    bool known;
    // The line for the entry `n` (a record field) of the file `f`.
    std::function<std::string(const std::string& n, const FileIdentity& f)> line;
  } rows[] = {
      {"current", true,
       [&](auto& n, auto& f) { return "+ " + in.ToRecord() + " " + n + " " + f.ToRecord(); }},
      {"earlier", true, [&](auto& n, auto& f) { return "+ " + inWords + " " + n + " " + words(f); }},
      {"changed since", true,
       [&](auto& n, auto& f) {
         FileIdentity changed = f;
         changed.size += 5;
         changed.modified += 7;
         changed.changed += 9;
         return "+ " + in.ToRecord() + " " + n + " " + changed.ToRecord();
       }},
      {"gone", false,
       [&](auto& n, auto& f) {
         return "+ " + in.ToRecord() + " " + n + " " + f.ToRecord() + "\n- " + in.ToRecord() + " " + n;
       }},
      {"gone earlier", false,
       [&](auto& n, auto& f) {
         return "+ " + inWords + " " + n + " " + words(f) + "\n- " + inWords + " " + n;
       }},
      {"another file", false,
       [&](auto& n, auto& f) {
         FileIdentity other = f;
         other.inode += 1000;
         return "+ " + in.ToRecord() + " " + n + " " + other.ToRecord();
       }},
      {"not a folder", false,
       [&](auto& n, auto& f) { return "+ " + notAFolder.ToRecord() + " " + n + " " + f.ToRecord(); }},
      {"cut short", false,
       [&](auto& n, auto& f) { return "+ " + in.ToRecord() + " " + n + " " + f.ToRecord().substr(0, 9); }},
      {"mixed", false, [&](auto& n, auto& f) { return "+ " + in.ToRecord() + " " + n + " " + words(f); }},
  };
  std::string record = "tollomar-own-entries 1\n";
  for (const auto& row : rows) {
    toltest::WriteFile(folder.In(row.name), row.name);
    record += row.line(Tollomar::RecordField::Encode(std::string(row.name)),
                       FileIdentity::At(folder.fd(), row.name)) +
              "\n";
  }
  const std::string file = home + "/state/" + OwnEntries::kFileName;
  toltest::WriteFile(file, record);
  for (const char* start : {"first start", "next start"}) {
    SCOPED_TRACE(start);
    const std::shared_ptr<OwnEntries> opened = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(opened);
    for (const auto& row : rows)
      EXPECT_EQ(row.known, OwnEntries::Holding(folder.fd(), row.name) != nullptr) << row.name;
    // What is known stands in the one form alone.
    const std::string written = toltest::ReadFile(file);
    EXPECT_EQ(std::string::npos, written.find(" " + inWords + " ")) << written;
    EXPECT_NE(std::string::npos, written.find(" earlier ")) << written;
  }
}

namespace {

// A power cut where the removal's next step would begin: at its rename
// (`atRename`) or at its unlink.
class CutAt : public toltest::PowerCut {
 public:
  CutAt(std::string record, bool atRename) : PowerCut(std::move(record)), atRename_(atRename) {}
  int RenameAt(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override {
    if (atRename_ && OpenedFile::IsRemovalName(to)) Die();
    return PowerCut::RenameAt(fromFolder, from, toFolder, to, flags);
  }
  int UnlinkAt(int folder, const char* name) override {
    if (!atRename_) Die();
    return PowerCut::UnlinkAt(folder, name);
  }

 private:
  void Die() {
    Cut();
    _exit(unrecorded == 0 ? 9 : 10);
  }
  bool atRename_;
};

}  // namespace

// A removal cut short by a power cut, wherever it stood: the next start of
// the home finds every name the record held, in any folder of the trees it
// settles (the root of a second tree, a subfolder), and drops the lines of
// names that were never made. What the service made stands under its own
// name again, and nothing of it is left hidden or recorded.
TEST(OwnEntries, APowerCutLeavesNoNameTheNextStartDoesNotSettle) {
  const struct {
    const char* name;
    const char* folder;  // below the tree's root
    const char* file;
    bool atRename;
  } rows[] = {
      {"cut at the unlink", "", "a.txt", false},
      {"cut at the unlink, in a subfolder", "sub/deeper", "b.txt", false},
      {"cut at the unlink, a running marker", "", ".running.out", false},
      {"cut before the rename", "", "c.txt", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Folder tree;
    const std::string home = std::filesystem::canonical(tree.Home("home")).string();
    const std::string record = home + "/state/" + OwnEntries::kFileName;
    const std::string folder = tree.In(row.folder);
    ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
    toltest::WriteFile(folder + "/" + row.file, "made by the service");
    const pid_t child = fork();
    if (child == 0) {
      const std::shared_ptr<OwnEntries> opened = OwnEntries::ForHome(PathText(home));
      if (!opened) _exit(2);
      static std::unique_ptr<CutAt> cut;
      cut.reset(new CutAt(record, row.atRename));
      Tollomar::SetFileSystem(cut.get());
      OpenedFile file;
      if (file.Open(tree.fd(), row.folder, row.file, FileIdentity(), false, Tollomar::ServiceFiles()) !=
          OpenedFile::OpenResult::Opened)
        _exit(3);
      file.Remove();
      _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // 10: a removal name was made before the record held it on disk.
    ASSERT_EQ(9, WEXITSTATUS(status));

    const std::shared_ptr<OwnEntries> opened = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(opened);
    std::vector<std::string> held;
    opened->Settle(tree.fd(), [&](int folderFd, const std::string& below, const std::string& name) {
      held.push_back(below + "|" + name);
      EXPECT_EQ(OpenedFile::Restore::Restored, OpenedFile::RestoreRemoval(folderFd, name.c_str()));
    });
    EXPECT_EQ(row.atRename ? 0u : 1u, held.size());
    if (!held.empty()) {
      EXPECT_EQ(std::string(row.folder) + "|", held[0].substr(0, held[0].find('|') + 1));
    }
    EXPECT_EQ("made by the service", toltest::ReadFile(folder + "/" + row.file));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
    EXPECT_EQ(std::vector<std::string>{row.file}, left);
    // Nothing open is left in the record.
    EXPECT_EQ("tollomar-own-entries 1\n", toltest::ReadFile(record));
  }
}

// A record whose end a power cut left zero-filled or a kill left torn is
// read up to its last complete line, and rewritten whole at the start.
TEST(OwnEntries, ARecordsTornOrZeroFilledTailIsDroppedAndTheRestRead) {
  const struct {
    const char* name;
    std::string tail;
  } rows[] = {
      {"zero-filled", std::string(300, '\0')},
      {"zero-filled up to a later line", std::string(40, '\0') + "- 1:2 x\n"},
      {"torn", "+ 12:"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    const std::string home = folder.Home("home");
    mkdir((home + "/state").c_str(), 0700);
    toltest::WriteFile(folder.In(".tol-rm-0000abcd-a.txt"), "a");
    const std::string line = "+ " + FileIdentity::OfFd(folder.fd()).ToRecord() + " .tol-rm-0000abcd-a.txt " +
                             FileIdentity::At(folder.fd(), ".tol-rm-0000abcd-a.txt").ToRecord() + "\n";
    const std::string file = home + "/state/" + OwnEntries::kFileName;
    toltest::WriteFile(file, "tollomar-own-entries 1\n" + line + row.tail);
    const std::shared_ptr<OwnEntries> opened = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(OwnEntries::Holding(folder.fd(), ".tol-rm-0000abcd-a.txt"));
    EXPECT_EQ("tollomar-own-entries 1\n" + line, toltest::ReadFile(file));
  }
}

namespace {

// A disk with no room left: every write fails.
class DiskFull : public Tollomar::FileSystem {
 public:
  ssize_t Write(int, const void*, size_t) override {
    errno = ENOSPC;
    return -1;
  }
};

}  // namespace

TEST(OwnEntries, ARecordThatCannotBeCompactedAtStartIsStillReadAndAppendedTo) {
  const struct {
    const char* name;
    std::string tail;
  } rows[] = {
      {"whole", ""},
      {"zero-filled", std::string(300, '\0')},
      {"torn", "+ 12:"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    const std::string home = folder.Home("home");
    mkdir((home + "/state").c_str(), 0700);
    toltest::WriteFile(folder.In(".tol-rm-0000abcd-a.txt"), "a");
    toltest::WriteFile(folder.In(".tol-rm-0000abce-b.txt"), "b");
    const std::string line = "+ " + FileIdentity::OfFd(folder.fd()).ToRecord() + " .tol-rm-0000abcd-a.txt " +
                             FileIdentity::At(folder.fd(), ".tol-rm-0000abcd-a.txt").ToRecord() + "\n";
    const std::string file = home + "/state/" + OwnEntries::kFileName;
    toltest::WriteFile(file, "tollomar-own-entries 1\n" + line + row.tail);
    {
      DiskFull full;
      Tollomar::FileSystem* before = Tollomar::SetFileSystem(&full);
      const std::shared_ptr<OwnEntries> opened = OwnEntries::ForHome(PathText(home));
      Tollomar::SetFileSystem(before);
      ASSERT_TRUE(opened);
      EXPECT_TRUE(OwnEntries::Holding(folder.fd(), ".tol-rm-0000abcd-a.txt"));
      // A name made in this run is on disk after its sync.
      ASSERT_TRUE(opened->Note(folder.fd(), ".tol-rm-0000abce-b.txt",
                               FileIdentity::At(folder.fd(), ".tol-rm-0000abce-b.txt")));
      ASSERT_TRUE(opened->Sync());
    }
    // The next start knows both.
    const std::shared_ptr<OwnEntries> next = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(next);
    EXPECT_TRUE(OwnEntries::Holding(folder.fd(), ".tol-rm-0000abcd-a.txt"));
    EXPECT_TRUE(OwnEntries::Holding(folder.fd(), ".tol-rm-0000abce-b.txt"));
  }
}

namespace {

// A record that cannot be put on disk: every data sync fails.
class SyncFails : public Tollomar::FileSystem {
 public:
  int DataSync(int) override {
    errno = EIO;
    return -1;
  }
};

}  // namespace

TEST(OwnEntries, NoRemovalNameIsMadeThatTheRecordCannotHoldOnDisk) {
  Folder folder;
  const std::string home = folder.Home("home");
  const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
  ASSERT_TRUE(record);
  record->Cover(folder.fd());
  toltest::WriteFile(folder.In("a.txt"), "document");
  OpenedFile opened;
  ASSERT_EQ(OpenedFile::OpenResult::Opened,
            opened.Open(folder.fd(), "", "a.txt", FileIdentity(), false, Tollomar::ServiceFiles()));
  SyncFails failing;
  Tollomar::FileSystem* before = Tollomar::SetFileSystem(&failing);
  const OpenedFile::Outcome outcome = opened.Remove();
  Tollomar::SetFileSystem(before);
  EXPECT_EQ(OpenedFile::Outcome::Failed, outcome);
  EXPECT_EQ("document", toltest::ReadFile(folder.In("a.txt")));
  EXPECT_TRUE(folder.Hidden().empty());
  // Once the record syncs again the removal goes through.
  EXPECT_EQ(OpenedFile::Outcome::Done, opened.Remove());
  EXPECT_FALSE(toltest::PathExists(folder.In("a.txt")));
}
