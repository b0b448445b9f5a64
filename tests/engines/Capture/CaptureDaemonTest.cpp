// tollomard as a process in operation mode KOFAX_XML on a temporary home:
// batches in subfolders are signed and stored, a batch with a corrupt PDF
// is rejected whole, an index naming a file outside is refused, a later
// batch of the same document keeps the earlier results, a deeply nested
// index costs little, and a kill in the middle of a batch loses, damages
// and duplicates nothing.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "CaptureTestSupport.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "engines/CaptureXml/CCaptureXmlIndexReader.h"
#include "util/Limits.h"

namespace capturetest::capturedaemontest {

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
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr() << home.Stdout();
  const auto limit = std::chrono::seconds(60);

  // A batch folder, then its index file with the companion.
  for (const char* folder : {"B_815", "B_816"}) mkdir(home.In(folder).c_str(), 0755);
  enginetest::WritePdf(home.In("B_815/0001.pdf"));
  enginetest::WritePdf(home.In("B_815/0002.pdf"));
  const std::string original = toltest::ReadFile(home.In("B_815/0001.pdf"));
  Put(Idx(home, "in", "b815.dtd"), "<!ELEMENT kfx:XMLRELEASE ANY>\n");
  Put(Idx(home, "in", "b815.xml"), IndexText("815", {"0001", "0002"}));
  // The companion follows the index file; the emptied batch folder goes
  // after both.
  ASSERT_TRUE(WaitFor([&] {
    return Exists(Idx(home, "out", "b815.xml")) && Exists(Idx(home, "out", "b815.dtd")) && !Exists(home.In("B_815"));
  }, limit)) << home.Stdout();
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
  // The index reaches the error tree before the emptied batch folder and
  // the output level the rejected batch made go.
  ASSERT_TRUE(WaitFor([&] {
    return Exists(Idx(home, "err", "b816.xml")) && !Exists(home.In("B_816")) && !Exists(home.Out("B_816"));
  }, limit)) << home.Stdout();
  EXPECT_EQ(good, toltest::ReadFile(home.Err("B_816/0001.pdf")));
  EXPECT_EQ("%PDF-1.4\nthis is no PDF at all\n", toltest::ReadFile(home.Err("B_816/0002.pdf")));

  // An index naming a file two levels up.
  Put(home.path() + "/x.pdf", "sentinel");
  Put(Idx(home, "in", "b817.xml"), IndexText("817", {"../../x"}));
  ASSERT_TRUE(WaitFor([&] { return Exists(Idx(home, "err", "b817.xml")); }, limit)) << home.Stdout();
  EXPECT_EQ("sentinel", toltest::ReadFile(home.path() + "/x.pdf"));
  EXPECT_NE(std::string::npos, home.Stdout().find("[TOLCORE] ERROR 20 b817.xml Ungültige Indexfile!")) << home.Stdout();

  EXPECT_TRUE(home.Stop()) << home.Stderr();
}

