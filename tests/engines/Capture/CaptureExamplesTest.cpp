// The index files README.md gives for the capture modes, released as they
// stand (their documents folder /srv/scans/in standing for the home's in/):
// tollomard signs the documents they name.
#include <cstdio>
#include <filesystem>

#include "../KodakCP/KodakTestSupport.h"
#include "CaptureTestSupport.h"
#include "KofaxTestSupport.h"
#include "support/ReadmeExample.h"

using hotfolder::DaemonHome;
using Tollomar::Configuration::CConfiguration;

namespace {

// The documents must be the ones the README example names: the test creates just these and then
// waits for a result of each.
struct Case {
  const char* name;
  const char* example;
  int mode;
  const char* index;  // below the home
  std::vector<std::string> documents;  // below in/ and out/
};

class CaptureExamples : public ::testing::TestWithParam<Case> {};

TEST_P(CaptureExamples, AsTheReadmeGivesThemTheDocumentsAreSigned) {
  const Case& c = GetParam();
  DaemonHome home("tol-capture-example");
  home.Configure([&](CConfiguration& config) {
    config.SetOperationMode(c.mode);
    // Each mode number is paired with its own engine descriptor, so a new row with another mode
    // needs a branch here too.
    if (c.mode == 7) config.SetKofaxXmlEngineDescriptor(capturetest::Descriptor(home.path(), "error", "backup"));
    if (c.mode == 6) config.SetKodakEngineDescriptor(kodaktest::Descriptor(home.path(), "error", "backup"));
    if (c.mode == 1) config.SetKofaxEngineDescriptor(kofaxtest::Descriptor(home.path()));
  });
  for (const std::string& name : c.documents) {
    // "B7/a.pdf" needs in/B7 before it can be written; for "0001.pdf" the parent is in/ itself,
    // and an existing folder is no error.
    std::filesystem::create_directories(std::filesystem::path(home.In(name)).parent_path());
    enginetest::WritePdf(home.In(name));
  }
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();

  // Released as a capture product does: complete, under its name at once.
  const std::string index = home.path() + "/" + c.index;
  toltest::WriteFile(index + ".part",
                     toltest::ReplaceAll(toltest::ReadmeExample(c.example), "/srv/scans/in", home.path() + "/in"));
  // Both names lie in one folder, so the rename is a single step within one file system and the
  // daemon cannot find a half-written index under the final name.
  ASSERT_EQ(0, std::rename((index + ".part").c_str(), index.c_str()));
  for (const std::string& name : c.documents) {
    // Results keep their relative path, in/B7/a.pdf becoming out/B7/a.pdf, and each document gets
    // its own 60 seconds.
    ASSERT_TRUE(hotfolder::WaitFor([&] { return toltest::PathExists(home.Out(name)); }, std::chrono::seconds(60)))
        << name << home.Stdout();
    std::string report;
    // A bad signature does not end the test, so the remaining documents are still checked and the
    // daemon is still stopped.
    EXPECT_TRUE(hotfolder::PdfsigValid(home.Out(name), &report)) << name << report;
  }
  EXPECT_TRUE(home.Stop()) << home.Stderr();
}

// GoogleTest builds the test names from the first field, which must therefore be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Readme, CaptureExamples,
                         ::testing::Values(
                             Case{"CaptureXml", "capture-xml", 7, "idx/in/invoices.xml", {"0001.pdf", "0002.pdf"}},
                             Case{"Kodak", "capture-kodak", 6, "in/B7.xml", {"B7/a.pdf", "B7/b.pdf"}},
                             Case{"Kofax", "capture-kofax", 1, "idx/in/B1.txt", {"B1/0001.pdf", "B1/0002.pdf"}}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
