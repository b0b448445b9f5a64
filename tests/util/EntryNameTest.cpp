#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/ApplicationContext.h"
#include "core/FolderLayout.h"
#include "support/AtAnyExit.h"
#include "support/HeldLayout.h"
#include "support/TestSupport.h"
#include "util/AtomicFile.h"
#include "util/EntryName.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/TreeFolder.h"
#include "util/UniqueFd.h"
#include "util/WriteFolder.h"

namespace {

using Tollomar::AtomicFile;
using Tollomar::AtomicFileOptions;
using Tollomar::EntryName;
using Tollomar::FileSystem;
using Tollomar::FolderEntry;
using Tollomar::OwnFolder;
using Tollomar::WriteFolder;
using Tollomar::ReadOpen;
using Tollomar::UniqueFd;

// --- No change by path compiles ------------------------------------------------------------
//
// Each check asks whether a call is well-formed: a change through the seam
// or the atomic writer must name a held folder and an EntryName, and an
// EntryName is never made from a text but by its checked factory.

template <class Name, class = void>
struct CanUnlinkAt : std::false_type {};
template <class Name>
struct CanUnlinkAt<Name, std::void_t<decltype(std::declval<FileSystem&>().UnlinkAt(std::declval<WriteFolder>(), std::declval<Name>()))>>
    : std::true_type {};

template <class Name, class = void>
struct CanRmdirAt : std::false_type {};
template <class Name>
struct CanRmdirAt<Name, std::void_t<decltype(std::declval<FileSystem&>().RmdirAt(std::declval<WriteFolder>(), std::declval<Name>()))>>
    : std::true_type {};

template <class Name, class = void>
struct CanMkdirAt : std::false_type {};
template <class Name>
struct CanMkdirAt<Name, std::void_t<decltype(std::declval<FileSystem&>().MkdirAt(std::declval<WriteFolder>(), std::declval<Name>(), 0700))>>
    : std::true_type {};

template <class Name, class = void>
struct CanOpenAt : std::false_type {};
template <class Name>
struct CanOpenAt<Name, std::void_t<decltype(std::declval<FileSystem&>().OpenAt(std::declval<WriteFolder>(), std::declval<Name>(), O_WRONLY, 0))>>
    : std::true_type {};

template <class From, class To, class = void>
struct CanRenameAt : std::false_type {};
template <class From, class To>
struct CanRenameAt<From, To,
                   std::void_t<decltype(std::declval<FileSystem&>().RenameAt(std::declval<WriteFolder>(), std::declval<From>(), std::declval<WriteFolder>(),
                                                                             std::declval<To>(), 0u))>>
    : std::true_type {};

template <class Name, class = void>
struct CanLinkUnnamed : std::false_type {};
template <class Name>
struct CanLinkUnnamed<Name,
                      std::void_t<decltype(std::declval<FileSystem&>().LinkUnnamed(0, std::declval<WriteFolder>(), std::declval<Name>()))>>
    : std::true_type {};

template <class Folder, class = void>
struct CanOpenUnnamed : std::false_type {};
template <class Folder>
struct CanOpenUnnamed<Folder, std::void_t<decltype(std::declval<FileSystem&>().OpenUnnamed(std::declval<Folder>(),
                                                                                             O_WRONLY, 0600))>>
    : std::true_type {};

// A change names its folder by what a holder made (WriteFolder), never by a
// bare descriptor opened some other way.
template <class Folder, class = void>
struct UnlinkIn : std::false_type {};
template <class Folder>
struct UnlinkIn<Folder, std::void_t<decltype(std::declval<FileSystem&>().UnlinkAt(
                            std::declval<Folder>(), std::declval<const EntryName&>()))>> : std::true_type {};
template <class Folder, class = void>
struct OpenIn : std::false_type {};
template <class Folder>
struct OpenIn<Folder, std::void_t<decltype(std::declval<FileSystem&>().OpenAt(
                          std::declval<Folder>(), std::declval<const EntryName&>(), O_WRONLY, 0))>> : std::true_type {};
template <class Folder, class = void>
struct RenameIn : std::false_type {};
template <class Folder>
struct RenameIn<Folder, std::void_t<decltype(std::declval<FileSystem&>().RenameAt(
                            std::declval<Folder>(), std::declval<const EntryName&>(), std::declval<Folder>(),
                            std::declval<const EntryName&>(), 0u))>> : std::true_type {};
template <class Folder, class = void>
struct AtomicWriteIn : std::false_type {};
template <class Folder>
struct AtomicWriteIn<Folder, std::void_t<decltype(AtomicFile::WriteAt(std::declval<Folder>(),
                                                                      std::declval<const EntryName&>(), "x", 1))>>
    : std::true_type {};

// `U` named through `T`, so that a member that is missing fails the
// substitution instead of the program.
template <class T, class U>
struct Through {
  using type = U;
};
template <class T>
using Fs = typename Through<T, FileSystem>::type;
template <class T>
using Writer = typename Through<T, AtomicFile>::type;

// The path-taking forms of the seam are gone.
template <class = void, class = void>
struct HasOpenByPath : std::false_type {};
template <class T>
struct HasOpenByPath<T, std::void_t<decltype(std::declval<Fs<T>&>().Open("p", O_WRONLY | O_TRUNC, 0))>>
    : std::true_type {};
template <class = void, class = void>
struct HasRenameByPath : std::false_type {};
template <class T>
struct HasRenameByPath<T, std::void_t<decltype(std::declval<Fs<T>&>().Rename("a", "b"))>> : std::true_type {};
template <class = void, class = void>
struct HasRenameNoReplaceByPath : std::false_type {};
template <class T>
struct HasRenameNoReplaceByPath<T, std::void_t<decltype(std::declval<Fs<T>&>().RenameNoReplace("a", "b"))>>
    : std::true_type {};
template <class = void, class = void>
struct HasRemoveByPath : std::false_type {};
template <class T>
struct HasRemoveByPath<T, std::void_t<decltype(std::declval<Fs<T>&>().Remove("a"))>> : std::true_type {};
template <class = void, class = void>
struct HasUnlinkByPath : std::false_type {};
template <class T>
struct HasUnlinkByPath<T, std::void_t<decltype(std::declval<Fs<T>&>().Unlink("a"))>> : std::true_type {};
template <class = void, class = void>
struct HasRmdirByPath : std::false_type {};
template <class T>
struct HasRmdirByPath<T, std::void_t<decltype(std::declval<Fs<T>&>().Rmdir("a"))>> : std::true_type {};

// The one open by path reads: no flags can ask it to write.
template <class How, class = void>
struct CanOpenForReading : std::false_type {};
template <class How>
struct CanOpenForReading<How,
                         std::void_t<decltype(std::declval<FileSystem&>().OpenForReading("p", std::declval<How>()))>>
    : std::true_type {};

// The atomic writer: a folder and an entry, never a path.
template <class Name, class = void>
struct CanWriteAt : std::false_type {};
template <class Name>
struct CanWriteAt<Name, std::void_t<decltype(AtomicFile::WriteAt(std::declval<WriteFolder>(), std::declval<Name>(), "x", 1))>>
    : std::true_type {};
template <class Path, class = void>
struct HasWriteByPath : std::false_type {};
template <class Path>
struct HasWriteByPath<Path, std::void_t<decltype(Writer<Path>::Write(std::declval<Path>(), "x", 1))>>
    : std::true_type {};
template <class Path, class = void>
struct HasCopyByPath : std::false_type {};
template <class Path>
struct HasCopyByPath<Path, std::void_t<decltype(Writer<Path>::Copy(std::declval<Path>(), std::declval<Path>(), true,
                                                                 Tollomar::StopToken::Never()))>>
    : std::true_type {};

// A tree's folder is opened only through its trees, which give it the
// service's own files to refuse: no folder from any root and path.
template <class Folder, class = void>
struct CanOpenFromAnyRoot : std::false_type {};
template <class Folder>
struct CanOpenFromAnyRoot<Folder, std::void_t<decltype(std::declval<Folder&>().Open(
                                      std::declval<const wxString&>(), std::declval<const wxString&>()))>>
    : std::true_type {};
template <class Trees, class = void>
struct CanOpenThroughTrees : std::false_type {};
template <class Trees>
struct CanOpenThroughTrees<Trees,
                           std::void_t<decltype(std::declval<const Trees&>().OpenFolder(
                               std::declval<const wxString&>(), std::declval<Tollomar::TreeFolder*>()))>>
    : std::true_type {};

static_assert(!std::is_constructible<EntryName, const char*>::value, "an EntryName is made only by EntryName::Of");
static_assert(!std::is_constructible<EntryName, std::string>::value, "an EntryName is made only by EntryName::Of");
static_assert(!std::is_convertible<const char (&)[4], EntryName>::value, "no literal becomes an EntryName");

static_assert(CanUnlinkAt<const EntryName&>::value, "the form that names an entry compiles");
static_assert(!CanUnlinkAt<const char*>::value && !CanUnlinkAt<const char (&)[6]>::value &&
                  !CanUnlinkAt<std::string>::value,
              "no removal by a text");
static_assert(!CanRmdirAt<const char*>::value && !CanRmdirAt<std::string>::value, "no folder removal by a text");
static_assert(!CanMkdirAt<const char (&)[6]>::value && !CanMkdirAt<std::string>::value, "no folder made by a text");
static_assert(CanOpenAt<const EntryName&>::value && !CanOpenAt<const char (&)[6]>::value &&
                  !CanOpenAt<std::string>::value,
              "no open for writing by a text");
static_assert(CanRenameAt<const EntryName&, const EntryName&>::value, "the form that names entries compiles");
static_assert(!CanRenameAt<const char*, const EntryName&>::value && !CanRenameAt<const EntryName&, std::string>::value &&
                  !CanRenameAt<const char (&)[2], const char (&)[2]>::value,
              "no rename by a text");
static_assert(!CanLinkUnnamed<const char*>::value && !CanLinkUnnamed<std::string>::value, "no link by a text");
static_assert(CanOpenUnnamed<WriteFolder>::value && !CanOpenUnnamed<int>::value && !CanOpenUnnamed<const char*>::value,
              "an unnamed file in a held folder");
static_assert(UnlinkIn<WriteFolder>::value && OpenIn<WriteFolder>::value && RenameIn<WriteFolder>::value &&
                  AtomicWriteIn<WriteFolder>::value,
              "the forms that name a held folder compile");
static_assert(!UnlinkIn<int>::value && !OpenIn<int>::value && !RenameIn<int>::value && !AtomicWriteIn<int>::value,
              "no change in a folder named by a bare descriptor");
static_assert(!std::is_constructible<WriteFolder, int>::value && !std::is_convertible<int, WriteFolder>::value,
              "a WriteFolder is made only by a holder of folders");
static_assert(!HasOpenByPath<>::value && !HasRenameByPath<>::value && !HasRenameNoReplaceByPath<>::value &&
                  !HasRemoveByPath<>::value && !HasUnlinkByPath<>::value && !HasRmdirByPath<>::value,
              "the seam has no change by path");
static_assert(CanOpenForReading<ReadOpen>::value && !CanOpenForReading<int>::value,
              "the open by path takes no flags");
static_assert(CanWriteAt<const EntryName&>::value && !CanWriteAt<const char*>::value &&
                  !CanWriteAt<std::string>::value,
              "the atomic writer takes an entry");
static_assert(!HasWriteByPath<const char*>::value && !HasWriteByPath<std::string>::value &&
                  !HasCopyByPath<const char*>::value,
              "the atomic writer has no path form");
static_assert(CanOpenThroughTrees<Tollomar::PlacementTrees>::value &&
                  !CanOpenFromAnyRoot<Tollomar::TreeFolder>::value,
              "a tree's folder is opened only through its trees");

// --- What the factory refuses --------------------------------------------------------------

TEST(EntryName, AcceptsOneNameOfAFolderOnly) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"a.txt", true},
      {".hidden", true},
      {"..x", true},
      {"with space", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/etc", false},
      {"a/", false},
      {"../a", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    const EntryName name = EntryName::Of(c.name);
    EXPECT_EQ(c.accepted, name.ok()) << c.name;
    EXPECT_EQ(c.accepted, EntryName::Accepts(c.name)) << c.name;
    EXPECT_EQ(c.accepted ? c.name : std::string(), name.str()) << c.name;
  }
  EXPECT_FALSE(EntryName().ok());
}

