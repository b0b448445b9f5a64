// tollomard as a process in operation mode KOFAX_XML on a temporary home:
// batches in subfolders are signed and stored, a batch with a corrupt PDF
// is rejected whole, an index naming a file outside is refused, and a kill
// in the middle of a batch loses, damages and duplicates nothing.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509_vfy.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "CaptureTestSupport.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "support/TestPki.h"

using namespace capturetest;
using hotfolder::DaemonHome;
using hotfolder::WaitFor;
using Tollomar::Configuration::CConfiguration;

namespace {

bool Exists(const std::string& path) { return toltest::PathExists(path); }

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

// Mode KOFAX_XML with documents in in/, out/, error/, backup/ and index
// files below idx/; `change` adjusts the settings.
void ConfigureCapture(DaemonHome& home, const std::function<void(CConfiguration&, CKofaxXmlEngineDescriptor&)>& change) {
  home.Configure([&](CConfiguration& c) {
    c.SetOperationMode(7);
    CKofaxXmlEngineDescriptor* d = Descriptor(home.path(), "error", "backup");
    if (change) change(c, *d);
    c.SetKofaxXmlEngineDescriptor(d);
  });
}

// The detached CMS signature verifies over the content up to the test CA
// (in process: the openssl tool once per file would take most of the test).
bool CmsVerifies(const std::string& signature, const std::string& content) {
  BIO* in = BIO_new_file(signature.c_str(), "rb");
  CMS_ContentInfo* cms = in != nullptr ? d2i_CMS_bio(in, nullptr) : nullptr;
  BIO* data = BIO_new_file(content.c_str(), "rb");
  X509_STORE* store = X509_STORE_new();
  X509_STORE_load_file(store, toltest::TestPki::Get().ca().cert.c_str());
  X509_STORE_set_purpose(store, X509_PURPOSE_ANY);
  const bool ok = cms != nullptr && data != nullptr && CMS_verify(cms, nullptr, store, data, nullptr, CMS_BINARY) == 1;
  X509_STORE_free(store);
  BIO_free(data);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  return ok;
}

std::string Idx(const DaemonHome& home, const std::string& folder, const std::string& name) {
  return home.path() + "/idx/" + folder + "/" + name;
}

}  // namespace

TEST(CaptureXmlDaemon, SignsStoresRejectsAndRefusesBatches) {
  DaemonHome home("tol-cxdaemon");
  ConfigureCapture(home, [](CConfiguration&, CKofaxXmlEngineDescriptor& d) {
    d.SetDocsInBatchSubdir(true);
    d.SetBatchSubdirPrefix("B_");
    d.SetRemoveEmptyBachtSubdir(true);
    d.SetErrorStrategy(0);
  });
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  const auto limit = std::chrono::seconds(60);

  // A batch folder, then its index file with the companion.
  for (const char* folder : {"B_815", "B_816"}) mkdir(home.In(folder).c_str(), 0755);
  enginetest::WritePdf(home.In("B_815/0001.pdf"));
  enginetest::WritePdf(home.In("B_815/0002.pdf"));
  const std::string original = toltest::ReadFile(home.In("B_815/0001.pdf"));
  Put(Idx(home, "in", "b815.dtd"), "<!ELEMENT kfx:XMLRELEASE ANY>\n");
  Put(Idx(home, "in", "b815.xml"), IndexText("815", {"0001", "0002"}));
  ASSERT_TRUE(WaitFor([&] { return Exists(Idx(home, "out", "b815.xml")); }, limit)) << home.Stdout();
  for (const char* name : {"B_815/0001.pdf", "B_815/0002.pdf"}) {
    std::string report;
    EXPECT_TRUE(hotfolder::PdfsigValid(home.Out(name), &report)) << name << report;
    EXPECT_EQ(original, toltest::ReadFile(home.path() + "/backup/" + name));
  }
  EXPECT_TRUE(Exists(Idx(home, "out", "b815.dtd")));
  EXPECT_TRUE(Exists(home.path() + "/backup/b815.xml"));
  EXPECT_FALSE(Exists(home.In("B_815")));

  // A corrupt PDF rejects the whole batch.
  enginetest::WritePdf(home.In("B_816/0001.pdf"));
  Put(home.In("B_816/0002.pdf"), "%PDF-1.4\nthis is no PDF at all\n");
  const std::string good = toltest::ReadFile(home.In("B_816/0001.pdf"));
  Put(Idx(home, "in", "b816.xml"), IndexText("816", {"0001", "0002"}));
  ASSERT_TRUE(WaitFor([&] { return Exists(Idx(home, "err", "b816.xml")); }, limit)) << home.Stdout();
  EXPECT_EQ(good, toltest::ReadFile(home.Err("B_816/0001.pdf")));
  EXPECT_EQ("%PDF-1.4\nthis is no PDF at all\n", toltest::ReadFile(home.Err("B_816/0002.pdf")));
  EXPECT_TRUE(!Exists(home.Out("B_816")) || FilesBelow(home.Out("B_816")).empty());
  EXPECT_FALSE(Exists(home.In("B_816")));

  // An index naming a file two levels up.
  Put(home.path() + "/x.pdf", "sentinel");
  Put(Idx(home, "in", "b817.xml"), IndexText("817", {"../../x"}));
  ASSERT_TRUE(WaitFor([&] { return Exists(Idx(home, "err", "b817.xml")); }, limit)) << home.Stdout();
  EXPECT_EQ("sentinel", toltest::ReadFile(home.path() + "/x.pdf"));
  EXPECT_NE(std::string::npos, home.Stdout().find("[TOLCORE] ERROR 20 b817.xml Ungültige Indexfile!")) << home.Stdout();

  EXPECT_TRUE(home.Stop()) << home.Stderr();
}

