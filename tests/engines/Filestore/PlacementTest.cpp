// Where the hot folder places: only into folders of its trees reached from
// their roots without a link, a document pair all or nothing (the earlier
// pair set aside first, put back whole when the new placement fails or a
// kill interrupts it), and a document of another user from the service's
// own copy of its bytes.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <utility>

#include "HotFolderTestSupport.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "util/OpenedFile.h"
#include "util/RecordField.h"

using namespace hotfolder;
using Tollomar::OpenedFile;
using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

class Placement : public HotFolderTest {
 public:
  // The real road: PDFs signed into the document, everything else
  // detached; `api` answers the signing calls.
  bool StartRoad(bool backups) {
    api = new enginetest::ScriptedApi();
    return Start(
        [backups](CConfiguration& c, CFilestoreProperties& p) {
          c.GetSignatureMode()->SetPDFMode(20);
          c.GetSignatureMode()->SetBinaryMode(10);
          p.SetBackupDocuments(backups);
        },
        [this](ScriptedFilestore& e) { e.SetDocumentApi(api); });
  }
  // Stops the instance and starts a new one on the same home, as after a
  // kill.
  bool Restart(bool backups) {
    core->Stop();
    core.reset();
    engine = nullptr;
    return StartRoad(backups);
  }
  // Empties the trees (the input root itself stays: the claim holds it).
  void Clear() {
    for (const char* tree : {"/in", "/out", "/err", "/bak"})
      for (const auto& entry : std::filesystem::directory_iterator(home.path() + tree))
        std::filesystem::remove_all(entry.path());
    events.Clear();
  }
  // The records of earlier files set aside that are still open.
  List Records() const { return Files("state/hotfolder"); }
  bool PairValid(const std::string& document, const std::string& content) {
    std::string output;
    return toltest::ReadFile(Out(document)) == content &&
           CmsValid(Out(document + ".p7s"), Out(document), &output);
  }

  enginetest::ScriptedApi* api = nullptr;
  toltest::TempDir outside{"tol-outside"};
};

ino_t Inode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A record of earlier files as earlier versions wrote it: each file as its
// device and inode.
std::string InEarlierForm(const std::string& record) {
  std::string out;
  const List lines = Tollomar::RecordField::Fields(record, '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (line.compare(0, 7, "source ") == 0 || line.compare(0, 6, "entry ") == 0) {
      const size_t last = line.rfind(' ');
      const List id = Tollomar::RecordField::Fields(line.substr(last + 1), ',');
      line = line.substr(0, last) + " " + id.at(2) + " " + id.at(3);
    }
    out += (i == 0 ? "" : "\n") + line;
  }
  return out;
}

size_t Dated(const List& files) {
  static const std::regex dated(R"(.*\.\d{8}-\d{6}(-\d+)?(\.[^.]*)?)");
  return static_cast<size_t>(
      std::count_if(files.begin(), files.end(), [](const std::string& f) { return std::regex_match(f, dated); }));
}

// Runs `then` once, right after the first rename to the entry `name`.
class AfterRename : public DenyingFileSystem {
 public:
  std::string name;
  std::function<void()> then;
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    const int result = DenyingFileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    if (result == 0 && then && name == to.str()) {
      const std::function<void()> run = then;
      then = nullptr;
      run();
    }
    return result;
  }
};

// Runs `then` once, right before the first rename to the full path `at`.
class BeforeRename : public DenyingFileSystem {
 public:
  std::string at;
  std::function<void()> then;
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    if (then && PathAt(toFolder, to.c_str()) == at) {
      const std::function<void()> run = then;
      then = nullptr;
      run();
    }
    return DenyingFileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }
};

// Runs `then` once, at the first sync of a folder after a rename to the
// full path `at`: the placement there is done and checked.
class AfterPlacing : public DenyingFileSystem {
 public:
  std::string at;
  std::function<void()> then;
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    const bool there = PathAt(toFolder, to.c_str()) == at;
    const int result = DenyingFileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    if (result == 0 && there) armed_ = true;
    return result;
  }
  int Fsync(int fd) override {
    const int result = DenyingFileSystem::Fsync(fd);
    struct stat st;
    if (armed_ && then && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      const std::function<void()> run = then;
      then = nullptr;
      run();
    }
    return result;
  }

 private:
  bool armed_ = false;
};

// Runs `before` once, right before the first rename to the full path
// `at`, and `after` once, right after the first rename away from the full
// path `from`.
class AroundRename : public DenyingFileSystem {
 public:
  std::string at, from;
  std::function<void()> before, after;
  int RenameAt(int fromFolder, const Tollomar::EntryName& name, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    if (before && PathAt(toFolder, to.c_str()) == at) std::exchange(before, nullptr)();
    const std::string source = PathAt(fromFolder, name.c_str());
    const int result = DenyingFileSystem::RenameAt(fromFolder, name, toFolder, to, flags);
    if (result == 0 && after && source == from) std::exchange(after, nullptr)();
    return result;
  }
};

// No room for a new file at `places` (full paths), as on a full file
// system: a rename there fails unless it brings back a file set aside
// under a dated name in that folder.
class NoRoomAt : public DenyingFileSystem {
 public:
  std::vector<std::string> places;
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    static const std::regex dated(R"(.*\.\d{8}-\d{6}(-\d+)?(\.[^.]*)?)");
    const std::string target = PathAt(toFolder, to.c_str());
    if (std::find(places.begin(), places.end(), target) != places.end() &&
        !(fromFolder == toFolder && std::regex_match(from.str(), dated))) {
      errno = ENOSPC;
      return -1;
    }
    return DenyingFileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }
};

