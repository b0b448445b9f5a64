// Results placed all or nothing against a folder moved away meanwhile
// (TreeFolder::Place, PlaceCopy), and a document replaced by its result in place
// (OpenedFile::ReplaceWith) only while the entry is the opened file; both
// staged in the folder across file systems.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/HeldLayout.h"
#include "support/TestSupport.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/UtilTestHelpers.h"
#include "util/OpenedFile.h"
#include "util/ServiceFiles.h"
#include "util/TreeFolder.h"
#include "util/UniqueFd.h"

namespace placetest {

using Tollomar::OpenedFile;
using Tollomar::TreeFolder;

namespace {

// Runs `meanwhile` once, just ahead of the first rename or link onto "doc"
// (for a replacement inside its lease; with `anyRename` any first rename),
// and with `crossDevice` fails renames between two folders with EXDEV.
class Seam : public Tollomar::FileSystem {
 public:
  Seam() : previous_(Tollomar::SetFileSystem(this)) {}
  ~Seam() override { Tollomar::SetFileSystem(previous_); }
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    if (crossDevice && fromFolder != toFolder) {
      errno = EXDEV;
      return -1;
    }
    if ((anyRename || to.str() == "doc") && meanwhile) {
      const std::function<void()> run = meanwhile;
      meanwhile = nullptr;
      run();
    }
    renames.push_back(from.str() + ">" + to.str());
    return Tollomar::FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }

  int LinkUnnamed(int fd, int folder, const Tollomar::EntryName& name) override {
    if (name.str() == "doc" && meanwhile) {
      const std::function<void()> run = meanwhile;
      meanwhile = nullptr;
      run();
    }
    return Tollomar::FileSystem::LinkUnnamed(fd, folder, name);
  }

  // Each rename asked for, "from>to" (names as given).
  std::vector<std::string> renames;
  std::function<void()> meanwhile;
  bool crossDevice = false;
  // `meanwhile` ahead of the first rename, whatever its target.
  bool anyRename = false;

 private:
  Tollomar::FileSystem* previous_;
};

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

}  // namespace

