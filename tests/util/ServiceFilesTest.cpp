// The service's own files and folders: whatever a configured tree holds,
// no folder opened through the trees reaches them, by name, link, hard
// link or a folder made after they were named.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "support/BindMount.h"
#include "support/MissingSoftware.h"
#include "support/OdbcSetup.h"
#include "support/TestSupport.h"
#include "util/OdbcConnection.h"
#include "util/ServiceFiles.h"
#include "util/TreeFolder.h"
#include "util/UniqueFd.h"

using Tollomar::ServiceFiles;
using Tollomar::TreeFolder;

namespace {

wxString W(const std::string& path) { return wxString(path.c_str(), wxConvFile); }

// A home that is also the tree's root, as with the task folders unset:
// config.xml, the key file not made yet, state/ and log/ (made only after
// it was named), and spool/ for the clients.
class OwnHome : public ::testing::Test {
 public:
  OwnHome() : own(new ServiceFiles()) {
    toltest::WriteFile(Home("config.xml"), "config");
    mkdir(Home("state").c_str(), 0700);
    mkdir(Home("spool").c_str(), 0755);
    own->AddFile(W(Home("config.xml")));
    own->AddFile(W(Home(".tollomar.key")));
    own->AddFolder(W(Home("state")));
    own->AddFolder(W(Home("log")));
    mkdir(Home("log").c_str(), 0700);
    trees.Add(W(home.path()));
    trees.SetServiceFiles(own);
  }
  std::string Home(const std::string& name) const { return home.file(name); }
  TreeFolder Open(const std::string& folder, TreeFolder::Status* status, bool create = false) {
    TreeFolder opened;
    *status = trees.OpenFolder(W(folder.empty() ? home.path() : Home(folder)), &opened, create);
    return opened;
  }
  // Opens `folder` through a tree whose root is spool/ (the verdicts live
  // in `own`, so a fresh tree per open keeps them).
  TreeFolder::Status OpenBelowSpool(const std::string& folder, bool create = false) {
    Tollomar::PlacementTrees spoolTrees;
    spoolTrees.Add(W(Home("spool")));
    spoolTrees.SetServiceFiles(own);
    TreeFolder opened;
    return spoolTrees.OpenFolder(W(Home(folder)), &opened, create);
  }