// A kill as the file system sees it: once `stopsAfter` says so for a
// rename that took place (the full path it renamed to), nothing is
// renamed, removed or written any more.
class KilledAfter : public DenyingFileSystem {
 public:
  std::function<bool(const std::string& to)> stopsAfter;
  bool stopped = false;

  int OpenAt(int folder, const Tollomar::EntryName& name, int flags, mode_t mode) override {
    return Refuse((flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0) ? -1 : FileSystem::OpenAt(folder, name, flags, mode);
  }
  int MkdirAt(int folder, const Tollomar::EntryName& name, mode_t mode) override {
    return Refuse(true) ? -1 : FileSystem::MkdirAt(folder, name, mode);
  }
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    if (Refuse(true)) return -1;
    const int result = FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    if (result == 0 && stopsAfter && stopsAfter(PathAt(toFolder, to.c_str()))) stopped = true;
    return result;
  }
  int UnlinkAt(int folder, const Tollomar::EntryName& name) override { return Refuse(true) ? -1 : FileSystem::UnlinkAt(folder, name); }

 private:
  bool Refuse(bool changes) {
    if (!stopped || !changes) return false;
    errno = EIO;
    return true;
  }
};

// This thread without CAP_LEASE, for its life time: a process of a service
// user, which gets a lease only on its own files.
class WithoutLeaseCapability {
 public:
  WithoutLeaseCapability() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
    dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutLeaseCapability() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

bool LeaseGranted(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool granted = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (granted) fcntl(fd, F_SETLEASE, F_UNLCK);
  if (fd >= 0) close(fd);
  return granted;
}

}  // namespace

