// tollomard as a process in operation mode KOFAX on a temporary home: an
// index file with a complete and an incomplete batch is split, the
// complete one signed and stored, the incomplete one completed later; a
// record with an empty operator is signed; a batch with a corrupt PDF is
// rejected whole; and a kill in the middle of a batch loses, damages and
// duplicates nothing.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "KofaxTestSupport.h"
#include "config/entities/CSignatureModeDescriptor.h"

namespace kofaxtest::kofaxdaemontest {

using hotfolder::DaemonHome;
using hotfolder::WaitFor;
using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

bool Exists(const std::string& path) { return toltest::PathExists(path); }

List FilesBelow(const std::string& folder) {
  List files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

// Mode KOFAX with Descriptor's folders, both poll intervals 1 s.
void ConfigureKofax(DaemonHome& home, const std::function<void(CConfiguration&)>& change = nullptr) {
  home.Configure([&](CConfiguration& c) {
    c.SetOperationMode(1);
    c.SetKofaxEngineDescriptor(Descriptor(home.path()));
    if (change) change(c);
  });
}

std::string Idx(const DaemonHome& home, const std::string& folder, const std::string& name) {
  return home.path() + "/idx/" + folder + "/" + name;
}

std::string Doc(const DaemonHome& home, const std::string& tree, const std::string& name) {
  return home.path() + "/" + tree + "/" + name;
}

// Every line of a file.
List Lines(const std::string& path) {
  List lines;
  std::string text = toltest::ReadFile(path);
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace

TEST(KofaxDaemon, SplitsSignsCompletesAndRejectsBatches) {
  DaemonHome home("tol-kxdaemon");
  ConfigureKofax(home);
  const std::string in = home.path() + "/in";
  for (const char* name : {"B1/0001.pdf", "B1/0002.pdf", "B1/0003.pdf", "B2/0101.pdf", "B2/0102.pdf", "B2/0103.pdf",
                           "B4/0001.pdf", "B4/0002.pdf", "B3/0001.pdf"}) {
    std::filesystem::create_directories(Doc(home, "in", name).substr(0, Doc(home, "in", name).rfind('/')));
    enginetest::WritePdf(Doc(home, "in", name));
  }
  hotfolder::Put(Doc(home, "in", "B3/0002.pdf"), "%PDF-1.4\nthis is no PDF at all\n");
  const std::string pdf = toltest::ReadFile(Doc(home, "in", "B1/0001.pdf"));
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr() << home.Stdout();
  const auto limit = std::chrono::seconds(60);

  // B1 complete (b1 and B1 are one batch), B2 two of three; B4 with an
  // empty operator; B3 with a corrupt PDF (REJECT_BATCH).
  const std::string good = toltest::ReadFile(Doc(home, "in", "B3/0001.pdf"));
  Release(Idx(home, "in", "release.txt"), Fixture("interleaved.txt", in));
  Release(Idx(home, "in", "b4.txt"), Fixture("empty-operator.txt", in));
  Release(Idx(home, "in", "b3.txt"),
          Record("Cls", "1", "B3", 2, in + "/B3/0001.pdf") + Record("Cls", "2", "B3", 2, in + "/B3/0002.pdf"));
  // The spool folder empties last: a split's record goes after the index
  // file is rewritten, a batch's record after its folders.
  ASSERT_TRUE(WaitFor(
      [&] {
        return FilesBelow(home.path() + "/idx/out").size() == 2 && FilesBelow(home.path() + "/idx/err").size() == 1 &&
               FilesBelow(home.path() + "/idx/spool").empty();
      },
      limit))
      << home.Stdout();
  for (const char* name : {"B1/0001.pdf", "B1/0002.pdf", "B1/0003.pdf", "B4/0001.pdf", "B4/0002.pdf"}) {
    std::string report;
    EXPECT_TRUE(hotfolder::PdfsigValid(Doc(home, "out", name), &report)) << name << report;
    EXPECT_EQ(pdf, toltest::ReadFile(Doc(home, "bak", name)));
  }
  const std::string b2 = Record("Eingang", "0101", "B2", 3, in + "/B2/0101.pdf", "op2", "Letter") +
                         Record("Eingang", "0102", "B2", 3, in + "/B2/0102.pdf", "op2", "Letter");
  EXPECT_EQ(b2, toltest::ReadFile(Idx(home, "in", "release.txt")));
  List backup = Lines(Idx(home, "bak", "release.txt"));
  ASSERT_EQ(3u, backup.size());
  for (const std::string& line : backup) EXPECT_NE(std::string::npos, line.find("\"{Stapelname}\",\"b1\"")) << line;
  EXPECT_EQ(good, toltest::ReadFile(Doc(home, "err", "B3/0001.pdf")));
  EXPECT_EQ("%PDF-1.4\nthis is no PDF at all\n", toltest::ReadFile(Doc(home, "err", "B3/0002.pdf")));
  EXPECT_FALSE(Exists(Doc(home, "out", "B3/0001.pdf")));
  // The output level the rejected batch made goes with it.
  EXPECT_FALSE(Exists(Doc(home, "out", "B3")));
  EXPECT_EQ(0u, FilesBelow(home.path() + "/idx/err")[0].rfind("Cls", 0));

  // B2's third record completes it.
  Release(Idx(home, "in", "release.txt"),
          toltest::ReadFile(Idx(home, "in", "release.txt")) +
              Record("Eingang", "0103", "B2", 3, in + "/B2/0103.pdf", "op2", "Letter"));
  ASSERT_TRUE(WaitFor(
      [&] {
        return FilesBelow(home.path() + "/idx/out").size() == 3 && FilesBelow(home.path() + "/idx/spool").empty();
      },
      limit))
      << home.Stdout();
  EXPECT_FALSE(Exists(Idx(home, "in", "release.txt")));
  for (const char* name : {"B2/0101.pdf", "B2/0102.pdf", "B2/0103.pdf"})
    EXPECT_TRUE(hotfolder::PdfsigValid(Doc(home, "out", name))) << name;
  EXPECT_EQ(6u, Lines(Idx(home, "bak", "release.txt")).size());
  EXPECT_TRUE(FilesBelow(home.path() + "/in").empty());

  EXPECT_TRUE(home.Stop()) << home.Stderr();
}

// The kill falls while the first batch's documents are being signed; the
// restart rolls that batch back and signs each batch once.
TEST(KofaxDaemon, KillWhileSigning) {
  const int first = 60;
  const int second = 5;
  DaemonHome home("tol-kxcrash");
  // Detached signatures and no backups: quick to make and to check.
  ConfigureKofax(home, [](CConfiguration& c) {
    c.GetSignatureMode()->SetPDFMode(10);
    c.GetKofaxEngineDescriptor()->SetEnableBackup(false);
  });
  const std::string in = home.path() + "/in";
  std::string index;
  List documents;
  for (int i = 0; i < first + second; ++i) {
    const bool inFirst = i < first;
    const std::string name = std::string(inFirst ? "A" : "B") + "/" + std::to_string(1000 + i) + ".pdf";
    hotfolder::Put(Doc(home, "in", name), "document " + name + "\n");
    index += Record("Cls", std::to_string(i), inFirst ? "A" : "B", inFirst ? first : second, in + "/" + name);
    documents.push_back(name);
  }
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr();
  Release(Idx(home, "in", "release.txt"), index);
  auto signatures = [&] {
    int n = 0;
    for (const std::string& name : documents) n += Exists(Doc(home, "out", name + ".p7s")) ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return signatures() >= 5; }, std::chrono::seconds(60)));
  home.Kill();
  ASSERT_TRUE(Exists(Idx(home, "spool", ".tollomar-capture-batch"))) << "the kill came too late to land in a batch";
  ASSERT_LT(signatures(), first + second);

  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr();
  ASSERT_TRUE(WaitFor([&] { return FilesBelow(home.path() + "/idx/out").size() == 2; }, std::chrono::seconds(120)))
      << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();

  std::set<std::string> expected;
  for (const std::string& name : documents) {
    SCOPED_TRACE(name);
    expected.insert(name);
    expected.insert(name + ".p7s");
    ASSERT_EQ("document " + name + "\n", toltest::ReadFile(Doc(home, "out", name)));
  }
  // Every signature verifies (the openssl tool, a sample of each batch).
  for (const std::string& name : {documents[0], documents[first / 2], documents[first - 1], documents[first]}) {
    std::string output;
    EXPECT_TRUE(hotfolder::CmsValid(Doc(home, "out", name + ".p7s"), Doc(home, "out", name), &output)) << output;
  }
  const List out = FilesBelow(home.path() + "/out");
  EXPECT_EQ(expected, std::set<std::string>(out.begin(), out.end()));
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(FilesBelow(home.path() + "/in").empty());
  EXPECT_TRUE(FilesBelow(home.path() + "/err").empty());
  EXPECT_TRUE(FilesBelow(home.path() + "/idx/in").empty());
  EXPECT_TRUE(FilesBelow(home.path() + "/idx/spool").empty());
  // Each batch's records once in the backup.
  EXPECT_EQ(static_cast<size_t>(first + second), Lines(Idx(home, "bak", "release.txt")).size());
  for (const char* folder : {"idx", "out"})
    for (const std::string& file : FilesBelow(home.path() + "/" + folder))
      EXPECT_EQ(std::string::npos, file.find(".tol-")) << file;
}

}  // namespace kofaxtest::kofaxdaemontest