  toltest::TempDir home{"tol-ownhome"};
  std::shared_ptr<ServiceFiles> own;
  Tollomar::PlacementTrees trees;
};

struct ChangeCase {
  const char* name;
  std::function<bool(TreeFolder&)> change;
  bool allowed;
};

TEST_F(OwnHome, NoChangeThroughTheTreesReachesTheServicesFiles) {
  ASSERT_EQ(0, link(Home("config.xml").c_str(), Home("spool/hard").c_str()));
  ASSERT_EQ(0, symlink(Home("config.xml").c_str(), Home("spool/soft").c_str()));
  toltest::WriteFile(Home("spool/doc"), "doc");
  const std::vector<ChangeCase> cases = {
      {"write the configuration", [](TreeFolder& f) { return f.WriteIn("config.xml", "x", 1); }, false},
      {"make the key file before the service does",
       [](TreeFolder& f) {
         Tollomar::AtomicFileOptions fresh;
         fresh.replace = false;
         return f.WriteIn(".tollomar.key", "x", 1, fresh);
       },
       false},
      {"name a file of no name as the key file",
       [](TreeFolder& f) {
         Tollomar::UniqueFd unnamed(f.OpenUnnamedIn(0600));
         return unnamed.ok() && f.LinkIn(unnamed.get(), ".tollomar.key");
       },
       false},
      {"set the configuration aside", [](TreeFolder& f) { return f.SetAside("config.xml"); }, false},
      {"rename it", [](TreeFolder& f) { return f.Rename("config.xml", "taken.xml", false); }, false},
      {"rename a file over it", [](TreeFolder& f) { return f.Rename("spool", "config.xml", true); }, false},
      {"remove the state folder", [](TreeFolder& f) { return f.RemoveFolder("state"); }, false},
      {"a new name beside them", [](TreeFolder& f) { return f.WriteIn("result.p7s", "x", 1); }, true},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TreeFolder::Status status;
    TreeFolder folder = Open("", &status);
    ASSERT_EQ(TreeFolder::Status::Opened, status);
    EXPECT_EQ(c.allowed, c.change(folder));
    if (!c.allowed) {
      EXPECT_EQ(EPERM, folder.error());
    }
  }
  EXPECT_EQ("config", toltest::ReadFile(Home("config.xml")));
  EXPECT_FALSE(toltest::PathExists(Home(".tollomar.key")));
  EXPECT_TRUE(toltest::PathExists(Home("state")));

  // In a client's folder: a hard link is the file itself, a symbolic link
  // only itself (replacing it leaves the file alone).
  TreeFolder::Status status;
  TreeFolder spool = Open("spool", &status);
  ASSERT_EQ(TreeFolder::Status::Opened, status);
  EXPECT_TRUE(spool.IsServiceFile("hard"));
  EXPECT_FALSE(spool.WriteIn("hard", "x", 1));
  EXPECT_FALSE(spool.RemoveIfSame("hard", FileIdentity::Of(W(Home("spool/hard")))));
  EXPECT_FALSE(spool.IsServiceFile("soft"));
  EXPECT_TRUE(spool.WriteIn("soft", "x", 1));
  EXPECT_FALSE(spool.IsServiceFile("doc"));
  EXPECT_EQ("config", toltest::ReadFile(Home("config.xml")));
}

TEST_F(OwnHome, FoldersOfTheServiceAreNeverOpenedNorMadeThroughTheTrees) {
  mkdir(Home("state/remote").c_str(), 0700);
  struct FolderCase {
    const char* folder;
    bool create;
    TreeFolder::Status status;
  };
  const std::vector<FolderCase> cases = {
      {"state", false, TreeFolder::Status::Own},
      {"state/remote", false, TreeFolder::Status::Own},
      {"state/new", true, TreeFolder::Status::Own},
      // Made after it was named: found by its name on the way up.
      {"log", false, TreeFolder::Status::Own},
      {"log/2024", true, TreeFolder::Status::Own},
      {"spool", false, TreeFolder::Status::Opened},
      {"spool/new", true, TreeFolder::Status::Opened},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.folder);
    TreeFolder::Status status;
    TreeFolder folder = Open(c.folder, &status, c.create);
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.status == TreeFolder::Status::Opened, folder.ok());
  }
  EXPECT_FALSE(toltest::PathExists(Home("state/new")));
  EXPECT_FALSE(toltest::PathExists(Home("log/2024")));

  // Paths as a task names them: links followed to what they reach.
  ASSERT_EQ(0, symlink(Home("state").c_str(), Home("spool/to-state").c_str()));
  EXPECT_TRUE(own->HoldsPath(W(Home("spool/../config.xml"))));
  EXPECT_TRUE(own->HoldsPath(W(Home("spool/to-state/x"))));
  EXPECT_TRUE(own->HoldsPath(W(Home("state/not-yet"))));
  EXPECT_TRUE(own->HoldsPath(W(Home(".tollomar.key"))));
  EXPECT_FALSE(own->HoldsPath(W(Home("spool/doc"))));
  EXPECT_FALSE(own->HoldsPath(W(home.path())));
}

// What lies at and above a tree's root is looked at once for many opens:
// the verdict still follows the service's files added since and a root
// whose path now leads elsewhere.
TEST_F(OwnHome, ARootsVerdictFollowsAdditionsAndWhatItsPathLeadsTo) {
  mkdir(Home("spool/in").c_str(), 0755);
  const auto open = [&](const std::string& folder) { return OpenBelowSpool(folder); };
  EXPECT_EQ(TreeFolder::Status::Opened, open("spool"));
  EXPECT_EQ(TreeFolder::Status::Opened, open("spool/in"));

  // The root's path made to lead into the state folder.
  ASSERT_EQ(0, rename(Home("spool").c_str(), Home("spool.old").c_str()));
  ASSERT_EQ(0, symlink(Home("state").c_str(), Home("spool").c_str()));
  mkdir(Home("state/in").c_str(), 0700);
  EXPECT_EQ(TreeFolder::Status::Own, open("spool"));
  EXPECT_EQ(TreeFolder::Status::Own, open("spool/in"));
  ASSERT_EQ(0, unlink(Home("spool").c_str()));
  ASSERT_EQ(0, rename(Home("spool.old").c_str(), Home("spool").c_str()));
  EXPECT_EQ(TreeFolder::Status::Opened, open("spool/in"));

  // The folder above the root named the service's after it was opened.
  own->AddFolder(W(home.path()));
  EXPECT_EQ(TreeFolder::Status::Own, open("spool"));
  EXPECT_EQ(TreeFolder::Status::Own, open("spool/in"));
}