// A refused name fails every change of the seam with EINVAL, and nothing
// outside the held folder (nor in it) is touched.
TEST(EntryName, RefusedNameChangesNothing) {
  toltest::TempDir dir("tol-entryname");
  ASSERT_EQ(0, mkdir(dir.file("in").c_str(), 0700));
  toltest::WriteFile(dir.file("victim"), "kept");
  const toltest::HeldLayout layout({dir.file("in")});
  const OwnFolder held = OwnFolder::Of(dir.file("in"));
  ASSERT_TRUE(held.ok());
  const WriteFolder folder = held.folder();
  FileSystem* fs = Tollomar::CurrentFileSystem();
  const EntryName outside = EntryName::Of("../victim");
  const EntryName plain = EntryName::Of("plain");
  ASSERT_FALSE(outside.ok());
  const struct {
    const char* what;
    std::function<int()> call;
  } calls[] = {
      {"OpenAt", [&] { return fs->OpenAt(folder, outside, O_WRONLY | O_TRUNC | O_CLOEXEC, 0); }},
      {"MkdirAt", [&] { return fs->MkdirAt(folder, outside, 0700); }},
      {"UnlinkAt", [&] { return fs->UnlinkAt(folder, outside); }},
      {"RmdirAt", [&] { return fs->RmdirAt(folder, outside); }},
      {"RenameAt from", [&] { return fs->RenameAt(folder, outside, folder, plain, 0); }},
      {"RenameAt to", [&] { return fs->RenameAt(folder, plain, folder, outside, 0); }},
      {"LinkUnnamed", [&] { return fs->LinkUnnamed(held.fd(), folder, outside); }},
  };
  for (const auto& c : calls) {
    errno = 0;
    EXPECT_EQ(-1, c.call()) << c.what;
    EXPECT_EQ(EINVAL, errno) << c.what;
  }
  AtomicFileOptions options;
  EXPECT_FALSE(AtomicFile::WriteAt(folder, outside, "x", 1, options));
  EXPECT_EQ("kept", toltest::ReadFile(dir.file("victim")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("in")));
}