// A folder of the output tree that is swapped for a link to the outside,
// or moved out of the tree, after it was checked, while the signature is
// placed: the signature is taken back, nothing outside changes, and the document goes to the error
// tree with the reason, or stays when the error tree's folder went the
// same way.
TEST_F(Placement, FolderSwappedAfterItsCheckTakesNothing) {
  ASSERT_TRUE(StartRoad(/*backups=*/false));
  toltest::TempDir away("tol-away");
  const std::string target = outside.path() + "/target";
  struct Case {
    const char* name;
    std::function<void()> swap;
    List in, out, err;
    int told;
  };
  const auto linkOut = [&] {
    ASSERT_EQ(0, rename(Out("sub").c_str(), Out("sub.old").c_str()));
    ASSERT_EQ(0, symlink(target.c_str(), Out("sub").c_str()));
  };
  const Case cases[] = {
      {"output folder swapped for a link", linkOut, {}, {}, {"sub/a.txt"}, FOLDER_REPLACED},
      {"output folder moved out of the tree",
       [&] { ASSERT_EQ(0, rename(Out("sub").c_str(), (away.path() + "/sub").c_str())); },
       {},
       {},
       {"sub/a.txt"},
       FOLDER_REPLACED},
      {"output and error folders swapped for links",
       [&] {
         linkOut();
         ASSERT_EQ(0, symlink(target.c_str(), Err("sub").c_str()));
       },
       {"sub/a.txt"},
       {},
       {},
       FOLDER_REPLACED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    std::filesystem::remove_all(away.path() + "/sub");
    std::filesystem::remove_all(target);
    // What lies outside, a temporary-named file among it.
    Put(target + "/a.txt", "outside\n");
    Put(target + "/.a.txt.tol-bait.tmp", "outside temporary\n");
    const std::map<std::string, int> before = Contents(outside.path());
    Put(In("sub/a.txt"), "document\n");
    AfterRename fs;
    fs.name = "a.txt.p7s";
    fs.then = c.swap;
    {
      FileSystemScope scope(&fs);
      EXPECT_EQ(22, engine->Handle(In("sub/a.txt")));
    }
    EXPECT_EQ(before, Contents(outside.path()));
    EXPECT_EQ(c.in, Files("in"));
    EXPECT_EQ(c.out, Files("out"));
    EXPECT_EQ(c.err, Files("err"));
    const std::vector<Event> told = events.Of(c.told);
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(Out("sub/a.txt.p7s"), told[0].file);
    EXPECT_EQ(0, events.Count(10302));
    // The signature whose placement saw the folder go is taken back out.
    if (Exists(away.path() + "/sub")) {
      EXPECT_EQ(List{}, enginetest::FilesBelow(away.path() + "/sub"));
    }
  }
}

// The output folder moved out of the tree after it was opened for the
// document, just before the document (the depositor's file, or the
// service's copy of another user's) is moved there: the signature placed
// before the move is taken back from where the folder went, and the
// document goes to the error tree.
TEST_F(Placement, FolderMovedOutBeforeTheDocumentsMoveTakesNothing) {
  ASSERT_TRUE(StartRoad(/*backups=*/false));
  toltest::TempDir away("tol-away");
  for (const bool otherUser : {false, true}) {
    SCOPED_TRACE(otherUser ? "another user's document" : "the service's own document");
    Clear();
    std::filesystem::remove_all(away.path() + "/sub");
    Put(In("sub/a.txt"), "document\n");
    WithoutLeaseCapability serviceUser;
    if (otherUser) {
      if (chown(In("sub/a.txt").c_str(), 65534, 65534) != 0) GTEST_SKIP() << "only root makes another user's file";
      if (LeaseGranted(In("sub/a.txt"))) GTEST_SKIP() << "this system grants a lease on another user's file";
    }
    BeforeRename fs;
    fs.at = Out("sub/a.txt");
    fs.then = [&] { ASSERT_EQ(0, rename(Out("sub").c_str(), (away.path() + "/sub").c_str())); };
    {
      FileSystemScope scope(&fs);
      EXPECT_EQ(22, engine->Handle(In("sub/a.txt")));
    }
    EXPECT_EQ(nullptr, fs.then);
    EXPECT_EQ(List{}, enginetest::FilesBelow(away.path() + "/sub"));
    EXPECT_EQ(List{}, Files("out"));
    EXPECT_EQ(List{"sub/a.txt"}, Files("err"));
  }
}

// A folder of out/ moved within the tree (and perhaps made anew at its
// path), or away and back, once a result was placed in it: the document
// is reported placed or nothing of it stands in out/. Its signature or
// signed copy is taken back from where the folder went, the document goes
// to the error tree (never into a folder made anew, away from its
// signature), and a resubmission's earlier pair and backup are back whole.
TEST_F(Placement, FolderMovedAfterAResultWasPlacedKeepsNothingOfTheDocument) {
  ASSERT_TRUE(StartRoad(/*backups=*/true));
  toltest::TempDir away("tol-away");
  const std::string pdf = toltest::ReadFile(toltest::TestDataDir() + "/filestore/small.pdf");
  const std::string v1 = "version 1\n", v2 = "version 2, a little longer\n";
  struct Document {
    const char* name;
    std::string file, content;
    bool resubmitted;
  };
  const Document documents[] = {
      {"signature beside the document", "a.txt", "document\n", false},
      {"signed copy", "a.pdf", pdf, false},
      {"resubmission", "e.txt", v2, true},
  };
  enum How { Within, MadeAnew, AwayAndBack };
  for (const How how : {Within, MadeAnew, AwayAndBack}) {
    const bool back = how == AwayAndBack;
    for (const Document& d : documents) {
      SCOPED_TRACE(std::string(d.name) + (back               ? ", folder moved away and back"
                                          : how == MadeAnew ? ", folder moved within out/ and made anew"
                                                            : ", folder moved within out/"));
      Clear();
      std::filesystem::remove_all(away.path() + "/sub");
      if (d.resubmitted) {
        Put(In("sub/" + d.file), v1);
        ASSERT_EQ(1, engine->Handle(In("sub/" + d.file)));
      }
      Put(In("sub/" + d.file), d.content);
      const std::string movedTo = back ? away.path() + "/sub" : Out("moved");
      AfterPlacing fs;
      fs.at = Out("sub/" + (d.file == "a.pdf" ? d.file : d.file + ".p7s"));
      fs.then = [&] {
        // Once the result is placed, before the document is placed anywhere.
        EXPECT_EQ(List{}, Files("err"));
        ASSERT_EQ(0, rename(Out("sub").c_str(), movedTo.c_str()));
        if (how == MadeAnew) {
          ASSERT_EQ(0, mkdir(Out("sub").c_str(), 0755));
        }
      };
      {
        FileSystemScope scope(&fs);
        EXPECT_EQ(22, engine->Handle(In("sub/" + d.file)));
      }
      EXPECT_EQ(nullptr, fs.then);
      if (back) {
        ASSERT_EQ(0, rename(movedTo.c_str(), Out("sub").c_str()));
      }
      const std::string folder = back ? Out("sub") : movedTo;
      if (d.resubmitted) {
        EXPECT_EQ((List{d.file, d.file + ".p7s"}), enginetest::FilesBelow(folder));
        EXPECT_EQ(v1, toltest::ReadFile(folder + "/" + d.file));
        std::string output;
        EXPECT_TRUE(CmsValid(folder + "/" + d.file + ".p7s", folder + "/" + d.file, &output)) << output;
        EXPECT_EQ(List{"sub/" + d.file}, Files("bak"));
        EXPECT_EQ(v1, toltest::ReadFile(Bak("sub/" + d.file)));
      } else {
        EXPECT_EQ(List{}, enginetest::FilesBelow(folder));
        // A copy of every document taken.
        EXPECT_EQ(d.content, toltest::ReadFile(Bak("sub/" + d.file)));
      }
      if (how == MadeAnew) {
        EXPECT_EQ(List{}, enginetest::FilesBelow(Out("sub")));
      }
      EXPECT_EQ(List{"sub/" + d.file}, Files("err"));
      EXPECT_EQ(d.content, toltest::ReadFile(Err("sub/" + d.file)));
      EXPECT_EQ(List{}, Files("in"));
      EXPECT_EQ(List{}, Records());
    }
  }
}

// A resubmission (e.txt v2 over the signed v1, with its backup): the new
// pair replaces the earlier result whole, or, when its placement fails,
// the earlier result and backup are back whole and the new document is in
// the error tree or stays.
TEST_F(Placement, EarlierPairIsReplacedWholeOrBackWhole) {
  ASSERT_TRUE(StartRoad(/*backups=*/true));
  struct Case {
    const char* name;
    bool full;     // no room for the new document in out/
    List noWrite;  // below the home
    bool changes;  // the document changes while it is signed
    bool replaced;
    List in, err;
  };
  const Case cases[] = {
      {"new pair placed", false, {}, false, true, {}, {}},
      {"document cannot join its signature", true, {}, false, false, {}, {"e.txt"}},
      {"placed nowhere", true, {"err/"}, false, false, {"e.txt"}, {}},
      {"changed while signed", false, {}, true, false, {"e.txt"}, {}},
  };
  const std::string v1 = "version 1\n", v2 = "version 2, a little longer\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    Put(In("e.txt"), v1);
    ASSERT_EQ(1, engine->Handle(In("e.txt")));
    ASSERT_TRUE(PairValid("e.txt", v1));

    // Of the earlier result too: a time stamp the new one has no part of.
    Put(Out("e.txt.tsr"), "earlier time stamp");
    Put(In("e.txt"), v2);
    NoRoomAt fs;
    if (c.full) fs.places = {Out("e.txt")};
    for (const std::string& f : c.noWrite) fs.noWrite.push_back(home.path() + "/" + f);
    if (c.changes) api->duringSign = [&] { toltest::WriteFile(In("e.txt"), v2 + "more\n"); };
    {
      FileSystemScope scope(&fs);
      engine->Handle(In("e.txt"));
    }
    api->duringSign = nullptr;
    const std::string kept = c.replaced ? v2 : v1;
    EXPECT_TRUE(PairValid("e.txt", kept));
    EXPECT_EQ(kept, toltest::ReadFile(Bak("e.txt")));
    const List out = c.replaced ? List{"e.txt", "e.txt.p7s"} : List{"e.txt", "e.txt.p7s", "e.txt.tsr"};
    EXPECT_EQ(out, Files("out"));
    EXPECT_EQ(List{"e.txt"}, Files("bak"));
    EXPECT_EQ(c.in, Files("in"));
    EXPECT_EQ(c.err, Files("err"));
    EXPECT_EQ(List{}, Records());
  }
}