// The root itself moved into a service folder, its path then leading
// there: the verdict on what lies above it must not outlive the move.
TEST_F(OwnHome, ARootMovedIntoAServiceFolderIsOwnAtOnce) {
  mkdir(Home("spool/in").c_str(), 0755);
  const auto open = [&](const std::string& folder, bool create) { return OpenBelowSpool(folder, create); };
  ASSERT_EQ(TreeFolder::Status::Opened, open("spool/in", false));

  ASSERT_EQ(0, rename(Home("spool").c_str(), Home("state/spool").c_str()));
  ASSERT_EQ(0, symlink(Home("state/spool").c_str(), Home("spool").c_str()));
  EXPECT_EQ(TreeFolder::Status::Own, open("spool", false));
  EXPECT_EQ(TreeFolder::Status::Own, open("spool/in", false));
  EXPECT_EQ(TreeFolder::Status::Own, open("spool/made", true));
  EXPECT_FALSE(toltest::PathExists(Home("state/spool/made")));

  // Back, then renamed in its place to a name the service keeps for a
  // folder it makes later.
  ASSERT_EQ(0, unlink(Home("spool").c_str()));
  ASSERT_EQ(0, rename(Home("state/spool").c_str(), Home("spool").c_str()));
  own->AddFolder(W(Home("work")));
  ASSERT_EQ(TreeFolder::Status::Opened, open("spool/in", false));
  ASSERT_EQ(0, rename(Home("spool").c_str(), Home("work").c_str()));
  ASSERT_EQ(0, symlink(Home("work").c_str(), Home("spool").c_str()));
  EXPECT_EQ(TreeFolder::Status::Own, open("spool/in", false));
}