// --- The read forms ------------------------------------------------------------------------

// Every read form opens what it says and only for reading: a write through
// what it gives fails and the file keeps its bytes; O_PATH names only, no
// link is followed where NoFollow says so, "." and ".." reach the folder
// itself and its parent.
TEST(ReadOpen, EachFormOpensWhatItSaysForReadingOnly) {
  toltest::TempDir dir("tol-readopen");
  ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0700));
  toltest::WriteFile(dir.file("sub/file"), "kept");
  ASSERT_EQ(0, symlink("file", dir.file("sub/link").c_str()));
  const UniqueFd sub(open(dir.file("sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(sub.ok());
  FileSystem* fs = Tollomar::CurrentFileSystem();
  const std::string file = dir.file("sub/file");
  const EntryName entry = EntryName::Of("file");
  const EntryName link = EntryName::Of("link");
  const struct {
    const char* what;
    std::function<int()> open;
    std::string reaches;  // "" when the open fails
    int error;
    bool nameOnly;
  } cases[] = {
      {"file by path", [&] { return fs->OpenForReading(file.c_str(), ReadOpen::File); }, file, 0, false},
      {"file no wait, no tty", [&] { return fs->OpenForReading(file.c_str(), ReadOpen::NoFollowNoWait); },
       file, 0, false},
      {"link followed", [&] { return fs->OpenForReadingAt(sub.get(), link, ReadOpen::File); }, file, 0,
       false},
      {"link not followed", [&] { return fs->OpenForReadingAt(sub.get(), link, ReadOpen::FileNoFollow); }, "",
       ELOOP, false},
      {"name only", [&] { return fs->OpenForReadingAt(sub.get(), entry, ReadOpen::Name); }, file, 0, true},
      {"a file is no folder", [&] { return fs->OpenForReadingAt(sub.get(), entry, ReadOpen::Folder); }, "",
       ENOTDIR, false},
      {"the folder again", [&] { return fs->OpenFolderAgain(sub.get(), ReadOpen::Folder); }, dir.file("sub"),
       0, false},
      {"its parent, named only",
       [&] { return fs->OpenParentFolder(sub.get(), ReadOpen::Folder | ReadOpen::Name); }, dir.path(), 0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    const UniqueFd fd(c.open());
    if (c.reaches.empty()) {
      EXPECT_FALSE(fd.ok());
      EXPECT_EQ(c.error, errno);
      continue;
    }
    ASSERT_TRUE(fd.ok()) << errno;
    EXPECT_TRUE(FileIdentity::OfFd(fd.get()).SameFile(FileIdentity::At(AT_FDCWD, c.reaches.c_str())));
    const int flags = fcntl(fd.get(), F_GETFL);
    EXPECT_EQ(O_RDONLY, flags & O_ACCMODE);
    EXPECT_EQ(c.nameOnly, (flags & O_PATH) != 0);
    EXPECT_EQ(-1, write(fd.get(), "x", 1));
  }
  EXPECT_EQ("kept", toltest::ReadFile(file));
}

// A change through the seam never follows a link planted at the name,
// whatever flags its caller gave; a test's file system sees the flag too.
TEST(FileSystem, OpenAtNeverFollowsALinkAtTheName) {
  toltest::TempDir dir("tol-openat");
  ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0700));
  toltest::WriteFile(dir.file("target"), "kept");
  ASSERT_EQ(0, symlink(dir.file("target").c_str(), dir.file("sub/own").c_str()));
  const toltest::HeldLayout layout({dir.file("sub")});
  const OwnFolder sub = OwnFolder::Of(dir.file("sub"));
  ASSERT_TRUE(sub.ok());
  struct Seen : FileSystem {
    int OpenAt(int folder, const EntryName& name, int flags, mode_t mode) override {
      given = flags;
      return FileSystem::OpenAt(folder, name, flags, mode);
    }
    int given = 0;
  } seen;
  FileSystem& fs = seen;
  const int forms[] = {O_WRONLY | O_TRUNC, O_RDWR | O_CREAT, O_WRONLY | O_APPEND, O_RDONLY};
  for (const int flags : forms) {
    SCOPED_TRACE(flags);
    errno = 0;
    const UniqueFd fd(fs.OpenAt(sub.folder(), EntryName::Of("own"), flags | O_CLOEXEC, 0600));
    EXPECT_FALSE(fd.ok());
    EXPECT_EQ(ELOOP, errno);
    EXPECT_NE(0, seen.given & O_NOFOLLOW);
  }
  EXPECT_EQ("kept", toltest::ReadFile(dir.file("target")));
}

// --- The one splitter ----------------------------------------------------------------------

TEST(FolderEntry, HoldsTheFolderOfAPathAndItsLastName) {
  toltest::TempDir dir("tol-folderentry");
  ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0700));
  const toltest::HeldLayout layout({dir.path(), "."});
  const struct {
    std::string path;
    bool ok;
    std::string name;
    int error;
  } cases[] = {
      {dir.file("sub/f"), true, "f", 0},
      {dir.file("new"), true, "new", 0},
      {dir.file("missing/f"), false, "f", ENOENT},
      {dir.file("sub/"), false, "", EINVAL},
      {dir.file("sub/."), false, "", EINVAL},
      {dir.file("sub/.."), false, "", EINVAL},
      {"", false, "", EINVAL},
      // A NUL in the folder's part would name another folder.
      {dir.file("sub") + std::string(1, '\0') + "x/f", false, "f", EINVAL},
  };
  for (const auto& c : cases) {
    const FolderEntry at = FolderEntry::Of(c.path);
    EXPECT_EQ(c.ok, at.ok()) << c.path;
    EXPECT_EQ(c.name, at.name().str()) << c.path;
    EXPECT_EQ(c.error, at.error()) << c.path;
  }
  // The folder held is the path's folder: what is made through it lies there.
  const FolderEntry at = FolderEntry::Of(dir.file("sub/f"));
  ASSERT_TRUE(AtomicFile::WriteAt(at.folder(), at.name(), "bytes", 5));
  EXPECT_EQ("bytes", toltest::ReadFile(dir.file("sub/f")));
  EXPECT_EQ(0, at.Unlink());
  EXPECT_FALSE(toltest::PathExists(dir.file("sub/f")));
  // A name alone is an entry of the working folder.
  const FolderEntry here = FolderEntry::Of(std::string("plain"));
  EXPECT_TRUE(here.ok());
  EXPECT_EQ("plain", here.name().str());
  // A folder made at the entry, or one standing there, will do; a file
  // there will not.
  EXPECT_EQ(0, FolderEntry::Of(dir.file("made")).MakeFolder(0700));
  struct stat made {};
  EXPECT_TRUE(stat(dir.file("made").c_str(), &made) == 0 && S_ISDIR(made.st_mode));
  EXPECT_EQ(0, FolderEntry::Of(dir.file("made")).MakeFolder(0700));
  toltest::WriteFile(dir.file("plainfile"), "x");
  EXPECT_EQ(-1, FolderEntry::Of(dir.file("plainfile")).MakeFolder(0700));
  EXPECT_EQ(ENOTDIR, errno);
}