// A kill at three moments of a resubmission's placement, then a restart:
// an earlier file comes back where its name is free or the new pair was
// not whole (what the killed attempt had placed there goes aside, never
// away); behind a whole new pair it stays under its dated name. Nothing is
// lost either way, and the document still in in/ is signed after.
TEST_F(Placement, KilledPlacementIsSettledAtTheNextStart) {
  ASSERT_TRUE(StartRoad(/*backups=*/true));
  const std::regex datedName(R"(.*/out/e\.\d{8}-\d{6}(-\d+)?\.txt)");
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> stopsAfter;
    bool newPairWhole;    // at the names after the restart
    size_t datedOut, datedBak;
    // The record as an earlier version wrote it (the service upgraded
    // while it stood).
    bool earlierForm = false;
  };
  const Case cases[] = {
      {"after the first earlier file is set aside",
       [&](const std::string& to) { return std::regex_match(to, datedName); }, false, 0, 0},
      {"after the new signature is placed", [&](const std::string& to) { return to == Out("e.txt.p7s"); }, false, 1,
       1},
      {"after the new document joined it", [&](const std::string& to) { return to == Out("e.txt"); }, true, 2, 1},
      {"after the new signature is placed, recorded by an earlier version",
       [&](const std::string& to) { return to == Out("e.txt.p7s"); }, false, 1, 1, true},
  };
  const std::string v1 = "version 1\n", v2 = "version 2, a little longer\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    Put(In("e.txt"), v1);
    ASSERT_EQ(1, engine->Handle(In("e.txt")));
    Put(In("e.txt"), v2);
    KilledAfter fs;
    fs.stopsAfter = c.stopsAfter;
    {
      FileSystemScope scope(&fs);
      engine->Handle(In("e.txt"));
    }
    ASSERT_TRUE(fs.stopped);
    ASSERT_EQ(1u, Records().size());
    if (c.earlierForm) {
      const std::string record = home.path() + "/state/hotfolder/" + Records()[0];
      const std::string earlier = InEarlierForm(toltest::ReadFile(record));
      ASSERT_NE(toltest::ReadFile(record), earlier);
      toltest::WriteFile(record, earlier);
    }

    ASSERT_TRUE(Restart(/*backups=*/true));
    EXPECT_EQ(List{}, Records());
    EXPECT_TRUE(PairValid("e.txt", c.newPairWhole ? v2 : v1));
    EXPECT_EQ(c.newPairWhole ? v2 : v1, toltest::ReadFile(Bak("e.txt")));
    EXPECT_EQ(c.datedOut, Dated(Files("out")));
    EXPECT_EQ(c.datedBak, Dated(Files("bak")));
    const bool putBack = std::count(startIds.begin(), startIds.end(), EARLIER_PUT_BACK) > 0;
    const bool keptAside = std::count(startIds.begin(), startIds.end(), EARLIER_KEPT_ASIDE) > 0;
    EXPECT_EQ(!c.newPairWhole, putBack);
    EXPECT_EQ(c.newPairWhole, keptAside);
    // The dated files are the earlier pair, or what the killed attempt left.
    for (const std::string& f : Files("out")) {
      if (Dated({f}) == 1) {
        EXPECT_TRUE(toltest::ReadFile(Out(f)) == v1 || f.find(".p7s") != std::string::npos) << f;
      }
    }

    // Still in in/: signed now, over whatever stands at its names.
    if (Exists(In("e.txt"))) {
      EXPECT_EQ(1, engine->Handle(In("e.txt")));
      EXPECT_TRUE(PairValid("e.txt", v2));
      EXPECT_EQ(v2, toltest::ReadFile(Bak("e.txt")));
      EXPECT_EQ(List{}, Records());
    }
  }
}

// A kill after the new signature of a resubmission was placed, before its
// document joined it; while the service is down the depositor takes the
// document back, or puts a newer one at its name. The interrupted attempt
// made no whole pair either way: the earlier pair is back whole at the
// next start.
TEST_F(Placement, KilledPlacementWhoseDocumentWentMeanwhileKeepsTheEarlierPair) {
  ASSERT_TRUE(StartRoad(/*backups=*/true));
  const std::string v1 = "version 1\n", v2 = "version 2, a little longer\n";
  for (const bool withdrawn : {true, false}) {
    SCOPED_TRACE(withdrawn ? "document taken back" : "a newer document at its name");
    Clear();
    Put(In("e.txt"), v1);
    ASSERT_EQ(1, engine->Handle(In("e.txt")));
    Put(In("e.txt"), v2);
    KilledAfter fs;
    fs.stopsAfter = [&](const std::string& to) { return to == Out("e.txt.p7s"); };
    {
      FileSystemScope scope(&fs);
      engine->Handle(In("e.txt"));
    }
    ASSERT_TRUE(fs.stopped);
    ASSERT_EQ(1u, Records().size());
    ASSERT_EQ(0, unlink(In("e.txt").c_str()));
    if (!withdrawn) Put(In("e.txt"), "version 3\n");

    ASSERT_TRUE(Restart(/*backups=*/true));
    EXPECT_EQ(List{}, Records());
    EXPECT_EQ(v1, toltest::ReadFile(Out("e.txt")));
    EXPECT_TRUE(PairValid("e.txt", v1)) << "out/e.txt.p7s is not the earlier document's signature";
  }
}

