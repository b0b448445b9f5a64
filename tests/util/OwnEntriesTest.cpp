// What the service made under names of its own in folders others write:
// recognised by the record of the service home, never by the name.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/HeldLayout.h"
#include "support/AtAnyExit.h"
#include "support/MissingSoftware.h"
#include "support/PowerCut.h"
#include "support/Skips.h"
#include "support/TestSupport.h"
#include "util/FileSystem.h"
#include "util/OpenedFile.h"
#include "util/OwnEntries.h"
#include "util/RecordField.h"
#include "util/ServiceFiles.h"
#include "util/TreeFolder.h"
#include "util/UniqueFd.h"

using Tollomar::OpenedFile;
using Tollomar::OwnEntries;
using Tollomar::UniqueFd;

namespace {

// Dies where Remove would unlink its removal name: a kill between the two
// steps.
class DieAtUnlink : public Tollomar::FileSystem {
 public:
  int UnlinkAt(int, const Tollomar::EntryName&) override { _exit(9); }
};

class Folder {
 public:
  Folder() {
    mkdir(In("").c_str(), 0777);
    fd_.Reset(open(In("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  std::string In(const std::string& name) const { return dir_.path() + "/in/" + name; }
  // A home whose state folder is held, as a started core holds it.
  std::string Home(const std::string& which) const {
    const std::string home = dir_.path() + "/" + which;
    mkdir(home.c_str(), 0700);
    if (held_.empty())
      held_.push_back(std::make_unique<toltest::HeldLayout>(
          std::vector<std::string>{dir_.path(), std::filesystem::canonical(dir_.path()).string()}));
    return home;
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
  mutable std::vector<std::unique_ptr<toltest::HeldLayout>> held_;
};

// The removal names in the folder `path`.
std::vector<std::string> RemovalNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    if (OpenedFile::IsRemovalName(entry.path().filename().c_str())) names.push_back(entry.path().filename());
  return names;
}

// Removes `name` of the folder open as `folderFd` (at `path`) in a child
// that is killed between rename and unlink; the removal name it leaves.
std::string RemoveKilled(int folderFd, const std::string& path, const std::string& name) {
  const std::vector<std::string> before = RemovalNames(path);
  const pid_t child = fork();
  if (child == 0) {
    static DieAtUnlink dying;
    Tollomar::SetFileSystem(&dying);
    OpenedFile file;
    if (file.Open(folderFd, "", name, FileIdentity(), false, Tollomar::ServiceFiles()) ==
        OpenedFile::OpenResult::Opened)
      file.Remove();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
  for (const std::string& hidden : RemovalNames(path))
    if (std::find(before.begin(), before.end(), hidden) == before.end()) return hidden;
  return std::string();
}

std::string RemoveKilled(const Folder& folder, const std::string& name) {
  return RemoveKilled(folder.fd(), folder.In(""), name);
}

// A record with no name open.
const char kEmptyRecord[] = "tollomar-own-entries 2\n";

// `text`, a record of the current form, with the checksum of each line
// made right again (for a test that changed a line on purpose).
std::string Rechecked(const std::string& text) {
  const auto crc = [](const std::string& body) {
    uint32_t sum = 0xFFFFFFFFu;
    for (const unsigned char byte : body) {
      sum ^= byte;
      for (int k = 0; k < 8; ++k) sum = (sum & 1) != 0 ? 0xEDB88320u ^ (sum >> 1) : sum >> 1;
    }
    return sum ^ 0xFFFFFFFFu;
  };
  std::string out;
  size_t at = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; at = end + 1, end = text.find('\n', at)) {
    const std::string line = text.substr(at, end - at);
    if (at == 0 || line.size() < 10 || line[8] != ' ') {
      out += line + "\n";
      continue;
    }
    char sum[9];
    snprintf(sum, sizeof sum, "%08x", crc(line.substr(9)));
    out += std::string(sum) + line.substr(8) + "\n";
  }
  return out + text.substr(at);
}

// The words of the record's first line after its header (its checksum
// first).
std::vector<std::string> FirstLineWords(const std::string& text) {
  const size_t from = text.find('\n') + 1;
  return Tollomar::RecordField::Words(text.substr(from, text.find('\n', from) - from));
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
    record->Cover(folder.fd(), PathText(folder.In("")));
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
  record->Cover(folder.fd(), PathText(folder.In("")));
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
// the one form (and the current form of the record).
TEST(OwnEntries, LinesOfEitherFormAreKnownAndDamagedOnesNameNothing) {
  Folder folder;
  const std::string home = folder.Home("home");
  mkdir((home + "/state").c_str(), 0700);
  const FileIdentity in = FileIdentity::OfFd(folder.fd());
  const auto words = [](const FileIdentity& id) {
    return std::to_string(id.device) + " " + std::to_string(id.inode);
  };
  const std::string inWords = words(in);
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
    EXPECT_EQ(0u, written.find(kEmptyRecord)) << written;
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
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    if (atRename_ && OpenedFile::IsRemovalName(to.c_str())) Die();
    return PowerCut::RenameAt(fromFolder, from, toFolder, to, flags);
  }
  int UnlinkAt(int folder, const Tollomar::EntryName& name) override {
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
    EXPECT_EQ(kEmptyRecord, toltest::ReadFile(record));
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
    uint64_t told = 0;
    EXPECT_FALSE(opened->NewTrouble(&told));
    // Written anew in the current form: its one line.
    const std::string written = toltest::ReadFile(file);
    EXPECT_EQ(0u, written.find(kEmptyRecord)) << written;
    EXPECT_EQ(2, std::count(written.begin(), written.end(), '\n')) << written;
    EXPECT_NE(std::string::npos, written.find(" .tol-rm-0000abcd-a.txt ")) << written;
  }
}

// A line that a line that reads follows was synced, so the name it held may
// exist: zero-filled or cut short there it is damage (the record kept as
// it is, the trouble told, the hidden file where it is), never taken for a
// power cut's end. A torn last line, whose name was never made, is dropped
// and the record written anew.
TEST(OwnEntries, ADamagedLineBeforeLinesThatReadIsDamageNotATornEnd) {
  // The record's lines after its header: a's, b's.
  const auto zeroed = [](const std::string& line) { return std::string(line.size(), '\0'); };
  const auto cut = [](const std::string& line) {
    return line.substr(0, line.size() / 2) + std::string(line.size() - line.size() / 2, '\0');
  };
  const struct {
    const char* name;
    std::function<std::string(const std::string& head, const std::string& a, const std::string& b)> damage;
    bool damaged;
  } rows[] = {
      {"a's line zero-filled, b's after it",
       [&](auto& head, auto& a, auto& b) { return head + zeroed(a) + "\n" + b + "\n"; }, true},
      {"a's line cut short in zeros, b's after it",
       [&](auto& head, auto& a, auto& b) { return head + cut(a) + "\n" + b + "\n"; }, true},
      {"a torn last line", [&](auto& head, auto& a, auto& b) { return head + a + "\n" + b + "\n" + cut(b); },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    const std::string home = folder.Home("home");
    const std::string file = home + "/state/" + OwnEntries::kFileName;
    for (const char* name : {"a.txt", "b.txt"}) toltest::WriteFile(folder.In(name), name);
    std::string a, b;
    {
      const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
      ASSERT_TRUE(record);
      record->Cover(folder.fd(), PathText(folder.In("")));
      a = RemoveKilled(folder, "a.txt");
      b = RemoveKilled(folder, "b.txt");
    }
    ASSERT_FALSE(a.empty() || b.empty());
    const std::vector<std::string> lines = Tollomar::RecordField::Lines(toltest::ReadFile(file), nullptr);
    ASSERT_EQ(3u, lines.size());
    const std::string damaged = row.damage(lines[0] + "\n", lines[1], lines[2]);
    toltest::WriteFile(file, damaged);

    const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(record);
    record->Cover(folder.fd(), PathText(folder.In("")));
    uint64_t told = 0;
    std::string why;
    EXPECT_EQ(row.damaged, record->NewTrouble(&told, &why)) << why;
    EXPECT_TRUE(OwnEntries::Holding(folder.fd(), b));
    // Both hidden files stay: a's is told (the record kept for the
    // operator), or known.
    EXPECT_TRUE(toltest::PathExists(folder.In(a)));
    EXPECT_TRUE(toltest::PathExists(folder.In(b)));
    const std::string now = toltest::ReadFile(file);
    if (row.damaged) {
      EXPECT_NE(std::string::npos, why.find("damaged (line 2)")) << why;
      EXPECT_EQ(damaged, now);
      EXPECT_FALSE(record->Usable());
    } else {
      EXPECT_TRUE(OwnEntries::Holding(folder.fd(), a));
      EXPECT_EQ(std::string::npos, now.find('\0'));
      EXPECT_EQ(3, std::count(now.begin(), now.end(), '\n')) << now;
    }
  }
}

// A record that cannot be read whole is never taken for an empty one,
// wherever the damage is: it stays byte for byte as it is, the trouble is
// counted once, and no name is made (a removal keeps its source) until the
// record is taken away. The names its whole lines hold are still known.
TEST(OwnEntries, ADamagedRecordIsKeptAndNoNameIsMadeUntilItIsTakenAway) {
  const struct {
    const char* name;
    // The record `text` a killed run left, with its lines for the removal
    // names at the paths `a` and `b` (of a.txt and b.txt) in the folder of
    // identity `in`, as damaged.
    std::function<std::string(const std::string& text, const std::string& in, const std::string& a,
                              const std::string& b)>
        damage;
    bool aKnown;
  } rows[] = {
      {"its first 8 bytes overwritten",
       [](std::string text, auto&, auto&, auto&) { return text.replace(0, 8, "\x01\x02garble"); }, false},
      {"a byte in its last line",
       [](std::string text, auto&, auto&, auto&) {
         const size_t at = text.rfind(',');
         text[at - 1] = text[at - 1] == '1' ? '2' : '1';
         return text;
       },
       true},
      {"an older form's line cut short",
       [](auto&, const std::string& in, const std::string& a, const std::string& b) {
         const auto name = [](const std::string& path) {
           return Tollomar::RecordField::Encode(path.substr(path.rfind('/') + 1));
         };
         return "tollomar-own-entries 1\n+ " + in + " " + name(a) + " " + FileIdentity::Of(PathText(a)).ToRecord() +
                "\n+ " + in + " " + name(b) + " 0,0,1\n";
       },
       true},
      {"an older form's line of a word no line begins with",
       [](auto&, const std::string& in, const std::string& a, const std::string&) {
         return "tollomar-own-entries 1\n* " + in + " " + Tollomar::RecordField::Encode(a.substr(a.rfind('/') + 1)) +
                "\n";
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    const std::string home = folder.Home("home");
    const std::string file = home + "/state/" + OwnEntries::kFileName;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) toltest::WriteFile(folder.In(name), name);
    std::string a, b;
    {
      const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
      ASSERT_TRUE(record);
      record->Cover(folder.fd(), PathText(folder.In("")));
      a = RemoveKilled(folder, "a.txt");
      b = RemoveKilled(folder, "b.txt");
    }
    ASSERT_FALSE(a.empty() || b.empty());
    const std::string damaged =
        row.damage(toltest::ReadFile(file), FileIdentity::OfFd(folder.fd()).ToRecord(), folder.In(a), folder.In(b));
    toltest::WriteFile(file, damaged);

    std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(record);
    record->Cover(folder.fd(), PathText(folder.In("")));
    uint64_t told = 0;
    std::string why;
    EXPECT_TRUE(record->NewTrouble(&told, &why));
    EXPECT_NE(std::string::npos, why.find("damaged")) << why;
    EXPECT_EQ(row.aKnown, OwnEntries::Holding(folder.fd(), a) != nullptr);
    EXPECT_FALSE(OwnEntries::Holding(folder.fd(), b));
    OpenedFile c;
    ASSERT_EQ(OpenedFile::OpenResult::Opened,
              c.Open(folder.fd(), "", "c.txt", FileIdentity(), false, Tollomar::ServiceFiles()));
    EXPECT_EQ(OpenedFile::Outcome::Failed, c.Remove());
    EXPECT_FALSE(record->Usable());
    EXPECT_FALSE(record->NewTrouble(&told));
    EXPECT_EQ("c.txt", toltest::ReadFile(folder.In("c.txt")));
    EXPECT_EQ(damaged, toltest::ReadFile(file));
    EXPECT_EQ(2u, folder.Hidden().size());

    // Taken away by the operator: the next removal makes its own record.
    ASSERT_EQ(0, rename(file.c_str(), (file + ".damaged").c_str()));
    EXPECT_TRUE(record->Usable());
    EXPECT_EQ(OpenedFile::Outcome::Done, c.Remove());
    EXPECT_FALSE(toltest::PathExists(folder.In("c.txt")));
    EXPECT_EQ(kEmptyRecord, toltest::ReadFile(file));
    EXPECT_EQ(damaged, toltest::ReadFile(file + ".damaged"));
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
      const UniqueFd b(openat(folder.fd(), ".tol-rm-0000abce-b.txt", O_PATH | O_CLOEXEC));
      ASSERT_TRUE(opened->Note(folder.fd(), ".tol-rm-0000abce-b.txt", b.get()));
      ASSERT_TRUE(opened->Sync());
    }
    // The next start knows both.
    const std::shared_ptr<OwnEntries> next = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(next);
    EXPECT_TRUE(OwnEntries::Holding(folder.fd(), ".tol-rm-0000abcd-a.txt"));
    EXPECT_TRUE(OwnEntries::Holding(folder.fd(), ".tol-rm-0000abce-b.txt"));
  }
}

// A name that stays open through a long batch (a running marker) while
// thousands of removals come and go: the record is written whole as their
// lines pile up, so it never grows past what the next start reads, which
// knows the open name. A record too large to be read is never taken for
// an empty one: it stays as it is, and the record is unusable.
TEST(OwnEntries, ARecordStaysReadableThroughALongBatch) {
  Folder folder;
  const std::string home = folder.Home("home");
  const std::string file = home + "/state/" + OwnEntries::kFileName;
  toltest::WriteFile(folder.In(".running.in"), "");
  const UniqueFd marker(openat(folder.fd(), ".running.in", O_PATH | O_CLOEXEC));
  off_t largest = 0;
  {
    const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(record);
    record->Cover(folder.fd(), PathText(folder.In("")));
    ASSERT_TRUE(record->Note(folder.fd(), ".running.in", marker.get()));
    ASSERT_TRUE(record->Sync());
    // Lines of long names: unbounded, 40,000 removals would take the
    // record far past 16 MiB.
    const std::string longName = ".tol-rm-0000abcd-" + std::string(200, 'd');
    for (int i = 0; i < 40000; ++i) {
      const std::string name = longName + std::to_string(i % 10);
      ASSERT_TRUE(record->Note(folder.fd(), name, marker.get()));
      if (i % 64 == 63) {
        ASSERT_TRUE(record->Sync());
        struct stat st;
        ASSERT_EQ(0, stat(file.c_str(), &st));
        largest = std::max(largest, st.st_size);
      }
      record->Forget(folder.fd(), name);
    }
  }
  EXPECT_LT(largest, 4 * 1024 * 1024);
  {
    const std::shared_ptr<OwnEntries> next = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(next);
    EXPECT_TRUE(OwnEntries::Holding(folder.fd(), ".running.in"));
    uint64_t told = 0;
    EXPECT_FALSE(next->NewTrouble(&told));
  }
  // One that is too large to be read (written by no run of this version).
  std::string huge = toltest::ReadFile(file);
  while (huge.size() <= 16 * 1024 * 1024) huge += "# " + std::string(4000, 'x') + "\n";
  toltest::WriteFile(file, huge);
  const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
  ASSERT_TRUE(record);
  uint64_t told = 0;
  EXPECT_TRUE(record->NewTrouble(&told));
  EXPECT_FALSE(record->Note(folder.fd(), ".tol-rm-0000abce-b.txt", marker.get()));
  EXPECT_EQ(huge.size(), toltest::ReadFile(file).size());
}

namespace {

// The birth time of `name` in `folder`, in nanoseconds; 0 when not known.
int64_t BornAt(int folder, const std::string& name) {
  struct statx sx;
  if (statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 ||
      (sx.stx_mask & STATX_BTIME) == 0)
    return 0;
  return static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
}

}  // namespace

// A name the record holds whose file went while the service was down, and
// a new file of that name that took the old one's inode number (a file
// system soon gives a freed number to a new file): the new file is someone
// else's (another instance's running marker, a depositor's file) and is
// neither settled, put back nor taken for the service's.
TEST(OwnEntries, AFileThatTookANotedInodeNumberLaterIsNotTheServices) {
  for (const char* name : {".running.out", ".tol-rm-0000abcd-a.txt"}) {
    SCOPED_TRACE(name);
    Folder folder;
    const std::string home = folder.Home("home");
    toltest::WriteFile(folder.In(name), "made by the service");
    {
      const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
      ASSERT_TRUE(record);
      record->Cover(folder.fd(), PathText(folder.In("")));
      const UniqueFd made(openat(folder.fd(), name, O_PATH | O_CLOEXEC));
      ASSERT_TRUE(record->Note(folder.fd(), name, made.get()));
      ASSERT_TRUE(record->Sync());
    }
    const FileIdentity noted = FileIdentity::At(folder.fd(), name);
    const int64_t born = BornAt(folder.fd(), name);
    if (born == 0) GTEST_SKIP() << "the file system keeps no birth time";
    // Gone, and made anew until the new file has the old number and a
    // birth time of its own.
    const bool reused = toltest::WaitFor(
        [&] {
          unlink(folder.In(name).c_str());
          toltest::WriteFile(folder.In(name), "someone else's");
          return FileIdentity::At(folder.fd(), name).inode == noted.inode &&
                 BornAt(folder.fd(), name) != born;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(1));
    // Another process on the same file system may take the number first.
    if (!reused) TOL_SKIP_BY_DESIGN("no new file got the freed inode number within the deadline");

    const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(record);
    record->Cover(folder.fd(), PathText(folder.In("")));
    EXPECT_FALSE(OwnEntries::Holding(folder.fd(), name));
    EXPECT_EQ(OpenedFile::Restore::NotOurs, OpenedFile::RestoreRemoval(folder.fd(), name));
    std::vector<std::string> held;
    record->Settle(folder.fd(),
                   [&](int, const std::string&, const std::string& settled) { held.push_back(settled); });
    EXPECT_EQ(std::vector<std::string>{}, held);
    EXPECT_EQ("someone else's", toltest::ReadFile(folder.In(name)));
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
  record->Cover(folder.fd(), PathText(folder.In("")));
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

namespace {

// A record whose first data sync waits until the test lets it go.
class HeldSync : public toltest::PowerCut {
 public:
  using PowerCut::PowerCut;
  int DataSync(int fd) override {
    if (!held_.exchange(true)) {
      entered = true;
      toltest::WaitFor([this] { return released.load(); }, std::chrono::seconds(60),
                       std::chrono::milliseconds(1));
    }
    return PowerCut::DataSync(fd);
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};

 private:
  std::atomic<bool> held_{false};
};

// Removes `name` of the folder inside a pass (the caller's
// DeferredRemovals active on this thread).
OpenedFile::Outcome RemoveInPass(int folder, const std::string& name) {
  OpenedFile file;
  if (file.Open(folder, "", name, FileIdentity(), false, Tollomar::ServiceFiles()) !=
      OpenedFile::OpenResult::Opened)
    return OpenedFile::Outcome::Failed;
  return file.Remove([] {});
}

}  // namespace

// Inside a pass a removal is noted and its signing thread goes on: the
// removals made while one sync of the record runs share the next one, and
// no file leaves its name before a sync covers its note.
TEST(OwnEntries, RemovalsOfAPassShareSyncsAndNeverRunAheadOfThem) {
  Folder folder;
  const std::string home = std::filesystem::canonical(folder.Home("home")).string();
  const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
  ASSERT_TRUE(record);
  record->Cover(folder.fd(), PathText(folder.In("")));
  const int kThreads = 4, kEach = 5;
  toltest::WriteFile(folder.In("first.txt"), "first");
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      toltest::WriteFile(folder.In(std::to_string(t) + "-" + std::to_string(i) + ".txt"), "document");
  HeldSync fs(home + "/state/" + OwnEntries::kFileName);
  {
    const toltest::FileSystemScope scope(&fs);
    Tollomar::DeferredRemovals removals;
    // The removals' end waits for the held sync.
    const toltest::OnExit release([&fs] { fs.released = true; });
    {
      const Tollomar::DeferredRemovals::Active later(&removals);
      EXPECT_EQ(OpenedFile::Outcome::Done, RemoveInPass(folder.fd(), "first.txt"));
    }
    ASSERT_TRUE(toltest::WaitFor([&] { return fs.entered.load(); }, std::chrono::seconds(30)));
    // While that sync is held, every other removal is taken and returns.
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        const Tollomar::DeferredRemovals::Active later(&removals);
        for (int i = 0; i < kEach; ++i)
          if (RemoveInPass(folder.fd(), std::to_string(t) + "-" + std::to_string(i) + ".txt") ==
              OpenedFile::Outcome::Done)
            ++done;
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(kThreads * kEach, done.load());
    // Nothing has left its name: the sync that covers them has not begun.
    EXPECT_TRUE(toltest::PathExists(folder.In("first.txt")));
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(toltest::PathExists(folder.In(std::to_string(t) + "-" + std::to_string(i) + ".txt")));
    fs.released = true;
    removals.Flush();
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.In("")))
    left.push_back(entry.path().filename());
  EXPECT_EQ(std::vector<std::string>{}, left);
  EXPECT_EQ(0, fs.unrecorded);
  // The held one, and one for all the others.
  EXPECT_EQ(2, fs.dataSyncs);
  EXPECT_EQ(kEmptyRecord, toltest::ReadFile(home + "/state/" + OwnEntries::kFileName));
}

namespace {

// Renames to removal names fail, as in a folder the service may not write.
class RemovalRenamesFail : public Tollomar::FileSystem {
 public:
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    if (!OpenedFile::IsRemovalName(to.c_str())) return FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    entered = true;
    return errno = EACCES, -1;
  }
  std::atomic<bool> entered{false};
};

}  // namespace

// A removal of a pass that cannot be made is told (its report runs) before
// the pass's end returns, whichever thread took it up: no pass ends with a
// source it counted removed still untold, to be taken again by the next.
TEST(OwnEntries, APassEndsOnlyOnceItsKeptSourcesAreTold) {
  Folder folder;
  const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(folder.Home("home")));
  ASSERT_TRUE(record);
  record->Cover(folder.fd(), PathText(folder.In("")));
  toltest::WriteFile(folder.In("a.txt"), "document");
  RemovalRenamesFail fs;
  std::atomic<bool> told{false};
  {
    const toltest::FileSystemScope scope(&fs);
    Tollomar::DeferredRemovals removals;
    {
      const Tollomar::DeferredRemovals::Active later(&removals);
      OpenedFile file;
      ASSERT_EQ(OpenedFile::OpenResult::Opened,
                file.Open(folder.fd(), "", "a.txt", FileIdentity(), false, Tollomar::ServiceFiles()));
      EXPECT_EQ(OpenedFile::Outcome::Done, file.Remove([&told] {
        // A report that takes its time (events, locks of its own).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        told = true;
      }));
    }
    ASSERT_TRUE(toltest::WaitFor([&] { return fs.entered.load(); }, std::chrono::seconds(30)));
    removals.Flush();
    EXPECT_TRUE(told.load());
  }
  EXPECT_EQ("document", toltest::ReadFile(folder.In("a.txt")));
  EXPECT_TRUE(folder.Hidden().empty());
}

namespace {

// A power cut at the `step`th write, sync, rename or unlink a pass makes.
class CutAtStep : public toltest::PowerCut {
 public:
  CutAtStep(std::string record, int step) : PowerCut(std::move(record)), step_(step) {}
  ssize_t Write(int fd, const void* data, size_t count) override {
    Step();
    return PowerCut::Write(fd, data, count);
  }
  int DataSync(int fd) override {
    Step();
    return PowerCut::DataSync(fd);
  }
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    Step();
    return PowerCut::RenameAt(fromFolder, from, toFolder, to, flags);
  }
  int UnlinkAt(int folder, const Tollomar::EntryName& name) override {
    Step();
    return PowerCut::UnlinkAt(folder, name);
  }

 private:
  void Step() {
    if (++steps_ != step_) return;
    Cut();
    std::lock_guard<std::mutex> lock(mutex_);
    _exit(unrecorded == 0 ? 9 : 10);
  }
  std::atomic<int> steps_{0};
  int step_;
};

}  // namespace

// A power cut at any step of a pass whose removals two threads make: the
// next start of the home settles every name the record holds. Each
// document is back at its name or gone, none is left hidden, and the
// record holds nothing open.
TEST(OwnEntries, APowerCutAtAnyStepOfAPassLeavesNothingHidden) {
  const std::vector<std::string> names = {"a0", "a1", "a2", "b0", "b1", "b2"};
  bool finished = false;
  int step = 1;
  for (; step < 200 && !finished; ++step) {
    SCOPED_TRACE("cut at step " + std::to_string(step));
    Folder tree;
    const std::string home = std::filesystem::canonical(tree.Home("home")).string();
    const std::string record = home + "/state/" + OwnEntries::kFileName;
    for (const std::string& name : names) toltest::WriteFile(tree.In(name), "document " + name);
    const pid_t child = fork();
    if (child == 0) {
      const std::shared_ptr<OwnEntries> opened = OwnEntries::ForHome(PathText(home));
      if (!opened) _exit(2);
      opened->Cover(tree.fd(), PathText(tree.In("")));
      static std::unique_ptr<CutAtStep> cut;
      cut.reset(new CutAtStep(record, step));
      Tollomar::SetFileSystem(cut.get());
      {
        Tollomar::DeferredRemovals removals;
        std::vector<std::thread> threads;
        for (const char* group : {"a", "b"})
          threads.emplace_back([&, group] {
            const Tollomar::DeferredRemovals::Active later(&removals);
            for (int i = 0; i < 3; ++i) RemoveInPass(tree.fd(), group + std::to_string(i));
          });
        for (std::thread& thread : threads) thread.join();
        removals.Flush();
      }
      _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // 10: a removal name was made before the record held it on disk.
    ASSERT_NE(10, WEXITSTATUS(status));
    ASSERT_TRUE(WEXITSTATUS(status) == 9 || WEXITSTATUS(status) == 4) << WEXITSTATUS(status);
    finished = WEXITSTATUS(status) == 4;

    const std::shared_ptr<OwnEntries> opened = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(opened);
    opened->Settle(tree.fd(), [&](int folderFd, const std::string&, const std::string& name) {
      EXPECT_EQ(OpenedFile::Restore::Restored, OpenedFile::RestoreRemoval(folderFd, name.c_str()));
    });
    for (const auto& entry : std::filesystem::directory_iterator(tree.In(""))) {
      const std::string name = entry.path().filename();
      ASSERT_NE(names.end(), std::find(names.begin(), names.end(), name)) << name;
      EXPECT_EQ("document " + name, toltest::ReadFile(entry.path()));
    }
    EXPECT_EQ(kEmptyRecord, toltest::ReadFile(record));
  }
  EXPECT_TRUE(finished);
  // Six notes, their syncs, renames, unlinks and lines gone at the least.
  EXPECT_GT(step, 24);
}

namespace {

// `text` with every identity's device number `from` written as `to`.
std::string Renumbered(std::string text, dev_t from, dev_t to) {
  const std::string was = "," + std::to_string(from) + ",", now = "," + std::to_string(to) + ",";
  for (size_t at = text.find(was); at != std::string::npos; at = text.find(was, at + now.size()))
    text.replace(at, was.size(), now);
  return text;
}

}  // namespace

// A record read where its file system has another device number (after a
// reboot, or from a copy of its image): a line tied to the file system's
// anchor is known whatever number it holds; one of an earlier version,
// which names the device, counts on that device only. A line whose anchor
// is not found is kept for a start that finds it.
TEST(OwnEntries, LinesAreKnownWhateverDeviceTheirFileSystemHasNow) {
  const struct {
    const char* name;
    // The record as the killed run left it (its one line names `removal`),
    // as it is read.
    std::function<std::string(const std::string& text, const std::string& in, dev_t device)> read;
    bool known;
  } rows[] = {
      {"as written", [](const std::string& text, const std::string&, dev_t) { return text; }, true},
      {"another device number",
       [](const std::string& text, const std::string&, dev_t device) {
         return Rechecked(Renumbered(text, device, device + 4099));
       },
       true},
      {"an earlier version's line, the same device",
       [](const std::string& text, const std::string&, dev_t) {
         std::vector<std::string> words = FirstLineWords(text);
         return "tollomar-own-entries 1\n+ " + words[6] + " " + words[7] + " " + words[8];
       },
       true},
      // Taken over where the file system has that device number no more
      // (TakeOverRenumbered); here a number no file system has.
      {"an earlier version's line, another device number",
       [](const std::string& text, const std::string&, dev_t device) {
         std::vector<std::string> words = FirstLineWords(text);
         return Renumbered("tollomar-own-entries 1\n+ " + words[6] + " " + words[7] + " " + words[8], device,
                           makedev(4000, 4099));
       },
       true},
      {"an anchor that names another folder now",
       [](const std::string& text, const std::string& in, dev_t) {
         std::vector<std::string> words = FirstLineWords(text);
         words[3] = std::to_string(std::stoull(words[3]) + 1);
         std::string line = "tollomar-own-entries 2\n";
         for (size_t i = 0; i < words.size(); ++i) line += words[i] + (i + 1 == words.size() ? "" : " ");
         return Rechecked(line + "\n");
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    const std::string home = folder.Home("home");
    const std::string file = home + "/state/" + OwnEntries::kFileName;
    toltest::WriteFile(folder.In("a.txt"), "document");
    std::string removal;
    {
      const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
      ASSERT_TRUE(record);
      record->Cover(folder.fd(), PathText(folder.In("")));
      removal = RemoveKilled(folder, "a.txt");
    }
    ASSERT_TRUE(OpenedFile::IsRemovalName(removal.c_str())) << removal;
    const std::string written = toltest::ReadFile(file);
    // One line, tied to an anchor of the file system (the home's folder,
    // on the same one).
    ASSERT_EQ(0u, written.find(kEmptyRecord)) << written;
    ASSERT_EQ("+@", FirstLineWords(written).at(1)) << written;
    ASSERT_EQ('/', FirstLineWords(written).at(2)[0]) << written;
    const dev_t device = FileIdentity::OfFd(folder.fd()).device;
    const std::string read = row.read(written, folder.In(""), device);
    toltest::WriteFile(file, read.back() == '\n' ? read : read + "\n");
    {
      const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
      ASSERT_TRUE(record);
      record->Cover(folder.fd(), PathText(folder.In("")));
      EXPECT_EQ(row.known ? OpenedFile::Restore::Restored : OpenedFile::Restore::NotOurs,
                OpenedFile::RestoreRemoval(folder.fd(), removal.c_str()));
      EXPECT_EQ("document", toltest::ReadFile(folder.In(row.known ? "a.txt" : removal)));
    }
    // Known: gone from the record once put back. Not found: kept as it was.
    if (row.known) {
      EXPECT_EQ(kEmptyRecord, toltest::ReadFile(file));
    } else if (std::string(row.name).find("anchor") != std::string::npos) {
      EXPECT_NE(std::string::npos, toltest::ReadFile(file).find(Tollomar::RecordField::Encode(removal)));
    }
  }
}

// A record an earlier version wrote (its lines name the device) gains the
// anchor of its file system once its tree is covered: after a reboot that
// renumbers the device its name is still known, and nothing of the earlier
// line is left once the name is put back.
TEST(OwnEntries, AnEarlierVersionsLinesHoldAcrossARenumberingOnceCovered) {
  Folder folder;
  const std::string home = folder.Home("home");
  mkdir((home + "/state").c_str(), 0700);
  const std::string file = home + "/state/" + OwnEntries::kFileName;
  const std::string hidden = ".tol-rm-0000abcd-a.txt";
  toltest::WriteFile(folder.In(hidden), "document");
  toltest::WriteFile(file, "tollomar-own-entries 1\n+ " + FileIdentity::OfFd(folder.fd()).ToRecord() + " " +
                               hidden + " " + FileIdentity::At(folder.fd(), hidden.c_str()).ToRecord() +
                               "\n");
  {
    const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(record);
    record->Cover(folder.fd(), PathText(folder.In("")));
  }
  const dev_t device = FileIdentity::OfFd(folder.fd()).device;
  toltest::WriteFile(file, Rechecked(Renumbered(toltest::ReadFile(file), device, device + 4099)));
  const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
  ASSERT_TRUE(record);
  record->Cover(folder.fd(), PathText(folder.In("")));
  EXPECT_EQ(OpenedFile::Restore::Restored, OpenedFile::RestoreRemoval(folder.fd(), hidden.c_str()));
  EXPECT_EQ("document", toltest::ReadFile(folder.In("a.txt")));
  EXPECT_EQ(kEmptyRecord, toltest::ReadFile(file));
}

// The same on a file system image mounted again from a copy on another
// loop device: the next start knows the name the killed run left.
TEST(OwnEntries, ACopyOfTheImageOnAnotherLoopDeviceKeepsItsNamesKnown) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
  toltest::TempDir dir("tol-own-image");
  const std::string image = dir.file("first.img"), copy = dir.file("copy.img"), mount = dir.file("tree");
  const std::string home = dir.file("home");
  mkdir(mount.c_str(), 0755);
  mkdir(home.c_str(), 0700);
  const toltest::HeldLayout held({dir.path()});
  // The first image on a loop device of its own, kept attached to the end,
  // so that the copy cannot come back on its number (other runs may take
  // and free loop devices meanwhile).
  std::string device;
  if (toltest::RunCommand("truncate -s 8M '" + image + "' && mkfs.ext4 -q -F '" + image + "' 2>&1") != 0 ||
      toltest::RunCommand("losetup --find --show '" + image + "'", &device) != 0)
    GTEST_SKIP() << "no ext4 image can be attached here";
  while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
  struct Detach {
    std::string device;
    ~Detach() { toltest::RunCommand("losetup -d '" + device + "' 2>&1"); }
  } attached{device};
  if (toltest::RunCommand("mount '" + device + "' '" + mount + "' 2>&1") != 0)
    GTEST_SKIP() << "no ext4 image can be mounted here";
  struct Unmount {
    std::string at;
    ~Unmount() { toltest::RunCommand("umount '" + at + "' 2>&1"); }
  };
  std::string removal;
  dev_t first = 0;
  {
    Unmount mounted{mount};
    toltest::WriteFile(mount + "/a.txt", "document");
    const UniqueFd root(open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    first = FileIdentity::OfFd(root.get()).device;
    const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(record);
    record->Cover(root.get(), PathText(mount));
    const pid_t child = fork();
    if (child == 0) {
      static DieAtUnlink dying;
      Tollomar::SetFileSystem(&dying);
      OpenedFile file;
      if (file.Open(root.get(), "", "a.txt", FileIdentity(), false, Tollomar::ServiceFiles()) ==
          OpenedFile::OpenResult::Opened)
        file.Remove();
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    for (const auto& entry : std::filesystem::directory_iterator(mount))
      if (OpenedFile::IsRemovalName(entry.path().filename().c_str())) removal = entry.path().filename();
  }
  ASSERT_FALSE(removal.empty());
  // The copy comes back on another loop device, while the first still
  // holds its number.
  ASSERT_EQ(0, toltest::RunCommand("cp '" + image + "' '" + copy + "'"));
  ASSERT_EQ(0, toltest::RunCommand("mount -o loop '" + copy + "' '" + mount + "' 2>&1"));
  Unmount mounted{mount};
  const UniqueFd root(open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_NE(first, FileIdentity::OfFd(root.get()).device);
  const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
  ASSERT_TRUE(record);
  record->Cover(root.get(), PathText(mount));
  EXPECT_EQ(OpenedFile::Restore::Restored, OpenedFile::RestoreRemoval(root.get(), removal.c_str()));
  EXPECT_EQ("document", toltest::ReadFile(mount + "/a.txt"));
}

// A tree or a home moved between runs (renamed, or its file system mounted
// elsewhere): the anchor's path names it no more, but the folder of that
// inode and birth time (or, on a file system that keeps no birth times,
// file handle) is one this run anchors, so the names a killed run left
// there are known, put back, and gone from the record. An earlier
// version's line, whose anchor has neither, is found in the tree by its
// folder's inode and its file.
TEST(OwnEntries, NamesAreKnownAfterTheirTreeOrHomeMoved) {
  const struct {
    const char* name;
    bool image;  // the tree on a file system image of its own
    bool noBirthTimes;  // an image whose inodes keep no birth time
    bool earlierForm;  // the line as an earlier version wrote it
  } rows[] = {
      {"the home renamed", false, false, false},
      {"the tree renamed", true, false, false},
      {"the tree's file system mounted elsewhere", true, false, false},
      {"the tree's file system without birth times mounted elsewhere", true, true, false},
      {"the tree renamed on a file system without birth times", true, true, false},
      {"an earlier version's line, the tree's file system without birth times mounted elsewhere", true, true,
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    toltest::TempDir dir("tol-own-moved");
    std::string home = dir.file("home");
    mkdir(home.c_str(), 0700);
    const toltest::HeldLayout held({dir.path()});
    std::string tree = dir.file("in");
    std::string mount;
    struct Unmount {
      std::string at;
      ~Unmount() {
        if (!at.empty()) toltest::RunCommand("umount '" + at + "' 2>&1");
      }
    } mounted;
    if (row.image) {
      if (geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
      if (toltest::RunCommand("command -v mkfs.ext4 >/dev/null 2>&1") != 0)
        TOL_SKIP_MISSING_SOFTWARE("mkfs.ext4 (e2fsprogs) is not installed");
      const std::string image = dir.file("fs.img");
      mount = dir.file("m1");
      mkdir(mount.c_str(), 0755);
      // 128-byte inodes have no room for a birth time.
      const std::string inodes = row.noBirthTimes ? " -I 128" : "";
      ASSERT_EQ(0, toltest::RunCommand("truncate -s 8M '" + image + "' && mkfs.ext4 -q -F" + inodes + " '" +
                                       image + "' 2>&1"));
      if (toltest::RunCommand("mount -o loop '" + image + "' '" + mount + "' 2>&1") != 0)
        GTEST_SKIP() << "no ext4 image can be mounted here";
      mounted.at = mount;
      tree = mount + "/in";
    }
    mkdir(tree.c_str(), 0777);
    toltest::WriteFile(tree + "/a.txt", "document");
    if (row.noBirthTimes) {
      struct statx sx;
      ASSERT_EQ(0, statx(AT_FDCWD, tree.c_str(), 0, STATX_BTIME, &sx));
      ASSERT_EQ(0u, sx.stx_mask & STATX_BTIME) << "the image keeps birth times";
    }
    std::string removal;
    {
      const UniqueFd root(open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
      ASSERT_TRUE(record);
      record->Cover(root.get(), PathText(tree));
      removal = RemoveKilled(root.get(), tree, "a.txt");
    }
    ASSERT_TRUE(OpenedFile::IsRemovalName(removal.c_str())) << removal;
    if (row.earlierForm) {
      // "+@ <path> <inode> <born> <folder> <name> <file>", no checksum.
      const std::string file = home + "/state/" + OwnEntries::kFileName;
      const std::vector<std::string> words = FirstLineWords(toltest::ReadFile(file));
      ASSERT_EQ(11u, words.size());
      toltest::WriteFile(file, "tollomar-own-entries 1\n+@ " + words[2] + " " + words[3] + " " + words[4] + " " +
                                   words[6] + " " + words[7] + " " + words[8] + "\n");
    }
    if (!row.image) {
      ASSERT_EQ(0, rename(home.c_str(), dir.file("home-moved").c_str()));
      home = dir.file("home-moved");
    } else if (std::string(row.name).find("tree renamed") != std::string::npos) {
      ASSERT_EQ(0, rename(tree.c_str(), (mount + "/in-moved").c_str()));
      tree = mount + "/in-moved";
    } else {
      ASSERT_EQ(0, toltest::RunCommand("umount '" + mount + "' 2>&1"));
      mounted.at.clear();
      const std::string elsewhere = dir.file("m2");
      mkdir(elsewhere.c_str(), 0755);
      ASSERT_EQ(0,
                toltest::RunCommand("mount -o loop '" + dir.file("fs.img") + "' '" + elsewhere + "' 2>&1"));
      mounted.at = elsewhere;
      tree = elsewhere + "/in";
    }
    const UniqueFd root(open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(record);
    record->Cover(root.get(), PathText(tree));
    EXPECT_EQ(OpenedFile::Restore::Restored, OpenedFile::RestoreRemoval(root.get(), removal.c_str()));
    EXPECT_EQ("document", toltest::ReadFile(tree + "/a.txt"));
    EXPECT_EQ(kEmptyRecord, toltest::ReadFile(home + "/state/" + OwnEntries::kFileName));
  }
}

namespace {

// The record's troubles: a state folder that cannot be made (a full disk
// at a new home), writes that fail or stop halfway, syncs that fail; each
// while `broken`.
class Broken : public toltest::PowerCut {
 public:
  enum class Way { None, Mkdir, Write, CutShort, Sync };
  Broken(std::string record, Way way) : PowerCut(std::move(record)), way_(way) {}
  int MkdirAt(int folder, const Tollomar::EntryName& name, mode_t mode) override {
    if (broken && way_ == Way::Mkdir && name.str() == "state") return errno = ENOSPC, -1;
    return PowerCut::MkdirAt(folder, name, mode);
  }
  ssize_t Write(int fd, const void* data, size_t count) override {
    if (broken && way_ == Way::Write) return errno = ENOSPC, -1;
    if (broken && way_ == Way::CutShort) {
      if (halfWritten_) return errno = ENOSPC, -1;
      halfWritten_ = true;
      return PowerCut::Write(fd, data, count / 2);
    }
    return PowerCut::Write(fd, data, count);
  }
  int DataSync(int fd) override {
    if (broken && way_ == Way::Sync) return errno = EIO, -1;
    return PowerCut::DataSync(fd);
  }
  bool broken = true;

 private:
  Way way_;
  bool halfWritten_ = false;
};

}  // namespace

// A record that cannot be used refuses every note: no removal name is made
// (the removal fails and its file stays), and the trouble is counted once
// for the engines to tell. Once the cause is gone the next note reads or
// writes the record whole, removals go through, and what is noted from
// then on is known at the next start.
TEST(OwnEntries, AnUnusableRecordStopsRemovalsUntilItIsWrittenWhole) {
  using Way = Broken::Way;
  const struct {
    const char* name;
    Way way;
    bool atStart;  // broken before the record is first read
    bool noFile;   // the record's name holds a folder until the cause is gone
  } rows[] = {
      {"a new home on a full disk", Way::Mkdir, true, false},
      {"a record that is no file", Way::None, true, true},
      {"a full disk mid-run", Way::Write, false, false},
      {"a write cut short mid-run", Way::CutShort, false, false},
      {"a sync that fails", Way::Sync, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    const std::string home = std::filesystem::canonical(folder.Home("home")).string();
    const std::string file = home + "/state/" + OwnEntries::kFileName;
    if (row.noFile) {
      ASSERT_EQ(0, system(("mkdir -p '" + file + "'").c_str()));
    }
    toltest::WriteFile(folder.In("a.txt"), "document a");
    toltest::WriteFile(folder.In("b.txt"), "document b");
    Broken fs(file, row.way);
    std::shared_ptr<OwnEntries> record;
    uint64_t told = 0;
    {
      const toltest::FileSystemScope scope(row.atStart ? &fs : nullptr);
      record = OwnEntries::ForHome(PathText(home));
      ASSERT_TRUE(record);
      record->Cover(folder.fd(), PathText(folder.In("")));
      Tollomar::SetFileSystem(&fs);
      OpenedFile a;
      ASSERT_EQ(OpenedFile::OpenResult::Opened,
                a.Open(folder.fd(), "", "a.txt", FileIdentity(), false, Tollomar::ServiceFiles()));
      EXPECT_EQ(OpenedFile::Outcome::Failed, a.Remove());
      EXPECT_EQ(OpenedFile::Outcome::Failed, a.Remove());
      EXPECT_EQ("document a", toltest::ReadFile(folder.In("a.txt")));
      EXPECT_TRUE(folder.Hidden().empty());
      EXPECT_EQ(0, fs.unrecorded);
      EXPECT_TRUE(record->NewTrouble(&told));
      EXPECT_FALSE(record->NewTrouble(&told));

      fs.broken = false;
      if (row.noFile) {
        ASSERT_EQ(0, rmdir(file.c_str()));
      }
      EXPECT_EQ(OpenedFile::Outcome::Done, a.Remove());
      EXPECT_FALSE(toltest::PathExists(folder.In("a.txt")));
    }
    EXPECT_FALSE(record->NewTrouble(&told));
    const std::string removal = RemoveKilled(folder, "b.txt");
    ASSERT_TRUE(OpenedFile::IsRemovalName(removal.c_str())) << removal;
    record.reset();
    record = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(record);
    EXPECT_EQ(OpenedFile::Restore::Restored, OpenedFile::RestoreRemoval(folder.fd(), removal.c_str()));
    EXPECT_EQ("document b", toltest::ReadFile(folder.In("b.txt")));
  }
}

namespace {

// Just before the move of "a.txt" to the folder `out`, someone renames
// another file over it; right after, a newer "a.txt" takes its name. The
// record cannot be synced unless `syncs`.
class RacedMove : public toltest::PowerCut {
 public:
  RacedMove(std::string record, const Folder& folder, int out, bool syncs)
      : PowerCut(std::move(record)), folder_(folder), out_(out), syncs_(syncs) {}
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    const bool move = toFolder == out_ && to.str() == "a.txt";
    if (move) {
      toltest::WriteFile(folder_.In("intruder"), "someone else's");
      ::rename(folder_.In("intruder").c_str(), folder_.In("a.txt").c_str());
    }
    const int result = PowerCut::RenameAt(fromFolder, from, toFolder, to, flags);
    if (move) toltest::WriteFile(folder_.In("a.txt"), "newer");
    return result;
  }
  int DataSync(int fd) override {
    if (!syncs_) return errno = EIO, -1;
    return PowerCut::DataSync(fd);
  }

 private:
  const Folder& folder_;
  int out_;
  bool syncs_;
};

}  // namespace

// A file renamed over a document just before the document's move, which
// cannot go back to the name a newer file took meanwhile, waits under a
// removal name only once the record holds that name on disk; a record that
// cannot sync leaves it where the move put it.
TEST(OwnEntries, APutBackHidesAFileOnlyOnceItsNameIsOnDisk) {
  for (const bool syncs : {true, false}) {
    SCOPED_TRACE(syncs ? "the record syncs" : "the record cannot sync");
    Folder folder;
    const std::string home = std::filesystem::canonical(folder.Home("home")).string();
    const std::string out = folder.Home("out");
    const std::shared_ptr<OwnEntries> record = OwnEntries::ForHome(PathText(home));
    ASSERT_TRUE(record);
    record->Cover(folder.fd(), PathText(folder.In("")));
    toltest::WriteFile(folder.In("a.txt"), "document");
    OpenedFile file;
    ASSERT_EQ(OpenedFile::OpenResult::Opened,
              file.Open(folder.fd(), "", "a.txt", FileIdentity(), false, Tollomar::ServiceFiles()));
    Tollomar::PlacementTrees trees;
    trees.Add(PathText(out));
    Tollomar::TreeFolder to;
    ASSERT_EQ(Tollomar::TreeFolder::Status::Opened, trees.OpenFolder(PathText(out), &to));
    RacedMove fs(home + "/state/" + OwnEntries::kFileName, folder, to.fd(), syncs);
    Tollomar::FileSystem* before = Tollomar::SetFileSystem(&fs);
    FileIdentity placed;
    bool kept = false;
    const OpenedFile::Outcome outcome =
        file.MoveTo(to, "a.txt", false, Tollomar::StopToken::Never(), &placed, &kept);
    Tollomar::SetFileSystem(before);
    EXPECT_EQ(OpenedFile::Outcome::Changed, outcome);
    EXPECT_EQ(0, fs.unrecorded);
    EXPECT_EQ("newer", toltest::ReadFile(folder.In("a.txt")));
    const std::vector<std::string> hidden = folder.Hidden();
    if (syncs) {
      ASSERT_EQ(1u, hidden.size());
      EXPECT_EQ("someone else's", toltest::ReadFile(folder.In(hidden[0])));
      EXPECT_TRUE(OwnEntries::Holding(folder.fd(), hidden[0]));
      EXPECT_FALSE(toltest::PathExists(out + "/a.txt"));
    } else {
      EXPECT_EQ(std::vector<std::string>{}, hidden);
      EXPECT_EQ("someone else's", toltest::ReadFile(out + "/a.txt"));
    }
  }
}