TEST(TreeFolder, PlaceIsAllOrNothingAgainstAFolderMovedAway) {
  struct Case {
    const char* name;
    // What stands at in/d/doc before ("" nothing, "/" a folder).
    const char* earlier;
    bool moveOut;
    bool crossDevice;
    // PlaceCopy from the open file, else Place of the file.
    bool copy;
    bool placed;
    int error;
    // What in/d/doc holds afterwards, where the folder is then.
    const char* doc;
  };
  const Case cases[] = {
      {"new name", "", false, false, false, true, 0, "new"},
      {"earlier file replaced", "earlier", false, false, false, true, 0, "new"},
      {"across file systems", "earlier", false, true, false, true, 0, "new"},
      {"folder moved out, nothing earlier", "", true, false, false, false, ESTALE, nullptr},
      {"folder moved out, earlier file put back", "earlier", true, false, false, false, ESTALE, "earlier"},
      {"folder moved out across file systems", "earlier", true, true, false, false, ESTALE, "earlier"},
      {"a folder at the name stays", "/", false, false, false, false, EISDIR, nullptr},
      {"copy replaces an earlier file", "earlier", false, false, true, true, 0, "new"},
      {"copy, folder moved out", "earlier", true, false, true, false, ESTALE, "earlier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toltest::TempDir tree("tol-place");
    toltest::TempDir outside("tol-outside");
    toltest::TempDir work("tol-work");
    const toltest::HeldLayout held({work.path()});
    const std::string root = tree.path() + "/in";
    const std::string folder = root + "/d";
    mkdir(root.c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    if (std::string(c.earlier) == "/")
      mkdir((folder + "/doc").c_str(), 0755);
    else if (*c.earlier != 0)
      toltest::WriteFile(folder + "/doc", c.earlier);
    const std::string result = work.file("result");
    toltest::WriteFile(result, "new");

    Tollomar::PlacementTrees trees;
    trees.Add(wxString(root.c_str(), wxConvFile));
    TreeFolder opened;
    ASSERT_EQ(TreeFolder::Status::Opened, trees.OpenFolder(wxString(folder.c_str(), wxConvFile), &opened));
    Seam seam;
    seam.crossDevice = c.crossDevice;
    const std::string moved = outside.path() + "/d";
    if (c.moveOut) seam.meanwhile = [&] { rename(folder.c_str(), moved.c_str()); };
    FileIdentity placed;
    if (c.copy) {
      Tollomar::UniqueFd in(open(result.c_str(), O_RDONLY | O_CLOEXEC));
      EXPECT_EQ(c.placed, opened.PlaceCopy(in.get(), "doc", Tollomar::StopToken::Never(), &placed));
    } else {
      EXPECT_EQ(c.placed, opened.Place(Tollomar::FolderEntry::Of(result).folder(), toltest::LastName(result), "doc", Tollomar::StopToken::Never(), &placed));
    }
    if (!c.placed) {
      EXPECT_EQ(c.error, opened.error());
    }

    const std::string now = c.moveOut ? moved : folder;
    if (c.doc != nullptr) {
      EXPECT_EQ(c.doc, toltest::ReadFile(now + "/doc"));
      EXPECT_EQ(std::set<std::string>{"doc"}, Entries(now));
    } else if (*c.earlier == 0) {
      EXPECT_TRUE(Entries(now).empty());
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(now + "/doc"));
    }
    if (c.placed) {
      EXPECT_EQ(c.copy, toltest::PathExists(result));
      EXPECT_TRUE(placed.SameFile(FileIdentity::Of(wxString((now + "/doc").c_str(), wxConvFile))));
    }
  }
}

TEST(OpenedFile, ReplacedByItsResultOnlyWhileItIsItself) {
  struct Case {
    const char* name;
    // Run just before the exchange, given in/d and a folder outside.
    std::function<void(const std::string& folder, const std::string& outside)> meanwhile;
    bool crossDevice;
    OpenedFile::Outcome outcome;
    int error;
    // Where the folder is afterwards (below "in/" or the outside folder)
    // and what its "doc" holds.
    bool movedOut;
    const char* doc;
  };
  const Case cases[] = {
      {"unchanged", nullptr, false, OpenedFile::Outcome::Done, 0, false, "signed"},
      {"work file on another file system", nullptr, true, OpenedFile::Outcome::Done, 0, false, "signed"},
      {"another file renamed over the entry",
       [](const std::string& folder, const std::string&) {
         toltest::WriteFile(folder + "/.other", "other");
         rename((folder + "/.other").c_str(), (folder + "/doc").c_str());
       },
       false, OpenedFile::Outcome::Changed, 0, false, "other"},
      {"folder moved out of the tree",
       [](const std::string& folder, const std::string& outside) {
         rename(folder.c_str(), (outside + "/d").c_str());
       },
       false, OpenedFile::Outcome::Failed, ESTALE, true, "original"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toltest::TempDir tree("tol-replace");
    toltest::TempDir outside("tol-outside");
    toltest::TempDir work("tol-work");
    const toltest::HeldLayout held({work.path()});
    const std::string root = tree.path() + "/in";
    const std::string folder = root + "/d";
    mkdir(root.c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    toltest::WriteFile(folder + "/doc", "original");
    const std::string result = work.file("result");
    toltest::WriteFile(result, "signed");

    Tollomar::UniqueFd rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    OpenedFile file;
    ASSERT_EQ(OpenedFile::OpenResult::Opened,
              file.Open(rootFd.get(), "d", "doc", FileIdentity(), false, Tollomar::ServiceFiles()));
    Tollomar::PlacementTrees trees;
    trees.Add(wxString(root.c_str(), wxConvFile));
    TreeFolder opened;
    ASSERT_EQ(TreeFolder::Status::Opened, trees.OpenFolder(wxString(folder.c_str(), wxConvFile), &opened,
                                                           false, FileIdentity::OfFd(file.folderFd())));

    Seam seam;
    seam.crossDevice = c.crossDevice;
    if (c.meanwhile) seam.meanwhile = [&] { c.meanwhile(folder, outside.path()); };
    FileIdentity placed;
    EXPECT_EQ(c.outcome, file.ReplaceWith(opened, Tollomar::FolderEntry::Of(result).folder(), toltest::LastName(result), Tollomar::StopToken::Never(), &placed));
    if (c.error != 0) {
      EXPECT_EQ(c.error, file.error());
    }

    const std::string now = c.movedOut ? outside.path() + "/d" : folder;
    EXPECT_EQ(c.doc, toltest::ReadFile(now + "/doc"));
    // Nothing staged or set aside is left in the folder, and the work file
    // stays exactly when nothing was replaced.
    EXPECT_EQ(std::set<std::string>{"doc"}, Entries(now));
    const bool done = c.outcome == OpenedFile::Outcome::Done;
    EXPECT_EQ(!done, toltest::PathExists(result));
    if (done) {
      EXPECT_TRUE(placed.SameFile(FileIdentity::Of(wxString((folder + "/doc").c_str(), wxConvFile))));
    } else {
      EXPECT_EQ("signed", toltest::ReadFile(result));
    }
  }
}

// Every other way a file reaches a tree folder (moving a work file in,
// copying, writing, renaming inside it, setting aside, moving a document
// there) against the folder moved out of the tree once it was opened:
// like Place, nothing lands in or changes in the folder where it now is,
// and the call fails.
TEST(TreeFolder, EveryPlacementFailsInAFolderMovedAway) {
  struct Case {
    const char* name;
    // Places "doc" (or renames onto or away from it) in `folder`; the
    // work file `work` holds "new", in/d/x holds "x".
    std::function<bool(TreeFolder& folder, const std::string& work, int rootFd)> place;
  };
  const Case cases[] = {
      {"MoveIn", [](TreeFolder& f, const std::string& work,
                    int) { return f.MoveIn(Tollomar::FolderEntry::Of(work).folder(), toltest::LastName(work), "doc", true, Tollomar::StopToken::Never()); }},
      {"CopyIn",
       [](TreeFolder& f, const std::string& work, int) {
         Tollomar::UniqueFd in(open(work.c_str(), O_RDONLY | O_CLOEXEC));
         return f.CopyIn(in.get(), "doc", true, Tollomar::StopToken::Never());
       }},
      {"WriteIn", [](TreeFolder& f, const std::string&, int) { return f.WriteIn("doc", "new", 3); }},
      {"Rename", [](TreeFolder& f, const std::string&, int) { return f.Rename("x", "doc", true); }},
      {"SetAside", [](TreeFolder& f, const std::string&, int) { return f.SetAside("x"); }},
      {"LinkIn",
       [](TreeFolder& f, const std::string&, int) {
         Tollomar::UniqueFd unnamed(f.OpenUnnamedIn(0644));
         return unnamed.ok() && f.LinkIn(unnamed.get(), "doc");
       }},
      {"OpenedFile::MoveTo",
       [](TreeFolder& f, const std::string&, int rootFd) {
         OpenedFile file;
         if (file.Open(rootFd, "src", "x", FileIdentity(), false, Tollomar::ServiceFiles()) !=
             OpenedFile::OpenResult::Opened)
           return false;
         FileIdentity placed;
         bool kept = false;
         return file.MoveTo(f, "doc", true, Tollomar::StopToken::Never(), &placed, &kept) ==
                OpenedFile::Outcome::Done;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toltest::TempDir tree("tol-place");
    toltest::TempDir outside("tol-outside");
    toltest::TempDir work("tol-work");
    const toltest::HeldLayout held({work.path()});
    const std::string root = tree.path() + "/in";
    const std::string folder = root + "/d";
    mkdir(root.c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    mkdir((root + "/src").c_str(), 0755);
    toltest::WriteFile(folder + "/x", "x");
    toltest::WriteFile(root + "/src/x", "x");
    const std::string result = work.file("result");
    toltest::WriteFile(result, "new");
    Tollomar::UniqueFd rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    Tollomar::PlacementTrees trees;
    trees.Add(wxString(root.c_str(), wxConvFile));
    TreeFolder opened;
    ASSERT_EQ(TreeFolder::Status::Opened, trees.OpenFolder(wxString(folder.c_str(), wxConvFile), &opened));
    Seam seam;
    const std::string moved = outside.path() + "/d";
    seam.anyRename = true;
    seam.meanwhile = [&] { rename(folder.c_str(), moved.c_str()); };
    EXPECT_FALSE(c.place(opened, result, rootFd.get()));
    // The folder moved out holds what it held when it was moved.
    EXPECT_EQ(std::set<std::string>{"x"}, Entries(moved));
  }
}

// An earlier file set aside for a move over it is checked in place like
// every other set-aside: with its folder moved away the earlier file goes
// straight back, and the document is never renamed into that folder.
TEST(TreeFolder, MoveOverAnEarlierFileStopsAtItsSetAside) {
  toltest::TempDir tree("tol-place");
  toltest::TempDir outside("tol-outside");
  const std::string root = tree.path() + "/in";
  const std::string folder = root + "/d";
  mkdir(root.c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  mkdir((root + "/src").c_str(), 0755);
  toltest::WriteFile(folder + "/doc", "earlier");
  toltest::WriteFile(root + "/src/x", "x");
  Tollomar::UniqueFd rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Tollomar::PlacementTrees trees;
  trees.Add(wxString(root.c_str(), wxConvFile));
  TreeFolder opened;
  ASSERT_EQ(TreeFolder::Status::Opened, trees.OpenFolder(wxString(folder.c_str(), wxConvFile), &opened));
  OpenedFile file;
  ASSERT_EQ(OpenedFile::OpenResult::Opened,
            file.Open(rootFd.get(), "src", "x", FileIdentity(), false, Tollomar::ServiceFiles()));
  Seam seam;
  const std::string moved = outside.path() + "/d";
  seam.anyRename = true;
  seam.meanwhile = [&] { rename(folder.c_str(), moved.c_str()); };
  FileIdentity placed;
  bool kept = false;
  EXPECT_EQ(OpenedFile::Outcome::Failed,
            file.MoveTo(opened, "doc", true, Tollomar::StopToken::Never(), &placed, &kept));
  EXPECT_EQ(ESTALE, file.error());
  EXPECT_EQ(std::set<std::string>{"doc"}, Entries(moved));
  EXPECT_EQ("earlier", toltest::ReadFile(moved + "/doc"));
  EXPECT_EQ("x", toltest::ReadFile(root + "/src/x"));
  for (const std::string& r : seam.renames) EXPECT_NE("x>doc", r);
}

}  // namespace placetest