// A document of another user, which the service gets no lease on, changed
// through the depositor's shared writable mapping after it was taken and
// again after it was placed (neither moves its times): what lands in out/
// is the service's copy, whose signature verifies, and the depositor's
// file never gets there. The service's own document is moved by rename.
TEST_F(Placement, DocumentOfAnotherUserIsPlacedFromTheServicesCopy) {
  ASSERT_TRUE(StartRoad(/*backups=*/true));
  struct Case {
    const char* name;
    bool otherUser;
  };
  const Case cases[] = {{"another user's, changed through a mapping", true}, {"the service's own", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    const std::string document = In("m.txt");
    Put(document, std::string(4096, 'a'));
    WithoutLeaseCapability serviceUser;
    int fd = -1;
    char* mapped = nullptr;
    struct stat before {};
    if (c.otherUser) {
      if (chown(document.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "only root makes another user's file";
      if (LeaseGranted(document)) GTEST_SKIP() << "this system grants a lease on another user's file";
      fd = open(document.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      mapped = static_cast<char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
      ASSERT_NE(MAP_FAILED, static_cast<void*>(mapped));
      // Dirtied once before it is taken: later writes move no time.
      mapped[0] = 'b';
      ASSERT_EQ(0, fstat(fd, &before));
      // The mapping stays, and keeps the file open for writing; no
      // descriptor of this process does (the service never takes a file
      // the process holds open).
      close(fd);
      api->duringSign = [&] {
        mapped[1] = 'c';
        struct stat now {};
        ASSERT_EQ(0, stat(document.c_str(), &now));
        EXPECT_EQ(before.st_mtim.tv_nsec, now.st_mtim.tv_nsec);
        EXPECT_EQ(before.st_ctim.tv_nsec, now.st_ctim.tv_nsec);
      };
    } else {
      ASSERT_TRUE(LeaseGranted(document));
      ASSERT_EQ(0, stat(document.c_str(), &before));
    }
    int signingResult = 0;
    EXPECT_EQ(1, engine->Handle(document, &signingResult));
    EXPECT_EQ(13, signingResult);
    api->duringSign = nullptr;
    if (c.otherUser) {
      // Where the depositor's file went, this changes it.
      mapped[2] = 'd';
      munmap(mapped, 4096);
    }
    EXPECT_TRUE(c.otherUser ? Inode(Out("m.txt")) != before.st_ino : Inode(Out("m.txt")) == before.st_ino);
    std::string output;
    EXPECT_TRUE(CmsValid(Out("m.txt.p7s"), Out("m.txt"), &output)) << output;
    EXPECT_EQ(toltest::ReadFile(Out("m.txt")), toltest::ReadFile(Bak("m.txt")));
    EXPECT_EQ(List{}, Files("in"));
  }
}

// Another user's document is placed from the service's copy only once that
// copy has reached the disk (its sync runs while it is signed); a copy that
// cannot be synced is not placed and the document stays.
TEST_F(Placement, TheCopyOfAnotherUsersDocumentIsPlacedOnlyOnceOnDisk) {
  ASSERT_TRUE(StartRoad(/*backups=*/false));
  // Notes the files synced; fails the syncs of the copies when asked.
  class Syncs : public DenyingFileSystem {
   public:
    bool failCopies = false;
    bool placedUnsynced = false;
    std::string placeAt;
    int Fsync(int fd) override {
      struct stat st {};
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failCopies && copies_.count(st.st_ino) != 0) {
          errno = EIO;
          return -1;
        }
        const int result = DenyingFileSystem::Fsync(fd);
        if (result == 0) synced_.insert(st.st_ino);
        return result;
      }
      return DenyingFileSystem::Fsync(fd);
    }
    int LinkUnnamed(int fd, int folder, const Tollomar::EntryName& name) override {
      struct stat st {};
      if (fstat(fd, &st) == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        copies_.insert(st.st_ino);
      }
      return DenyingFileSystem::LinkUnnamed(fd, folder, name);
    }
    int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
      struct stat st {};
      if (PathAt(toFolder, to.c_str()) == placeAt && fstatat(fromFolder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (synced_.count(st.st_ino) == 0) placedUnsynced = true;
      }
      return DenyingFileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    }

   private:
    std::mutex mutex_;
    std::set<ino_t> copies_, synced_;
  };
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the copy cannot be synced" : "the copy is synced");
    Clear();
    const std::string document = In("s.txt");
    Put(document, "signed from the service's copy");
    WithoutLeaseCapability serviceUser;
    if (chown(document.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "only root makes another user's file";
    if (LeaseGranted(document)) GTEST_SKIP() << "this system grants a lease on another user's file";
    const ino_t depositors = Inode(document);
    Syncs fs;
    fs.failCopies = fails;
    fs.placeAt = Out("s.txt");
    {
      FileSystemScope scope(&fs);
      engine->Handle(document);
    }
    EXPECT_FALSE(fs.placedUnsynced);
    if (fails) {
      EXPECT_FALSE(Exists(Out("s.txt")));
      EXPECT_EQ(depositors, Inode(document)) << "the document stays where it was put";
    } else {
      EXPECT_TRUE(PairValid("s.txt", "signed from the service's copy"));
      EXPECT_NE(depositors, Inode(Out("s.txt")));
      EXPECT_EQ(List{}, Files("in"));
    }
  }
}

// A write-back error is told to one sync only: a later sync of the same
// file, even on a descriptor opened anew, succeeds although its bytes
// never reached the disk. Once a sync of the copy of another user's
// document failed, that copy is placed nowhere (not in out/, and not in
// err/ once out/ refused it) and the depositor's file stays, whether the
// copy was synced while it was signed or right before its placement.
TEST_F(Placement, CopyWhoseSyncFailedIsPlacedNowhere) {
  ASSERT_TRUE(StartRoad(/*backups=*/false));
  // Fails the first sync of each file holding `content` but the
  // depositor's; notes every such file renamed anywhere.
  class ErrorToldOnce : public DenyingFileSystem {
   public:
    std::string content;
    ino_t depositors = 0;
    int Fsync(int fd) override {
      if (IsCopy(fd)) {
        std::lock_guard<std::mutex> lock(mutex_);
        struct stat st {};
        fstat(fd, &st);
        if (failed_.insert(st.st_ino).second) {
          errno = EIO;
          return -1;
        }
      }
      return DenyingFileSystem::Fsync(fd);
    }
    int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
      struct stat st {};
      if (fstatat(fromFolder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_.count(st.st_ino) != 0) placedAfterFailure.push_back(PathAt(toFolder, to.c_str()));
      }
      return DenyingFileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    }
    std::vector<std::string> placedAfterFailure;

   private:
    bool IsCopy(int fd) const {
      struct stat st {};
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino == depositors ||
          st.st_size != static_cast<off_t>(content.size()))
        return false;
      std::string bytes(content.size(), '\0');
      return pread(fd, &bytes[0], bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) && bytes == content;
    }
    std::mutex mutex_;
    std::set<ino_t> failed_;
  };
  const struct {
    const char* name;
    size_t size;
  } cases[] = {{"a small copy, synced while it is signed", 4096}, {"a copy above 4 MiB", (5u << 20) + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    const std::string document = In("s.txt");
    std::string content(c.size, 'x');
    content.replace(0, 8, "document");
    Put(document, content);
    WithoutLeaseCapability serviceUser;
    if (chown(document.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "only root makes another user's file";
    if (LeaseGranted(document)) GTEST_SKIP() << "this system grants a lease on another user's file";
    ErrorToldOnce fs;
    fs.content = content;
    fs.depositors = Inode(document);
    {
      FileSystemScope scope(&fs);
      engine->Handle(document);
    }
    EXPECT_EQ(List{}, fs.placedAfterFailure);
    EXPECT_EQ(List{}, Files("out"));
    EXPECT_EQ(List{}, Files("err"));
    EXPECT_EQ(fs.depositors, Inode(document)) << "the document stays where it was put";
  }
}

// A 1 GiB document with 8 kB of data (a depositor's truncate and two
// writes), the service's own and another user's, with backups: every copy
// the service writes (the private copy, the backup, the copy placed) keeps
// the holes, measured as each is synced and as it stands at the end.
TEST_F(Placement, SparseDocumentIsCopiedWithItsHoles) {
  ASSERT_TRUE(StartRoad(/*backups=*/true));
  const off_t kGiB = off_t{1} << 30;
  const long long kBound = 8LL << 20;  // bytes of disk per copy, generously
  const std::string head(4096, 'h'), middle(4096, 'm');
  // The most disk any file held when the service synced it.
  class Measured : public DenyingFileSystem {
   public:
    long long most = 0;
    bool unnamed = true;  // false: a file system without files of no name
    int Fsync(int fd) override {
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) most = std::max<long long>(most, st.st_blocks * 512LL);
      return DenyingFileSystem::Fsync(fd);
    }
    int OpenUnnamed(int folder, int flags, mode_t mode) override {
      if (unnamed) return DenyingFileSystem::OpenUnnamed(folder, flags, mode);
      errno = EOPNOTSUPP;
      return -1;
    }
  };
  const struct {
    const char* name;
    bool otherUser;
    bool unnamed;
  } cases[] = {{"the service's own document", false, true},
               {"another user's document", true, true},
               {"another user's document, no files of no name", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool otherUser = c.otherUser;
    Clear();
    const std::string document = In("big.bin");
    {
      const int fd = open(document.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(0, ftruncate(fd, kGiB));
      ASSERT_EQ(4096, pwrite(fd, head.data(), head.size(), 0));
      ASSERT_EQ(4096, pwrite(fd, middle.data(), middle.size(), kGiB / 2));
      close(fd);
    }
    WithoutLeaseCapability serviceUser;
    if (otherUser) {
      if (chown(document.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "only root makes another user's file";
      if (LeaseGranted(document)) GTEST_SKIP() << "this system grants a lease on another user's file";
    }
    Measured fs;
    fs.unnamed = c.unnamed;
    int signingResult = 0;
    {
      FileSystemScope scope(&fs);
      EXPECT_EQ(1, engine->Handle(document, &signingResult));
    }
    EXPECT_EQ(13, signingResult);
    EXPECT_GT(fs.most, 0);
    EXPECT_LE(fs.most, kBound);
    EXPECT_EQ(List{}, Files("in"));
    EXPECT_EQ((List{"big.bin", "big.bin.p7s"}), Files("out"));
    for (const std::string& copy : {Out("big.bin"), Bak("big.bin")}) {
      SCOPED_TRACE(copy);
      struct stat st {};
      ASSERT_EQ(0, stat(copy.c_str(), &st));
      EXPECT_EQ(kGiB, st.st_size);
      EXPECT_LE(st.st_blocks * 512LL, kBound);
      const int fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
      std::string read(4096, '\0');
      EXPECT_EQ(4096, pread(fd, &read[0], read.size(), 0));
      EXPECT_EQ(head, read);
      EXPECT_EQ(4096, pread(fd, &read[0], read.size(), kGiB / 2));
      EXPECT_EQ(middle, read);
      EXPECT_EQ(std::string(4096, '\0'), (pread(fd, &read[0], read.size(), kGiB - 4096), read));
      close(fd);
    }
  }
}

// The document with an editor's incremental save appended: a new
// information dictionary in a revision of its own.
std::string IncrementalSave(const std::string& pdf) {
  const size_t at = pdf.rfind("startxref\n");
  const std::string previous = pdf.substr(at + 10, pdf.find('\n', at + 10) - at - 10);
  std::string saved = pdf;
  const size_t object = saved.size();
  saved += "6 0 obj\n<< /Producer (an editor) >>\nendobj\n";
  const size_t xref = saved.size();
  char line[32];
  snprintf(line, sizeof line, "%010zu 00000 n \n", object);
  saved += std::string("xref\n6 1\n") + line + "trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R /Prev " + previous +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return saved;
}

// A document whose bytes begin a version signed before (an editor's
// incremental save appends; so does a longer text) is no result stored
// before: it is signed and placed as a resubmission, the service's own and
// another user's (signed from the service's copy) alike. Its own result is
// recognised when it comes again.
TEST_F(Placement, PrefixOfASignedLaterVersionIsSignedAnew) {
  ASSERT_TRUE(StartRoad(/*backups=*/true));
  const std::string pdf = [&] {
    enginetest::WritePdf(In("template.pdf"));
    const std::string bytes = toltest::ReadFile(In("template.pdf"));
    unlink(In("template.pdf").c_str());
    return bytes;
  }();
  struct Case {
    const char* name;
    std::string document, original, edited;
    bool otherUser;
    int signedAs;
  };
  const Case cases[] = {
      {"PDF, an incremental save", "p.pdf", pdf, IncrementalSave(pdf), false, 12},
      {"PDF, bytes appended", "p.pdf", pdf, pdf + "% a comment\n", false, 12},
      {"text, a line appended", "t.txt", "line one\n", "line one\nline two\n", false, 13},
      {"another user's PDF, an incremental save", "p.pdf", pdf, IncrementalSave(pdf), true, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    WithoutLeaseCapability serviceUser;
    const auto deposit = [&](const std::string& content) {
      Put(In(c.document), content);
      if (c.otherUser && chown(In(c.document).c_str(), 65534, 65534) != 0) return false;
      return !c.otherUser || !LeaseGranted(In(c.document));
    };
    if (!deposit(c.edited)) GTEST_SKIP() << "no file of another user the service gets no lease on";
    int signingResult = 0;
    ASSERT_EQ(1, engine->Handle(In(c.document), &signingResult));
    ASSERT_EQ(c.signedAs, signingResult);

    ASSERT_TRUE(deposit(c.original));
    events.Clear();
    EXPECT_EQ(1, engine->Handle(In(c.document), &signingResult));
    EXPECT_EQ(c.signedAs, signingResult);
    EXPECT_EQ(0, events.Count(ALREADY_STORED));
    EXPECT_EQ(List{}, Files("in"));
    EXPECT_EQ(c.original, toltest::ReadFile(Bak(c.document)));
    const std::string placed = toltest::ReadFile(Out(c.document));
    std::string report;
    if (c.signedAs == 12) {
      EXPECT_EQ(c.original, placed.substr(0, c.original.size()));
      EXPECT_EQ(std::string::npos, placed.find(c.edited.substr(c.original.size())));
      EXPECT_TRUE(PdfsigValid(Out(c.document), &report)) << report;
    } else {
      EXPECT_EQ(c.original, placed);
      EXPECT_TRUE(CmsValid(Out(c.document + ".p7s"), Out(c.document), &report)) << report;
    }
    EXPECT_EQ(0u, Dated(Files("out")) + Dated(Files("bak")));

    // Its own result, found again (a kill before its source went).
    ASSERT_TRUE(deposit(c.original));
    events.Clear();
    EXPECT_EQ(1, engine->Handle(In(c.document), &signingResult));
    EXPECT_EQ(1, events.Count(ALREADY_STORED));
    EXPECT_EQ(placed, toltest::ReadFile(Out(c.document)));
  }
}

// A document whose placement failed (its output folder moved away and put
// back) or was cut short by a kill, while a newer document took its name
// in in/: it never comes back under that name, where it would be signed
// again over the newer one's result. It goes to the error tree with the
// reason, or, finished before the kill (its result in place), it only
// goes; the newer one is signed and placed, with its backup.
TEST_F(Placement, DocumentWhoseNameWasTakenMeanwhileGoesToTheErrorTree) {
  ASSERT_TRUE(StartRoad(/*backups=*/true));
  toltest::TempDir away("tol-away");
  const std::string pdf = [&] {
    enginetest::WritePdf(In("template.pdf"));
    const std::string bytes = toltest::ReadFile(In("template.pdf"));
    unlink(In("template.pdf").c_str());
    return bytes;
  }();
  const auto invoice = [&](const char* number) {
    std::string variant = pdf;
    variant.replace(variant.find("Invoice 4711"), 12, std::string("Invoice ") + number);
    return variant;
  };
  struct Case {
    const char* name;
    std::string document, first, older, newer;
    // Hands the older version to the service; the newer one takes its
    // name in in/ meanwhile.
    std::function<void(const Case&)> attempt;
    bool finished;  // the older one's result was in place
  };
  const auto folderMovedAway = [&](const Case& c) {
    AroundRename fs;
    fs.at = Out(c.document);
    fs.before = [&] { ASSERT_EQ(0, rename(Out("sub").c_str(), (away.path() + "/sub").c_str())); };
    fs.from = In(c.document);
    fs.after = [&] { Put(In(c.document), c.newer); };
    {
      FileSystemScope scope(&fs);
      EXPECT_EQ(22, engine->Handle(In(c.document)));
    }
    ASSERT_EQ(0, rename((away.path() + "/sub").c_str(), Out("sub").c_str()));
  };
  const auto killedWhileRemoved = [&](const Case& c) {
    KilledAfter fs;
    fs.stopsAfter = [&](const std::string& to) {
      return OpenedFile::IsRemovalName(to.substr(to.rfind('/') + 1).c_str());
    };
    {
      FileSystemScope scope(&fs);
      engine->Handle(In(c.document));
    }
    ASSERT_TRUE(fs.stopped);
    ASSERT_TRUE(Restart(/*backups=*/true));
    Put(In(c.document), c.newer);
  };
  const Case cases[] = {
      {"placement failed, output folder moved away", "sub/e.txt", "version 1\n", "version 2\n", "version 3\n",
       folderMovedAway, false},
      {"killed while its source was removed", "sub/p.pdf", invoice("4710"), invoice("4711"), invoice("4712"),
       killedWhileRemoved, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    Put(In(c.document), c.first);
    ASSERT_EQ(1, engine->Handle(In(c.document)));
    Put(In(c.document), c.older);
    c.attempt(c);
    if (HasFatalFailure()) return;
    EXPECT_EQ(c.newer, toltest::ReadFile(In(c.document)));

    // What stays in in/: nothing of either version (a killed run's running
    // marker aside).
    const auto waiting = [&] {
      List left;
      for (const std::string& f : Files("in"))
        if (f.find(".running.") == std::string::npos) left.push_back(f);
      return left;
    };
    for (int pass = 0; pass < 5 && !waiting().empty(); ++pass) {
      Age(In(c.document));
      Pass();
    }
    EXPECT_EQ(List{}, waiting());
    const List errors = c.finished ? List{} : List{c.document};
    EXPECT_EQ(errors, Files("err"));
    if (!c.finished) {
      EXPECT_EQ(c.older, toltest::ReadFile(Err(c.document)));
    }
    EXPECT_EQ(c.finished ? 0 : 1, events.Count(DISPLACED));
    EXPECT_EQ(c.finished ? 1 : 0, events.Count(ALREADY_STORED));
    const std::vector<Event> told = events.Of(DISPLACED);
    if (!told.empty()) {
      EXPECT_EQ(In(c.document), told[0].file);
      EXPECT_EQ(EVENT_ERROR, told[0].severity);
    }
    // The newer one stands signed, with its backup, and stays.
    for (int pass = 0; pass < 3; ++pass) Pass();
    std::string report;
    if (c.document.find(".pdf") != std::string::npos) {
      EXPECT_EQ(c.newer, toltest::ReadFile(Out(c.document)).substr(0, c.newer.size()));
      EXPECT_TRUE(PdfsigValid(Out(c.document), &report)) << report;
    } else {
      EXPECT_TRUE(PairValid(c.document, c.newer));
    }
    EXPECT_EQ(c.newer, toltest::ReadFile(Bak(c.document)));
    EXPECT_EQ(errors, Files("err"));
  }
}

// tollomard with out/ on a 700 kB file system: e.txt v1 is signed, then a
// 900 kB v2 cannot be copied there. v1 keeps its signature, v2 goes to the
// error tree.
TEST(HotFolderDaemonPlacement, FullOutputFileSystemKeepsTheEarlierPairWhole) {
  DaemonHome home("tol-hffull");
  struct Mount {
    std::string at;
    bool mounted = false;
    ~Mount() {
      if (mounted) umount2(at.c_str(), MNT_DETACH);
    }
  } small;
  small.at = home.Out("");
  small.mounted = mount("tmpfs", small.at.c_str(), "tmpfs", 0, "size=700k") == 0;
  if (!small.mounted) GTEST_SKIP() << "mounting a small file system is not permitted here";
  home.Configure();
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr() << home.Stdout();
  const auto limit = std::chrono::seconds(60);
  const std::string v1(300 * 1024, '1');
  Put(home.path() + "/tmp/e.txt", v1);
  ASSERT_EQ(0, rename((home.path() + "/tmp/e.txt").c_str(), home.In("e.txt").c_str()));
  ASSERT_TRUE(WaitFor([&] { return Exists(home.Out("e.txt")) && !Exists(home.In("e.txt")); }, limit))
      << home.Stdout();

  Put(home.path() + "/tmp/e.txt", std::string(900 * 1024, '2'));
  ASSERT_EQ(0, rename((home.path() + "/tmp/e.txt").c_str(), home.In("e.txt").c_str()));
  ASSERT_TRUE(WaitFor([&] { return Exists(home.Err("e.txt")); }, limit)) << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();
  EXPECT_EQ(v1, toltest::ReadFile(home.Out("e.txt")));
  std::string output;
  EXPECT_TRUE(CmsValid(home.Out("e.txt.p7s"), home.Out("e.txt"), &output)) << output;
  EXPECT_EQ((List{"e.txt", "e.txt.p7s"}), enginetest::FilesBelow(home.Out("")));
  EXPECT_EQ(900u * 1024, toltest::ReadFile(home.Err("e.txt")).size());
  EXPECT_EQ(1u, Occurrences(home.Stdout(), "Error with copy of the origin document into the output directory."));
}