// The same once the folder above the root has been still for a while and
// the verdict on what lies above the root is kept: a rename to the
// service's name, or a mount of the root over it (which leaves the folder
// above as it was), is seen at the next open all the same.
TEST_F(OwnHome, ARootRenamedToAServiceNameIsOwnWhileItsVerdictIsKept) {
  mkdir(Home("spool/in").c_str(), 0755);
  mkdir(Home("work").c_str(), 0700);
  own->AddFolder(W(Home("work")));
  const auto open = [&](const std::string& folder) { return OpenBelowSpool(folder); };
  // The home's last change lies well behind the clock's tick.
  ASSERT_TRUE(toltest::WaitFor(
      [&] {
        struct stat above {};
        struct timespec now {};
        if (stat(home.path().c_str(), &above) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
        return (now.tv_sec - above.st_ctim.tv_sec) * 1000000000LL + (now.tv_nsec - above.st_ctim.tv_nsec) >
               200LL * 1000 * 1000;
      },
      std::chrono::seconds(10)));
  ASSERT_EQ(TreeFolder::Status::Opened, open("spool/in"));
  ASSERT_EQ(TreeFolder::Status::Opened, open("spool/in"));

  {
    const toltest::BindMount shown(Home("spool"), Home("work"));
    if (!shown.ok()) {
      std::cout << "not tried, " << shown.why() << ": the mount" << std::endl;
    } else {
      EXPECT_EQ(TreeFolder::Status::Own, open("spool/in"));
    }
  }
  ASSERT_EQ(0, rmdir(Home("work").c_str()));

  ASSERT_EQ(0, rename(Home("spool").c_str(), Home("work").c_str()));
  ASSERT_EQ(0, symlink(Home("work").c_str(), Home("spool").c_str()));
  EXPECT_EQ(TreeFolder::Status::Own, open("spool/in"));
  EXPECT_EQ(TreeFolder::Status::Own, open("spool"));
}

// A file the process holds a POSIX lock on (SQLite's WAL, say, made only
// after it was named): whatever name in a tree others write reaches it,
// OpenForReading never opens it, so its lock outlives every attempt.
TEST_F(OwnHome, AServiceFileIsNeverOpenedWhateverNameReachesIt) {
  const std::string wal = Home("tasks.db-wal");
  own->AddFile(W(wal));
  toltest::WriteFile(wal, "wal");
  // The probe's own descriptor stays open: closing it would drop the lock.
  Tollomar::UniqueFd probe(open(wal.c_str(), O_RDWR | O_CLOEXEC));
  Tollomar::UniqueFd locked(open(wal.c_str(), O_RDWR | O_CLOEXEC));
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(0, fcntl(locked.get(), F_SETLK, &whole));
  // An OFD lock conflicts with the process's own POSIX lock.
  const auto stillLocked = [&] {
    struct flock test {};
    test.l_type = F_WRLCK;
    test.l_whence = SEEK_SET;
    return fcntl(probe.get(), F_OFD_GETLK, &test) == 0 && test.l_type != F_UNLCK;
  };
  ASSERT_TRUE(stillLocked());

  toltest::WriteFile(Home("spool/plain.pdf"), "pdf");
  ASSERT_EQ(0, link(wal.c_str(), Home("spool/linked").c_str()));
  ASSERT_EQ(0, symlink(wal.c_str(), Home("spool/symlinked").c_str()));
  ASSERT_EQ(0, mkfifo(Home("spool/fifo").c_str(), 0600));
  // A file that took the WAL's name later is the service's; the one it
  // replaced (still linked in the spool folder) is no more.
  const Tollomar::UniqueFd spool(open(Home("spool").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const Tollomar::UniqueFd homeFd(open(home.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct Case {
    const char* name;
    int folder;
    const char* entry;
    Tollomar::NamedOpen expected;
  } cases[] = {
      {"its own name", homeFd.get(), "tasks.db-wal", Tollomar::NamedOpen::Own},
      {"a hard link", spool.get(), "linked", Tollomar::NamedOpen::Own},
      {"a symbolic link", spool.get(), "symlinked", Tollomar::NamedOpen::NotRegular},
      {"a FIFO", spool.get(), "fifo", Tollomar::NamedOpen::NotRegular},
      {"a document", spool.get(), "plain.pdf", Tollomar::NamedOpen::Opened},
      {"nothing", spool.get(), "missing", Tollomar::NamedOpen::Gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tollomar::NamedOpen result = Tollomar::NamedOpen::Failed;
    const Tollomar::UniqueFd opened = Tollomar::OpenForReading(c.folder, c.entry, *own, &result);
    EXPECT_EQ(c.expected, result);
    EXPECT_EQ(c.expected == Tollomar::NamedOpen::Opened, opened.ok());
    EXPECT_TRUE(stillLocked());
  }
  // Besides the set given: the published sets, by what the file is.
  const ServiceFiles none;
  Tollomar::NamedOpen result = Tollomar::NamedOpen::Failed;
  ServiceFiles::Publish(own);
  EXPECT_FALSE(Tollomar::OpenForReading(spool.get(), "linked", none, &result).ok());
  EXPECT_EQ(Tollomar::NamedOpen::Own, result);
  EXPECT_TRUE(stillLocked());

  toltest::WriteFile(Home("new-wal"), "wal again");
  ASSERT_EQ(0, link(Home("new-wal").c_str(), Home("spool/new-linked").c_str()));
  ASSERT_EQ(0, rename(Home("new-wal").c_str(), wal.c_str()));
  Tollomar::OpenForReading(spool.get(), "new-linked", none, &result);
  EXPECT_EQ(Tollomar::NamedOpen::Own, result);
  // The file it replaced was found at the service's name: it stays the
  // service's by what it is, locked or not.
  Tollomar::OpenForReading(spool.get(), "linked", none, &result);
  EXPECT_EQ(Tollomar::NamedOpen::Own, result);
  EXPECT_TRUE(stillLocked());
  locked.Reset();
  probe.Reset();
  EXPECT_FALSE(Tollomar::OpenForReading(spool.get(), "linked", none, &result).ok());
  EXPECT_EQ(Tollomar::NamedOpen::Own, result);
  // A reader's descriptor holds no file against another open.
  const Tollomar::UniqueFd opened = Tollomar::OpenForReading(spool.get(), "plain.pdf", none, &result);
  EXPECT_EQ(Tollomar::NamedOpen::Opened, result);
  Tollomar::OpenForReading(spool.get(), "plain.pdf", none, &result);
  EXPECT_EQ(Tollomar::NamedOpen::Opened, result);
}

// Every file in the service's folders is theirs by what it is, whatever
// name reaches it from a client's folder: another hard link, a bind mount
// of the file or of a folder below them; and so is a database where its
// connection registered it, in whatever folder. A name that would need a
// link or ".." to get there reaches nothing.
TEST_F(OwnHome, AFileInTheServicesFoldersIsTheirsByAnyName) {
  toltest::WriteFile(Home("log/tollomar-2024-01-01.log"), "an earlier day");
  mkdir(Home("state/remote").c_str(), 0700);
  toltest::WriteFile(Home("state/remote/work.pdf"), "prepared");
  toltest::WriteFile(Home("state/soap.journal"), "journal");
  ASSERT_EQ(0, link(Home("log/tollomar-2024-01-01.log").c_str(), Home("spool/old-log.pdf").c_str()));
  ASSERT_EQ(0, link(Home("state/soap.journal").c_str(), Home("spool/journal.pdf").c_str()));
  ASSERT_EQ(0, symlink(Home("log").c_str(), Home("spool/to-log").c_str()));
  // A database outside every folder of the service's, open (and locked)
  // in this process and registered as its connection registers it.
  toltest::WriteFile(Home("spool/elsewhere.db"), "database");
  ASSERT_EQ(0, link(Home("spool/elsewhere.db").c_str(), Home("spool/db-link.pdf").c_str()));
  own->AddDatabase(Home("spool/elsewhere.db"));
  const Tollomar::UniqueFd database(open(Home("spool/elsewhere.db").c_str(), O_RDWR | O_CLOEXEC));
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(0, fcntl(database.get(), F_SETLK, &whole));
  // Two names of one client file, and a plain one.
  toltest::WriteFile(Home("spool/doc.pdf"), "document");
  ASSERT_EQ(0, link(Home("spool/doc.pdf").c_str(), Home("spool/doc-again.pdf").c_str()));
  // Bind mounts, where the system lets this test make them.
  toltest::WriteFile(Home("spool/mounted.pdf"), "");
  mkdir(Home("spool/mounted-folder").c_str(), 0755);
  const toltest::BindMount file(Home("log/tollomar-2024-01-01.log"), Home("spool/mounted.pdf"));
  const toltest::BindMount folder(Home("state/remote"), Home("spool/mounted-folder"));

  const Tollomar::UniqueFd spool(open(Home("spool").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  using Tollomar::NamedOpen;
  const struct {
    const char* name;
    NamedOpen expected;
    bool needsMount;
  } cases[] = {
      {"old-log.pdf", NamedOpen::Own, false},
      {"journal.pdf", NamedOpen::Own, false},
      {"db-link.pdf", NamedOpen::Own, false},
      {"elsewhere.db", NamedOpen::Own, false},
      {"mounted.pdf", NamedOpen::Own, true},
      {"mounted-folder/work.pdf", NamedOpen::Own, true},
      {"to-log/tollomar-2024-01-01.log", NamedOpen::Gone, false},
      {"../log/tollomar-2024-01-01.log", NamedOpen::Gone, false},
      {"doc.pdf", NamedOpen::Opened, false},
      {"doc-again.pdf", NamedOpen::Opened, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsMount && !file.ok()) {
      std::cout << "not tried, " << file.why() << ": " << c.name << std::endl;
      continue;
    }
    NamedOpen result = NamedOpen::Failed;
    const Tollomar::UniqueFd opened = Tollomar::OpenBelowForReading(spool.get(), c.name, *own, &result);
    EXPECT_EQ(c.expected, result);
    EXPECT_EQ(c.expected == NamedOpen::Opened, opened.ok());
  }
  // The lock of the database outlived every attempt.
  const Tollomar::UniqueFd probe(open(Home("spool/elsewhere.db").c_str(), O_RDONLY | O_CLOEXEC));
  struct flock test {};
  test.l_type = F_WRLCK;
  test.l_whence = SEEK_SET;
  ASSERT_EQ(0, fcntl(probe.get(), F_OFD_GETLK, &test));
  EXPECT_NE(F_UNLCK, test.l_type);
  // As a task's path names them.
  EXPECT_TRUE(own->HoldsPath(W(Home("spool/old-log.pdf"))));
  EXPECT_TRUE(own->HoldsPath(W(Home("spool/journal.pdf"))));
  EXPECT_FALSE(own->HoldsPath(W(Home("spool/doc-again.pdf"))));
}

// The name checked is the name opened: a byte the kernel ends a name at
// names no entry.
TEST_F(OwnHome, ANameWithANulByteOpensNothing) {
  toltest::WriteFile(Home("spool/doc.pdf"), "document");
  toltest::WriteFile(Home(".tollomar.key"), "key");
  const Tollomar::UniqueFd spool(open(Home("spool").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Tollomar::UniqueFd homeFd(open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  using Tollomar::NamedOpen;
  const struct {
    const char* name;
    int folder;
    std::string entry;
    bool below;
  } cases[] = {
      {"a document's name and more", spool.get(), std::string("doc.pdf\0.p7s", 12), false},
      {"the key file's name and more", homeFd.get(), std::string(".tollomar.key\0x", 15), false},
      {"below: a folder's name and more", homeFd.get(), std::string("spool\0/x/doc.pdf", 16), true},
      {"below: a name and more", homeFd.get(), std::string("spool/doc.pdf\0", 14), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NamedOpen result = NamedOpen::Opened;
    const Tollomar::UniqueFd opened = c.below
                                          ? Tollomar::OpenBelowForReading(c.folder, c.entry, *own, &result)
                                          : Tollomar::OpenForReading(c.folder, c.entry, *own, &result);
    EXPECT_FALSE(opened.ok());
    EXPECT_NE(NamedOpen::Opened, result);
  }
}

// A file or folder of the service's that is removed leaves its inode to
// no other: what is made after it (a document in the same folder, where
// the file system likes to give the freed inode again) is no file of the
// service's.
TEST_F(OwnHome, WhatIsMadeAfterAServiceFileWentIsNotTheirs) {
  toltest::WriteFile(Home("tasks.db-journal"), "rollback journal");
  mkdir(Home("work").c_str(), 0700);
  mkdir(Home("work/run").c_str(), 0700);
  own->AddFile(W(Home("tasks.db-journal")));
  own->AddFolder(W(Home("work/run")));
  ASSERT_EQ(0, unlink(Home("tasks.db-journal").c_str()));
  ASSERT_EQ(0, rmdir(Home("work/run").c_str()));
  const Tollomar::UniqueFd homeFd(open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < 20; ++i) {
    const std::string name = "doc" + std::to_string(i) + ".pdf";
    const std::string folder = "batch" + std::to_string(i);
    SCOPED_TRACE(name);
    toltest::WriteFile(Home(name), "document");
    ASSERT_EQ(0, mkdir(Home(folder).c_str(), 0755));
    toltest::WriteFile(Home(folder + "/doc.pdf"), "document");
    Tollomar::NamedOpen result = Tollomar::NamedOpen::Failed;
    EXPECT_TRUE(Tollomar::OpenForReading(homeFd.get(), name, *own, &result).ok());
    EXPECT_EQ(Tollomar::NamedOpen::Opened, result);
    EXPECT_TRUE(Tollomar::OpenBelowForReading(homeFd.get(), folder + "/doc.pdf", *own, &result).ok());
    EXPECT_EQ(Tollomar::NamedOpen::Opened, result);
    EXPECT_FALSE(own->HoldsPath(W(Home(folder))));
  }
  // Made again under its name, it is theirs again.
  toltest::WriteFile(Home("tasks.db-journal"), "rollback journal");
  EXPECT_TRUE(own->HoldsPath(W(Home("tasks.db-journal"))));
}

// A subfolder of a service folder mounted in a tree (a bind mount, a
// container's volume) is the service's there too: never opened nor made
// through the trees, refused as a task's path; and a file of another file
// system mounted in a service folder is found by its hard links.
TEST_F(OwnHome, AServiceFolderMountedElsewhereIsTheirs) {
  mkdir(Home("state/remote").c_str(), 0700);
  toltest::WriteFile(Home("state/remote/work.pdf"), "prepared");
  mkdir(Home("spool/mounted").c_str(), 0755);
  const toltest::BindMount folder(Home("state/remote"), Home("spool/mounted"));
  if (!folder.ok()) {
    std::cout << "not tried, " << folder.why() << std::endl;
    return;
  }
  TreeFolder::Status status;
  Open("spool/mounted", &status);
  EXPECT_EQ(TreeFolder::Status::Own, status);
  Open("spool/mounted/new", &status, true);
  EXPECT_EQ(TreeFolder::Status::Own, status);
  EXPECT_FALSE(toltest::PathExists(Home("state/remote/new")));
  for (const char* path : {"spool/mounted", "spool/mounted/work.pdf", "spool/mounted/not-yet.pdf"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(own->HoldsPath(W(Home(path))));
  }
  EXPECT_FALSE(own->HoldsPath(W(Home("spool"))));

  // Another file system (/dev/shm) shown in the state folder, and a
  // client's folder on it holding a second name of a file there.
  struct stat shm {};
  struct stat state {};
  if (stat("/dev/shm", &shm) != 0 || stat(Home("state").c_str(), &state) != 0 || shm.st_dev == state.st_dev) {
    std::cout << "not tried: no other file system in /dev/shm" << std::endl;
    return;
  }
  char made[] = "/dev/shm/tol-ownshm-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(made));
  const std::string shmFolder = made;
  const std::shared_ptr<void> removed(
      nullptr, [&](void*) { toltest::RunCommand("rm -rf " + toltest::ShellQuote(shmFolder)); });
  mkdir((shmFolder + "/held").c_str(), 0700);
  mkdir((shmFolder + "/client").c_str(), 0755);
  mkdir(Home("state/elsewhere").c_str(), 0700);
  {
    const toltest::BindMount shown(shmFolder + "/held", Home("state/elsewhere"));
    ASSERT_TRUE(shown.ok()) << shown.why();
    toltest::WriteFile(Home("state/elsewhere/lease"), "lease");
    toltest::WriteFile(shmFolder + "/client/doc.pdf", "document");
    ASSERT_EQ(0, link((shmFolder + "/held/lease").c_str(), (shmFolder + "/client/lease.pdf").c_str()));
    ASSERT_EQ(0,
              link((shmFolder + "/client/doc.pdf").c_str(), (shmFolder + "/client/doc-again.pdf").c_str()));
    const Tollomar::UniqueFd client(
        open((shmFolder + "/client").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Tollomar::NamedOpen result = Tollomar::NamedOpen::Failed;
    EXPECT_FALSE(Tollomar::OpenForReading(client.get(), "lease.pdf", *own, &result).ok());
    EXPECT_EQ(Tollomar::NamedOpen::Own, result);
    EXPECT_TRUE(Tollomar::OpenForReading(client.get(), "doc-again.pdf", *own, &result).ok());
    EXPECT_EQ(Tollomar::NamedOpen::Opened, result);
  }
}

TEST_F(OwnHome, AFileOnlyTheProcessHoldsIsHeldThroughAnEnginesSet) {
  toltest::WriteFile(Home("spool/process-only"), "own");
  toltest::WriteFile(Home("spool/document"), "doc");
  ServiceFiles::Process().AddFile(W(Home("spool/process-only")));
  // The process-wide set outlives the test: dropped again however it ends.
  struct Dropped {
    std::string path;
    ~Dropped() { ServiceFiles::Process().DropFile(W(path)); }
  } dropped{Home("spool/process-only")};
  const Tollomar::UniqueFd spool(open(Home("spool").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(spool.ok());
  // By its name and by another link to it, asked of the engine's set.
  ASSERT_EQ(0, link(Home("spool/process-only").c_str(), Home("spool/linked").c_str()));
  for (const char* name : {"process-only", "linked"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(own->HoldsEntry(spool.get(), name));
    EXPECT_TRUE(own->Holds(spool.get(), name));
    EXPECT_TRUE(own->HoldsPath(W(Home(std::string("spool/") + name))));
  }
  EXPECT_FALSE(own->HoldsEntry(spool.get(), "document"));
  EXPECT_FALSE(own->Holds(spool.get(), "document"));
  EXPECT_FALSE(own->HoldsPath(W(Home("spool/document"))));
}

// Other spellings of a folder that leads to the service's files: the
// process's root and descriptor links in /proc, a second mount of the
// whole file system, a bind mount of a bind mount; and a path with "..",
// doubled slashes or a trailing slash.
TEST_F(OwnHome, AServiceFileIsTheirsWhateverFolderSpellingReachesIt) {
  toltest::WriteFile(Home(".tollomar.key"), "key");
  toltest::WriteFile(Home("state/journal"), "journal");
  const Tollomar::UniqueFd state(open(Home("state").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::string stateFd = std::to_string(state.get());
  const std::string root = "/proc/" + std::to_string(getpid()) + "/root" + home.path();
  mkdir(Home("view").c_str(), 0755);
  const toltest::BindMount everything("/", Home("view"));
  toltest::WriteFile(Home("spool/a"), "");
  toltest::WriteFile(Home("spool/b"), "");
  const toltest::BindMount file(Home(".tollomar.key"), Home("spool/a"));
  const toltest::BindMount again(Home("spool/a"), Home("spool/b"));
  using Tollomar::NamedOpen;
  const struct {
    std::string folder;
    const char* entry;
    bool needsMount;
  } cases[] = {
      {root, ".tollomar.key", false},
      {root, "config.xml", false},
      {"/proc/self/fd/" + stateFd, "journal", false},
      {"/dev/fd/" + stateFd, "journal", false},
      {Home("view") + Home("state"), "journal", true},
      {Home("view") + home.path(), "config.xml", true},
      {Home("spool"), "a", true},
      {Home("spool"), "b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.entry);
    if (c.needsMount && !(everything.ok() && file.ok() && again.ok())) continue;
    const Tollomar::UniqueFd folder(open(c.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.ok());
    NamedOpen result = NamedOpen::Failed;
    EXPECT_FALSE(Tollomar::OpenForReading(folder.get(), c.entry, *own, &result).ok());
    EXPECT_EQ(NamedOpen::Own, result);
  }
  for (const std::string& path :
       {"/proc/self/fd/" + stateFd + "/journal", root + "/.tollomar.key", Home("spool/../.tollomar.key"),
        Home("spool//..//state/./journal"), Home("state/journal/")}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(own->HoldsPath(W(path)));
  }
}

}  // namespace

namespace {

void Exec(Tollomar::Odbc::Call& call, const std::string& sql) {
  call.Execute(Tollomar::Odbc::SqlStatement(sql));
}

}  // namespace

// A SQLite database named by a URI relative to the working folder, with a
// rollback journal kept between transactions: its connect registers the
// file the driver opened and the side files it makes beside it (the
// journal, a super-journal), so that no name or second link of one opens
// it; the URI's own spelling names nothing.
TEST_F(OwnHome, ADatabaseIsTheServicesAsItsDriverNamesIt) {
  const std::string missing = toltest::OdbcSetup::DriverMissing(toltest::OdbcSetup::kSqliteDriver);
  if (!missing.empty()) TOL_SKIP_MISSING_SOFTWARE(missing);
  char* before = getcwd(nullptr, 0);
  ASSERT_NE(nullptr, before);
  const std::shared_ptr<void> back(nullptr, [&](void*) {
    EXPECT_EQ(0, chdir(before));
    free(before);
  });
  ASSERT_EQ(0, chdir(home.path().c_str()));
  const std::string dsn = "tol-own-uri-" + std::to_string(getpid());
  toltest::OdbcSetup::Get().AddDataSource(
      dsn, toltest::OdbcSetup::kSqliteDriver,
      {{"Database", "file:tasks.db?mode=rwc"}, {"JournalMode", "PERSIST"}, {"Timeout", "5000"}});
  std::unique_ptr<Tollomar::Odbc::Session> session = Tollomar::Odbc::Session::Open(
      Tollomar::Odbc::Source{W(dsn), "", ""}, Tollomar::Odbc::Limits(), ostrelapi::core::StopToken::Never());
  session->Run([](Tollomar::Odbc::Call& sql) {
    Exec(sql, "CREATE TABLE t (x INTEGER)");
    Exec(sql, "INSERT INTO t VALUES (1)");
  });
  ASSERT_TRUE(toltest::PathExists(Home("tasks.db")));
  ASSERT_TRUE(toltest::PathExists(Home("tasks.db-journal")));
  ASSERT_EQ(0, link(Home("tasks.db-journal").c_str(), Home("spool/journal.pdf").c_str()));
  ASSERT_EQ(0, link(Home("tasks.db").c_str(), Home("spool/tasks.pdf").c_str()));
  toltest::WriteFile(Home("tasks.db-mj1A2B3C4D"), "a super-journal");
  toltest::WriteFile(Home("tasks.db-mj notes.pdf"), "a client's file that begins as a super-journal");
  toltest::WriteFile(Home("spool/doc.pdf"), "a document");
  toltest::WriteFile(Home("file:tasks.db?mode=rwc-journal"), "a client's file of that name");

  const Tollomar::UniqueFd homeFd(open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Tollomar::UniqueFd spool(open(Home("spool").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  using Tollomar::NamedOpen;
  const struct {
    int folder;
    const char* name;
    NamedOpen expected;
  } cases[] = {
      {homeFd.get(), "tasks.db", NamedOpen::Own},
      {homeFd.get(), "tasks.db-journal", NamedOpen::Own},
      {homeFd.get(), "tasks.db-mj1A2B3C4D", NamedOpen::Own},
      {homeFd.get(), "tasks.db-mj notes.pdf", NamedOpen::Opened},
      {spool.get(), "journal.pdf", NamedOpen::Own},
      {spool.get(), "tasks.pdf", NamedOpen::Own},
      {homeFd.get(), "file:tasks.db?mode=rwc-journal", NamedOpen::Opened},
      {spool.get(), "doc.pdf", NamedOpen::Opened},
  };
  const ServiceFiles none;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NamedOpen result = NamedOpen::Failed;
    const Tollomar::UniqueFd opened = Tollomar::OpenForReading(c.folder, c.name, none, &result);
    EXPECT_EQ(c.expected, result);
  }
  // The connection's locks outlived every attempt: it still writes.
  EXPECT_NO_THROW(session->Run([](Tollomar::Odbc::Call& sql) { Exec(sql, "INSERT INTO t VALUES (2)"); }));
}
