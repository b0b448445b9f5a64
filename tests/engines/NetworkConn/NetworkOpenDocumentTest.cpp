// The SIGN verb's name: whatever the NETWORK input folder holds, a client's
// name never opens one of the service's files or what lies in its folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "engines/NetworkConn/NetworkConnectorEngine.h"
#include "support/BindMount.h"
#include "support/TestSupport.h"
#include "util/ServiceFiles.h"

namespace {

wxString NetPath(const std::string& path) { return wxString(path.c_str(), wxConvFile); }

struct OpenCase {
  const char* name;
  bool opened;
};

TEST(NetworkOpenDocument, AClientsNameNeverReachesTheServicesFilesInTheInputFolder) {
  // The input folder is the service home: its state folder, config and a
  // hard link to the config beside ordinary documents.
  toltest::TempDir home("tol-netown");
  toltest::WriteFile(home.file("config.xml"), "config");
  ASSERT_EQ(0, mkdir(home.file("state").c_str(), 0700));
  toltest::WriteFile(home.file("state/own-entries"), "record");
  ASSERT_EQ(0, link(home.file("config.xml").c_str(), home.file("config-link.pdf").c_str()));
  toltest::WriteFile(home.file("doc.pdf"), "%PDF-1.4");
  auto own = std::make_shared<Tollomar::ServiceFiles>();
  own->AddFile(NetPath(home.file("config.xml")));
  own->AddFolder(NetPath(home.file("state")));

  const OpenCase cases[] = {
      {"doc.pdf", true},
      {"state/own-entries", false},
      {"config.xml", false},
      {"config-link.pdf", false},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedDocument document;
    const OpenedDocument::Result result =
        NetworkConnectorEngine::OpenDocument(NetPath(home.path()), NetPath(c.name), &document, *own);
    EXPECT_EQ(c.opened, result == OpenedDocument::Result::Opened);
  }
}

// Other spellings of the service's files a client may send: a second hard
// link to a file of its folders, a bind mount of one (where the test may
// make it), a name through a linked folder or "..", and a database the
// process holds open and locked where its connection registered it. None
// is opened, and the lock outlives the attempts.
TEST(NetworkOpenDocument, NoOtherSpellingOfTheServicesFilesIsOpened) {
  toltest::TempDir home("tol-netspell");
  ASSERT_EQ(0, mkdir(home.file("in").c_str(), 0755));
  ASSERT_EQ(0, mkdir(home.file("log").c_str(), 0700));
  ASSERT_EQ(0, mkdir(home.file("state").c_str(), 0700));
  toltest::WriteFile(home.file("log/tollomar-2024-01-01.log"), "an earlier day");
  toltest::WriteFile(home.file("state/own-entries"), "record");
  auto own = std::make_shared<Tollomar::ServiceFiles>();
  own->AddFolder(NetPath(home.file("log")));
  own->AddFolder(NetPath(home.file("state")));
  ASSERT_EQ(0, link(home.file("log/tollomar-2024-01-01.log").c_str(), home.file("in/log.pdf").c_str()));
  ASSERT_EQ(0, link(home.file("state/own-entries").c_str(), home.file("in/entries.pdf").c_str()));
  ASSERT_EQ(0, symlink(home.file("state").c_str(), home.file("in/to-state").c_str()));
  toltest::WriteFile(home.file("in/mounted.pdf"), "");
  const toltest::BindMount mounted(home.file("state/own-entries"), home.file("in/mounted.pdf"));
  toltest::WriteFile(home.file("in/held.db"), "database");
  // Registered as its connection registers it.
  own->AddDatabase(home.file("in/held.db"));
  const Tollomar::UniqueFd held(open(home.file("in/held.db").c_str(), O_RDWR | O_CLOEXEC));
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(0, fcntl(held.get(), F_SETLK, &whole));
  toltest::WriteFile(home.file("in/doc.pdf"), "%PDF-1.4");

  const struct {
    const char* name;
    OpenedDocument::Result expected;
  } cases[] = {
      {"log.pdf", OpenedDocument::Result::Own},
      {"entries.pdf", OpenedDocument::Result::Own},
      {"mounted.pdf", mounted.ok() ? OpenedDocument::Result::Own : OpenedDocument::Result::Opened},
      {"held.db", OpenedDocument::Result::Own},
      {"to-state/own-entries", OpenedDocument::Result::Gone},
      {"../state/own-entries", OpenedDocument::Result::Gone},
      {"doc.pdf", OpenedDocument::Result::Opened},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedDocument document;
    EXPECT_EQ(c.expected, NetworkConnectorEngine::OpenDocument(NetPath(home.file("in")), NetPath(c.name),
                                                               &document, *own));
  }
  const Tollomar::UniqueFd probe(open(home.file("in/held.db").c_str(), O_RDONLY | O_CLOEXEC));
  struct flock test {};
  test.l_type = F_WRLCK;
  test.l_whence = SEEK_SET;
  ASSERT_EQ(0, fcntl(probe.get(), F_OFD_GETLK, &test));
  EXPECT_NE(F_UNLCK, test.l_type);
}

}  // namespace