// The kill falls while the batch's documents are being signed; the restart
// rolls the batch back and signs it once.
TEST(CaptureXmlDaemon, KillWhileSigningTwoHundredDocuments) {
  const int total = 200;
  DaemonHome home("tol-cxcrash");
  ConfigureCapture(home, [](CConfiguration& c, CKofaxXmlEngineDescriptor&) {
    c.GetSignatureMode()->SetPDFMode(10);  // detached: quick to check
  });
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr();

  std::vector<std::string> ids;
  for (int i = 0; i < total; ++i) {
    ids.push_back(std::to_string(1000 + i));
    toltest::WriteFile(home.In(ids.back() + ".pdf"), "document " + ids.back() + "\n");
  }
  Put(Idx(home, "in", "b.xml"), IndexText("900", ids));
  auto signatures = [&] {
    int n = 0;
    for (const std::string& id : ids) n += Exists(home.Out(id + ".pdf.p7s")) ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return signatures() >= 20; }, std::chrono::seconds(60)));
  home.Kill();
  ASSERT_TRUE(Exists(Idx(home, "in", "b.xml"))) << "the kill came too late to land in the batch";
  ASSERT_TRUE(Exists(Idx(home, "spool", ".tollomar-capture-batch")));
  ASSERT_LT(signatures(), total);

  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr();
  ASSERT_TRUE(WaitFor([&] { return Exists(Idx(home, "out", "b.xml")); }, std::chrono::seconds(120))) << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();

  std::set<std::string> expected;
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const std::string document = id + ".pdf";
    expected.insert(document);
    expected.insert(document + ".p7s");
    ASSERT_EQ("document " + id + "\n", toltest::ReadFile(home.Out(document)));
    EXPECT_TRUE(CmsVerifies(home.Out(document + ".p7s"), home.Out(document)));
  }
  std::string output;
  EXPECT_TRUE(hotfolder::CmsValid(home.Out(ids[42] + ".pdf.p7s"), home.Out(ids[42] + ".pdf"), &output)) << output;
  const std::vector<std::string> out = FilesBelow(home.path() + "/out");
  EXPECT_EQ(expected, std::set<std::string>(out.begin(), out.end()));
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(FilesBelow(home.path() + "/in").empty());
  EXPECT_TRUE(FilesBelow(home.path() + "/error").empty());
  EXPECT_EQ((std::vector<std::string>{"b.xml"}), FilesBelow(home.path() + "/idx/out"));
  EXPECT_TRUE(FilesBelow(home.path() + "/idx/in").empty());
  EXPECT_TRUE(FilesBelow(home.path() + "/idx/spool").empty());
  for (const char* folder : {"backup", "idx"})
    for (const std::string& file : FilesBelow(home.path() + "/" + folder))
      EXPECT_EQ(std::string::npos, file.find(".tol-")) << file;
}
