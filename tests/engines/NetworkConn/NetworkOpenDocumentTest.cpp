// The SIGN verb's name: whatever the NETWORK input folder holds, a client's
// name never opens one of the service's files or what lies in its folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "engines/NetworkConn/NetworkConnectorEngine.h"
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

}  // namespace