// A later batch naming a document an earlier batch stored never replaces
// or removes the earlier result or its backup: rejected, it leaves them as
// they were (its own backup stays under a dated name); stored, the
// earlier result is kept under dated names.
TEST(CaptureXmlDaemon, LaterBatchOfTheSameDocumentKeepsTheEarlierResults) {
  DaemonHome home("tol-cxsame");
  ConfigureCapture(home, [](CConfiguration& c, CKofaxXmlEngineDescriptor& d) {
    c.GetSignatureMode()->SetPDFMode(10);
    d.SetErrorStrategy(0);
  });
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  const auto limit = std::chrono::seconds(60);
  auto holding = [&](const std::string& folder, const std::string& content) {
    int n = 0;
    for (const std::string& file : FilesBelow(home.path() + "/" + folder))
      n += toltest::ReadFile(home.path() + "/" + folder + "/" + file) == content ? 1 : 0;
    return n;
  };

  Put(home.In("0001.pdf"), "first 0001\n");
  Put(Idx(home, "in", "b1.xml"), IndexText("1", {"0001"}));
  ASSERT_TRUE(WaitFor([&] { return Exists(Idx(home, "out", "b1.xml")); }, limit)) << home.Stdout();
  const std::string signature = toltest::ReadFile(home.Out("0001.pdf.p7s"));

  // Rejected (0404 is missing): the first result and its backup stay.
  Put(home.In("0001.pdf"), "second 0001\n");
  Put(Idx(home, "in", "b2.xml"), IndexText("2", {"0001", "0404"}));
  ASSERT_TRUE(WaitFor([&] { return Exists(Idx(home, "err", "b2.xml")); }, limit)) << home.Stdout();
  EXPECT_EQ((std::vector<std::string>{"0001.pdf", "0001.pdf.p7s"}), FilesBelow(home.path() + "/out"));
  EXPECT_EQ("first 0001\n", toltest::ReadFile(home.Out("0001.pdf")));
  EXPECT_EQ(signature, toltest::ReadFile(home.Out("0001.pdf.p7s")));
  EXPECT_TRUE(CmsVerifies(home.Out("0001.pdf.p7s"), home.Out("0001.pdf")));
  EXPECT_EQ("second 0001\n", toltest::ReadFile(home.Err("0001.pdf")));
  EXPECT_EQ(1, holding("backup", "first 0001\n"));
  EXPECT_EQ("first 0001\n", toltest::ReadFile(home.path() + "/backup/0001.pdf"));

  // Stored: the first result is kept under dated names.
  Put(home.In("0001.pdf"), "third 0001\n");
  Put(Idx(home, "in", "b3.xml"), IndexText("3", {"0001"}));
  ASSERT_TRUE(WaitFor([&] { return Exists(Idx(home, "out", "b3.xml")); }, limit)) << home.Stdout();
  EXPECT_EQ("third 0001\n", toltest::ReadFile(home.Out("0001.pdf")));
  EXPECT_TRUE(CmsVerifies(home.Out("0001.pdf.p7s"), home.Out("0001.pdf")));
  EXPECT_EQ(4u, FilesBelow(home.path() + "/out").size());
  EXPECT_EQ(1, holding("out", "first 0001\n"));
  EXPECT_EQ(1, holding("out", signature));
  EXPECT_EQ(1, holding("backup", "first 0001\n"));
  EXPECT_EQ(1, holding("backup", "second 0001\n"));
  EXPECT_TRUE(home.Stop()) << home.Stderr();
}

// The peak resident memory of a process, in bytes.
size_t PeakMemory(pid_t pid) {
  const std::string status = toltest::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6)) * 1024;
}