// Only the layout's own folders, and what lies in the whole ones, are
// given: the parent of a document folder, a path outside every own folder
// (one a task row names), a way out through ".." or a link are refused,
// and a build with assertions stops on the refusal (a fault of the code
// that asked). A folder of the layout made after the start is given too.
TEST(OwnFolder, OnlyTheLayoutsOwnFoldersAreGiven) {
  toltest::TempDir dir("tol-ownfolder");
  for (const char* folder : {"docs", "docs/in", "own", "own/sub", "own/docs", "named"})
    ASSERT_EQ(0, mkdir(dir.file(folder).c_str(), 0700));
  ASSERT_EQ(0, symlink(dir.file("docs/in").c_str(), dir.file("own/link").c_str()));
  toltest::WriteFile(dir.file("docs/in/document"), "kept");
  toltest::WriteFile(dir.file("victim"), "kept");
  // own/docs: a document folder where no layout the rule accepts has one.
  const toltest::HeldLayout layout({dir.file("own"), dir.file("later/made")},
                                   {dir.file("docs/in"), dir.file("own/docs")});
  const struct {
    std::string path;
    bool given;
    // The refusal's words; empty: not given, but no fault of the caller.
    const char* refusal;
  } cases[] = {
      {dir.file("own"), true, ""},
      {dir.file("own/") + "/./sub/", true, ""},
      {dir.file("own/link"), false, ""},
      {dir.file("own/missing"), false, ""},
      {dir.file("docs"), false, "no own folder of the layout holds it"},
      {dir.path(), false, "no own folder of the layout holds it"},
      {dir.file("named"), false, "no own folder of the layout holds it"},
      {dir.file("own/../docs"), false, "goes up through"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
#ifdef NDEBUG
    EXPECT_EQ(c.given, OwnFolder::Of(c.path).ok());
#else
    if (*c.refusal != 0)
      EXPECT_DEATH(OwnFolder::Of(c.path), c.refusal);
    else
      EXPECT_EQ(c.given, OwnFolder::Of(c.path).ok());
#endif
  }
  // A file outside every own folder is never removed by its path, nor is
  // a document folder an entry to rename or remove.
#ifdef NDEBUG
  EXPECT_EQ(-1, FolderEntry::Of(dir.file("victim")).Unlink());
  EXPECT_EQ(EPERM, FolderEntry::Of(dir.file("own/docs")).error());
#else
  EXPECT_DEATH(FolderEntry::Of(dir.file("victim")).Unlink(), "no own folder of the layout holds it");
  EXPECT_DEATH(FolderEntry::Of(dir.file("own/docs")), "lies in the document folder");
#endif
  EXPECT_EQ("kept", toltest::ReadFile(dir.file("victim")));
  EXPECT_EQ("kept", toltest::ReadFile(dir.file("docs/in/document")));
  EXPECT_TRUE(FolderEntry::Of(dir.file("own/sub/f")).ok());
  // Missing at the start: made below the deepest folder that stood, then given.
  ASSERT_EQ(0, mkdir(dir.file("later").c_str(), 0700));
  EXPECT_FALSE(OwnFolder::Of(dir.file("later/made")).ok());
  EXPECT_EQ(0, FolderEntry::Of(dir.file("later/made")).MakeFolder(0700));
  EXPECT_TRUE(OwnFolder::Of(dir.file("later/made")).ok());
}

// Before a layout is held, and once the last is let go, no path gives an
// own folder. What a process keeps of a core's layout for its logs (the
// folders the log settings put there) outlives the core; the rest goes
// with it.
TEST(OwnFolder, NoneWithoutALayoutAndOnlyTheLogFoldersAfterTheCore) {
  toltest::TempDir dir("tol-nolayout");
  for (const char* folder : {"syslog", "state"}) ASSERT_EQ(0, mkdir(dir.file(folder).c_str(), 0700));
  toltest::WriteFile(dir.file("state/record"), "kept");
  const auto refused = [](const std::string& path, const char* why) {
#ifdef NDEBUG
    (void)why;
    EXPECT_EQ(EPERM, OwnFolder::Of(path).error()) << path;
#else
    EXPECT_DEATH(OwnFolder::Of(path), why) << path;
#endif
  };
  refused(dir.file("state"), "no layout is held");
  refused(dir.file("syslog"), "no layout is held");
#ifdef NDEBUG
  EXPECT_EQ(-1, FolderEntry::Of(dir.file("state/record")).Unlink());
#else
  EXPECT_DEATH(FolderEntry::Of(dir.file("state/record")).Unlink(), "no layout is held");
#endif
  EXPECT_EQ("kept", toltest::ReadFile(dir.file("state/record")));

  int core = 0, process = 0;
  Tollomar::FolderLayout layout;
  layout.AddOwn("TOLLOMAR_SYSLOG_FILE", PathText(dir.file("syslog")), Tollomar::FolderLayout::Reach::Named);
  layout.AddOwn("--svchome", PathText(dir.file("state")), Tollomar::FolderLayout::Reach::Whole);
  ASSERT_TRUE(layout.Hold(&core).empty());
  Tollomar::FolderLayout::KeepLogFolders(&core, &process);
  const toltest::OnExit forget([&] {
    Tollomar::FolderLayout::Forget(&core);
    Tollomar::FolderLayout::Forget(&process);
  });
  EXPECT_TRUE(OwnFolder::Of(dir.file("state")).ok());
  Tollomar::FolderLayout::Forget(&core);
  EXPECT_TRUE(OwnFolder::Of(dir.file("syslog")).ok());
  refused(dir.file("state"), "no own folder of the layout holds it");
  Tollomar::FolderLayout::Forget(&process);
  refused(dir.file("syslog"), "no layout is held");
}

// A layout whose own folder others may change is refused, naming it and
// why.
TEST(OwnFolder, HeldOnlyWhenNobodyElseMayChangeIt) {
  toltest::TempDir dir("tol-ownheld");
  ASSERT_EQ(0, mkdir(dir.file("own").c_str(), 0700));
  ASSERT_EQ(0, mkdir(dir.file("open").c_str(), 0700));
  ASSERT_EQ(0, chmod(dir.file("open").c_str(), 0777 & ~S_ISVTX));
  Tollomar::FolderLayout layout;
  layout.AddOwn("own-setting", PathText(dir.file("own")), Tollomar::FolderLayout::Reach::Whole);
  layout.AddOwn("open-setting", PathText(dir.file("open")), Tollomar::FolderLayout::Reach::Named);
  const toltest::OnExit forget([&] { Tollomar::ForgetDocumentFolders(&dir); });
  const std::vector<Tollomar::FolderLayout::Fault> faults = layout.Hold(&dir);
  ASSERT_EQ(1u, faults.size());
  EXPECT_EQ(dir.file("open"), std::string(faults[0].folder.utf8_str()));
  const std::string text(faults[0].text.utf8_str());
  EXPECT_NE(std::string::npos, text.find(dir.file("open") + " (")) << text;
  EXPECT_NE(std::string::npos, text.find(" open-setting)")) << text;
  EXPECT_NE(std::string::npos, text.find("mode 0777")) << text;
  EXPECT_TRUE(OwnFolder::Of(dir.file("own")).ok());
}

// Of the files written before a layout is held, only those the operator
// names are given, with what is kept beside them under their names: a path
// a task row names, a name that only begins like a noted one, a way out
// through ".." are refused, and nothing is removed or renamed there.
TEST(ConfiguredFile, OnlyTheNotedFilesAndWhatIsKeptBesideThemAreGiven) {
  toltest::TempDir dir("tol-configured");
  toltest::WriteFile(dir.file("config.xml"), "settings");
  toltest::WriteFile(dir.file("victim"), "kept");
  ASSERT_EQ(0, mkdir(dir.file("etc").c_str(), 0700));
  ASSERT_EQ(0, mkdir(dir.file("bin").c_str(), 0700));
  Tollomar::NoteConfiguredFile(dir.file("config.xml"));
  // As an operator may name it: through "..".
  Tollomar::NoteConfiguredFile(dir.file("bin/../etc/readers.xml"));
  const struct {
    std::string path;
    bool given;
  } cases[] = {
      {dir.file("config.xml"), true},
      {dir.file("./config.xml"), true},
      {dir.file("config.xml_bak"), true},
      {dir.file("config.xml_"), true},
      {dir.file("config.xml.broken-20261218000000"), true},
      {dir.file("bin/../etc/readers.xml"), true},
      {dir.file("bin/../etc/readers.xml.broken-20261218000000"), true},
      {dir.file("victim"), false},
      {dir.file("config.xml2"), false},
      {dir.file("config.xml.tmp"), false},
      {dir.file("sub/config.xml"), false},
      {dir.file("sub/../config.xml"), false},
      {dir.file("bin/../victim"), false},
      {dir.file("bin/../etc/../victim"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
#ifdef NDEBUG
    EXPECT_EQ(c.given, FolderEntry::OfConfigured(c.path).ok());
#else
    if (c.given)
      EXPECT_TRUE(FolderEntry::OfConfigured(c.path).ok());
    else
      EXPECT_DEATH(FolderEntry::OfConfigured(c.path), "refused");
#endif
  }
  EXPECT_EQ("kept", toltest::ReadFile(dir.file("victim")));

  // A noted file is set aside only under a name kept beside it as damaged.
  const Tollomar::ConfiguredEntry entry = FolderEntry::OfConfigured(dir.file("config.xml"));
  for (const char* aside : {"victim", "config.xml.broken-", "config.xml_bak", "other.broken-1"}) {
    SCOPED_TRACE(aside);
#ifdef NDEBUG
    EXPECT_EQ(-1, entry.SetAside(EntryName::Of(aside)));
#else
    EXPECT_DEATH(entry.SetAside(EntryName::Of(aside)), "refused");
#endif
  }
  EXPECT_EQ("kept", toltest::ReadFile(dir.file("victim")));
  EXPECT_EQ(0, entry.SetAside(EntryName::Of("config.xml.broken-1")));
  EXPECT_EQ("settings", toltest::ReadFile(dir.file("config.xml.broken-1")));
  EXPECT_FALSE(toltest::PathExists(dir.file("config.xml")));
}

// A context's default files in its home are given only until the operator
// names others, and a context's files only while it lives; a file named
// twice stays given while one still names it.
TEST(ConfiguredFile, AContextNotesOnlyTheFilesItNamesNow) {
  toltest::TempDir dir("tol-configured-context");
  ASSERT_EQ(0, mkdir(dir.file("etc").c_str(), 0700));
  ApplicationContext context("Tollomar", "2.4.0.0", wxString::FromUTF8(dir.path().c_str()));
  ApplicationContext other("Tollomar", "2.4.0.0", wxString::FromUTF8(dir.path().c_str()));
  const std::string defaultConfig = PathBytes(context.GetConfigfile());
  const std::string defaultReaders = PathBytes(context.GetReaderConfigLocation());
  context.SetConfigfile(wxString::FromUTF8(dir.file("etc/config.xml").c_str()));
  context.SetReaderConfigLocation(wxString::FromUTF8(dir.file("etc/readers.xml").c_str()));
  // `other` still names the defaults.
  EXPECT_TRUE(FolderEntry::OfConfigured(defaultConfig).ok());
  other.SetConfigfile(wxString::FromUTF8(dir.file("etc/config.xml").c_str()));
  other.SetReaderConfigLocation(wxString::FromUTF8(dir.file("etc/readers.xml").c_str()));
  EXPECT_TRUE(FolderEntry::OfConfigured(dir.file("etc/config.xml")).ok());
  EXPECT_TRUE(FolderEntry::OfConfigured(dir.file("etc/readers.xml_bak")).ok());
  {
    ApplicationContext ended("Tollomar", "2.4.0.0", wxString::FromUTF8(dir.path().c_str()));
    ended.SetConfigfile(wxString::FromUTF8(dir.file("etc/ended.xml").c_str()));
    EXPECT_TRUE(FolderEntry::OfConfigured(dir.file("etc/ended.xml")).ok());
  }
  for (const std::string& path : {defaultConfig, defaultReaders, dir.file("etc/ended.xml")}) {
    SCOPED_TRACE(path);
#ifdef NDEBUG
    EXPECT_FALSE(FolderEntry::OfConfigured(path).ok());
#else
    EXPECT_DEATH(FolderEntry::OfConfigured(path), "refused");
#endif
  }
}

}  // namespace
