// tollomard as a process in operation mode KODAK on a temporary home: a
// batch in a subfolder of its location is signed and stored, a batch with
// a corrupt PDF is rejected whole, a location outside the input folder is
// refused, a batch that can be placed nowhere waits until that changes,
// and a kill in the middle of a batch loses, damages and duplicates
// nothing.
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "../Capture/CaptureTestSupport.h"
#include "KodakTestSupport.h"
#include "config/entities/CSignatureModeDescriptor.h"

namespace kodaktest::kodakdaemontest {

using hotfolder::DaemonHome;
using hotfolder::Put;
using hotfolder::WaitFor;
using Tollomar::Configuration::CConfiguration;

namespace {

bool Exists(const std::string& path) { return toltest::PathExists(path); }

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!it->is_directory()) files.push_back(it->path().lexically_relative(folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Mode KODAK with documents in in/, out/, error/, backup/; priority 1 s.
void ConfigureKodak(DaemonHome& home, int strategy) {
  home.Configure([&](CConfiguration& c) {
    c.SetOperationMode(6);
    CKodakEngineDescriptor* d = Descriptor(home.path(), "error", "backup");
    d->SetErrorStrategy(strategy);
    c.SetKodakEngineDescriptor(d);
  });
}

// The documents below `folder` whose detached signature `<document>.p7s`
// does not verify over them up to the test CA (in process: the openssl
// tool once per file would take most of the test).
std::vector<std::string> FailedSignatures(const std::string& folder, const std::vector<std::string>& documents) {
  std::vector<std::string> failed;
  for (const std::string& document : documents)
    if (!capturetest::CmsVerifies(folder + "/" + document + ".p7s", folder + "/" + document)) failed.push_back(document);
  return failed;
}

}  // namespace

TEST(KodakDaemon, SignsStoresRejectsAndRefusesBatches) {
  DaemonHome home("tol-kodakdaemon");
  ConfigureKodak(home, 0);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr() << home.Stdout();
  const auto limit = std::chrono::seconds(60);

  // The documents, then the index (UTF-16LE with mark, CR LF).
  mkdir(home.In("B7").c_str(), 0755);
  mkdir(home.In("B7/Images").c_str(), 0755);
  enginetest::WritePdf(home.In("B7/Images/a.pdf"));
  enginetest::WritePdf(home.In("B7/Images/b.pdf"));
  Put(home.In("B7/Images/c.txt"), "plain text\n");
  const std::string original = toltest::ReadFile(home.In("B7/Images/a.pdf"));
  Put(home.In("b7.xml"), Fixture("utf16le-bom-crlf.xml", home.path()));
  // The index goes to the output before the batch folder is removed.
  ASSERT_TRUE(WaitFor([&] { return Exists(home.Out("b7.xml")) && !Exists(home.In("B7")); }, limit)) << home.Stdout();
  for (const char* name : {"B7/Images/a.pdf", "B7/Images/b.pdf"}) {
    std::string report;
    EXPECT_TRUE(hotfolder::PdfsigValid(home.Out(name), &report)) << name << report;
  }
  EXPECT_EQ("plain text\n", toltest::ReadFile(home.Out("B7/Images/c.txt")));
  std::string output;
  EXPECT_TRUE(hotfolder::CmsValid(home.Out("B7/Images/c.txt.p7s"), home.Out("B7/Images/c.txt"), &output)) << output;
  EXPECT_EQ(original, toltest::ReadFile(home.path() + "/backup/B7/Images/a.pdf"));
  EXPECT_TRUE(Exists(home.path() + "/backup/b7.xml"));

  // A corrupt PDF rejects the whole batch, named by nothing: an earlier
  // output stays.
  Put(home.Out("keep.pdf"), "an earlier output");
  mkdir(home.In("B8").c_str(), 0755);
  mkdir(home.In("B8/Images").c_str(), 0755);
  enginetest::WritePdf(home.In("B8/Images/a.pdf"));
  Put(home.In("B8/Images/b.pdf"), "%PDF-1.4\nthis is no PDF at all\n");
  const std::string good = toltest::ReadFile(home.In("B8/Images/a.pdf"));
  Put(home.In("b8.xml"), IndexText("", home.In("B8")));
  // The output level the batch made goes last, after its input folder.
  ASSERT_TRUE(WaitFor([&] { return Exists(home.Err("b8.xml")) && !Exists(home.In("B8")) && !Exists(home.Out("B8")); },
                      limit))
      << home.Stdout();
  EXPECT_EQ(good, toltest::ReadFile(home.Err("B8/Images/a.pdf")));
  EXPECT_EQ("%PDF-1.4\nthis is no PDF at all\n", toltest::ReadFile(home.Err("B8/Images/b.pdf")));
  EXPECT_EQ("an earlier output", toltest::ReadFile(home.Out("keep.pdf")));

  // A location beside the input folder: refused, nothing of it touched
  // (REJECT_BATCH ends the session).
  Put(home.path() + "/inbox/B9/sentinel.pdf", "sentinel");
  Put(home.In("b9.xml"), Fixture("location-beside.xml", home.path()));
  const std::string refused = "[TOLCORE] FATAL 17 " + home.path() + "/inbox/B9 ";
  ASSERT_TRUE(WaitFor([&] { return home.Stdout().find(refused) != std::string::npos; }, limit)) << home.Stdout();
  EXPECT_EQ("sentinel", toltest::ReadFile(home.path() + "/inbox/B9/sentinel.pdf"));
  EXPECT_EQ(std::vector<std::string>{"B9/sentinel.pdf"}, FilesBelow(home.path() + "/inbox"));
  EXPECT_TRUE(Exists(home.In("b9.xml")));

  EXPECT_TRUE(home.Stop()) << home.Stderr();
}

// With the error folder unusable (a file stands in its place) a rejected
// batch can be placed nowhere: it is told once and not signed again at
// every pass; once the folder is back, it is rejected into it.
TEST(KodakDaemon, BatchThatCannotBePlacedWaitsUntilItsSituationChanges) {
  DaemonHome home("tol-kodakstuck");
  ConfigureKodak(home, 0);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  mkdir(home.In("B7").c_str(), 0755);
  enginetest::WritePdf(home.In("B7/a.pdf"));
  Put(home.In("B7/b.pdf"), "%PDF-1.4\nthis is no PDF at all\n");
  const std::string good = toltest::ReadFile(home.In("B7/a.pdf"));
  const std::string error = home.path() + "/error";
  ASSERT_EQ(0, rmdir(error.c_str()));
  Put(error, "no folder");

  Put(home.In("b7.xml"), IndexText("B7", home.In("B7")));
  const std::string notPlaced = capturetest::English(CaptureMessages::BATCH_NOT_PLACED);
  const std::string begins = "The processing of the signature batch B7";
  ASSERT_TRUE(WaitFor([&] { return home.Stdout().find(notPlaced) != std::string::npos; }, std::chrono::seconds(60)))
      << home.Stdout();
  // Two later batches, one after the other, are stored meanwhile: B7 is
  // neither in their way nor begun again in their passes.
  for (const auto& [later, index] : {std::pair<std::string, std::string>{"B8", "b8.xml"}, {"B9", "b9.xml"}}) {
    mkdir(home.In(later).c_str(), 0755);
    enginetest::WritePdf(home.In(later + "/a.pdf"));
    Put(home.In(index), IndexText(later, home.In(later)));
    ASSERT_TRUE(WaitFor([&] { return Exists(home.Out(index)); }, std::chrono::seconds(60))) << home.Stdout();
    EXPECT_TRUE(Exists(home.Out(later + "/a.pdf")));
  }
  EXPECT_EQ(1, capturetest::Count(home.Stdout(), begins)) << home.Stdout();
  EXPECT_EQ(1, capturetest::Count(home.Stdout(), notPlaced));
  EXPECT_EQ(good, toltest::ReadFile(home.In("B7/a.pdf")));
  EXPECT_TRUE(Exists(home.In("b7.xml")));

  ASSERT_EQ(0, unlink(error.c_str()));
  ASSERT_EQ(0, mkdir(error.c_str(), 0755));
  // The batch folder goes after the index file.
  ASSERT_TRUE(WaitFor([&] { return Exists(home.Err("b7.xml")) && !Exists(home.In("B7")); }, std::chrono::seconds(60)))
      << home.Stdout();
  EXPECT_EQ(2, capturetest::Count(home.Stdout(), begins));
  EXPECT_EQ(good, toltest::ReadFile(home.Err("B7/a.pdf")));
  EXPECT_EQ("%PDF-1.4\nthis is no PDF at all\n", toltest::ReadFile(home.Err("B7/b.pdf")));
  EXPECT_TRUE(home.Stop()) << home.Stderr();
}

// The kill falls while the batch's documents are being signed; the restart
// rolls the batch back and signs it once.
TEST(KodakDaemon, KillWhileSigningTwoHundredDocuments) {
  const int total = 200;
  DaemonHome home("tol-kodakcrash");
  ConfigureKodak(home, 0);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr();

  std::vector<std::string> names;
  for (int i = 0; i < total; ++i) names.push_back("doc" + std::to_string(1000 + i) + ".txt");
  MakeFiles(home.In("B5/Images"), names);
  Put(home.In("b5.xml"), IndexText("B5", home.In("B5")));
  auto signatures = [&] {
    int n = 0;
    for (const std::string& name : names) n += Exists(home.Out("B5/Images/" + name + ".p7s")) ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return signatures() >= 20; }, std::chrono::seconds(60)));
  home.Kill();
  ASSERT_TRUE(Exists(home.In("b5.xml"))) << "the kill came too late to land in the batch";
  ASSERT_TRUE(Exists(home.In(".tollomar-capture-batch")));
  ASSERT_LT(signatures(), total);

  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr();
  ASSERT_TRUE(WaitFor([&] { return Exists(home.Out("b5.xml")); }, std::chrono::seconds(120))) << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();

  std::set<std::string> expected = {"b5.xml"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    expected.insert("B5/Images/" + name);
    expected.insert("B5/Images/" + name + ".p7s");
    ASSERT_EQ("document " + name + "\n", toltest::ReadFile(home.Out("B5/Images/" + name)));
  }
  EXPECT_EQ(std::vector<std::string>{}, FailedSignatures(home.Out("B5/Images"), names));
  std::string output;
  EXPECT_TRUE(hotfolder::CmsValid(home.Out("B5/Images/" + names[42] + ".p7s"), home.Out("B5/Images/" + names[42]),
                                  &output))
      << output;
  const std::vector<std::string> out = FilesBelow(home.path() + "/out");
  EXPECT_EQ(expected, std::set<std::string>(out.begin(), out.end()));
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>{}, FilesBelow(home.path() + "/in"));
  EXPECT_FALSE(Exists(home.In("B5")));
  EXPECT_EQ(std::vector<std::string>{}, FilesBelow(home.path() + "/error"));
  for (const std::string& file : FilesBelow(home.path() + "/backup")) EXPECT_EQ(std::string::npos, file.find(".tol-")) << file;
}

}  // namespace kodaktest::kodakdaemontest