// A deeply nested index file (nested documents, 16 MiB) is refused after
// one look at its bytes: memory within a small multiple of the file, the
// engine free for the next batch at once, and a stop while it reads one
// ends the service promptly.
TEST(CaptureXmlDaemon, DeeplyNestedIndexIsRefusedCheaply) {
  DaemonHome home("tol-cxdeep");
  ConfigureCapture(home, [](CConfiguration& c, CKofaxXmlEngineDescriptor&) { c.GetSignatureMode()->SetPDFMode(10); });
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  std::string deep = "<?xml version=\"1.0\"?>\n<kfx:XMLRELEASE><kfx:KOFAXXML><kfx:BATCHCLASS ID=\"9\"><kfx:DOCUMENTS>";
  const int depth = 440000;
  for (int i = 0; i < depth; ++i) deep += "<kfx:DOCUMENT DOCID=\"1\">";
  for (int i = 0; i < depth; ++i) deep += "</kfx:DOCUMENT>";
  deep += "</kfx:DOCUMENTS></kfx:BATCHCLASS></kfx:KOFAXXML></kfx:XMLRELEASE>\n";
  ASSERT_GT(deep.size(), 16u * 1024 * 1024);
  const size_t before = PeakMemory(home.pid());
  ASSERT_GT(before, 0u);

  toltest::WriteFile(Idx(home, "in", "deep.xml.part"), deep);
  std::filesystem::last_write_time(Idx(home, "in", "deep.xml.part"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  std::filesystem::rename(Idx(home, "in", "deep.xml.part"), Idx(home, "in", "deep.xml"));
  ASSERT_TRUE(WaitFor([&] { return Exists(Idx(home, "err", "deep.xml")); }, std::chrono::seconds(60)))
      << home.Stdout();
  EXPECT_NE(std::string::npos, home.Stdout().find("deep.xml Ungültige Indexfile!"));
#if !defined(__SANITIZE_THREAD__)
  // (ThreadSanitizer's shadow of each byte counts in the resident figure.)
  const size_t growth = PeakMemory(home.pid()) - before;
  EXPECT_LT(growth, 8 * deep.size()) << growth << " bytes more at the peak";
#endif

  Put(home.In("0001.pdf"), "document 0001\n");
  Put(Idx(home, "in", "b1.xml"), IndexText("1", {"0001"}));
  ASSERT_TRUE(WaitFor([&] { return Exists(Idx(home, "out", "b1.xml")); }, std::chrono::seconds(30)))
      << home.Stdout();

  // Another one, and a stop while it is read.
  toltest::WriteFile(Idx(home, "in", "deep2.xml"), deep);
  std::filesystem::last_write_time(Idx(home, "in", "deep2.xml"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(home.Stop()) << home.Stderr();
  // A stop does not wait for the index to be read; generous for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

namespace {

// The resident memory of a process now, in bytes.
size_t Resident(pid_t pid) {
  const std::string status = toltest::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6)) * 1024;
}

}  // namespace

// The largest legal index (64 MiB of siblings) is read and its batch
// stored with memory within a small multiple of the file; a stop while
// the next one is read ends the service within seconds, and that index
// is either untouched or done whole.
TEST(CaptureXmlDaemon, TheLargestIndexInBoundedMemoryAndAStopWhileItIsRead) {
  DaemonHome home("tol-cxlarge");
  ConfigureCapture(home, [](CConfiguration& c, CKofaxXmlEngineDescriptor&) { c.GetSignatureMode()->SetPDFMode(10); });
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  Put(home.In("0001.pdf"), "document 0001\n");
  Put(home.In("0002.pdf"), "document 0002\n");
  auto place = [&](const std::string& name, const std::string& text) {
    toltest::WriteFile(Idx(home, "in", name + ".part"), text);
    std::filesystem::last_write_time(Idx(home, "in", name + ".part"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    std::filesystem::rename(Idx(home, "in", name + ".part"), Idx(home, "in", name));
  };
  const size_t before = PeakMemory(home.pid());
  ASSERT_GT(before, 0u);
  place("big1.xml", LargestIndex({"0001"}));
  ASSERT_TRUE(WaitFor([&] { return Exists(Idx(home, "out", "big1.xml")); }, std::chrono::seconds(120)))
      << home.Stdout();
  EXPECT_TRUE(Exists(home.Out("0001.pdf.p7s")));
#if !defined(__SANITIZE_THREAD__)
  // (ThreadSanitizer's shadow of each byte counts in the resident figure.)
  const size_t growth = PeakMemory(home.pid()) - before;
  std::printf("an index of %zu bytes stored, the service's peak memory %zu bytes higher\n",
              Tollomar::Limits::kMaxCaptureXmlIndexBytes, growth);
  EXPECT_LT(growth, 8 * Tollomar::Limits::kMaxCaptureXmlIndexBytes);
#endif

  // The next one: stopped once the service holds its bytes.
  const size_t resident = Resident(home.pid());
  place("big2.xml", LargestIndex({"0002"}));
  ASSERT_TRUE(WaitFor([&] { return Resident(home.pid()) > resident + (32u << 20); }, std::chrono::seconds(60)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(home.Stop()) << home.Stderr();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("the service stopped %.2f s after the stop during the read\n", seconds);
  // Generous for a busy machine; a fraction of a second on an idle one.
  EXPECT_LT(seconds, 20.0);
  EXPECT_EQ(Exists(Idx(home, "in", "big2.xml")), !Exists(home.Out("0002.pdf.p7s")));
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
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr();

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
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr();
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

}  // namespace capturetest::capturedaemontest
