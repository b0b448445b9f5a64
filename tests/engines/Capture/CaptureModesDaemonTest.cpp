// tollomard in the three capture modes (KOFAX_XML, KODAK, KOFAX), driven
// as a hostile depositor and a careless capture product would: the batch
// folder or the batch's output folder swapped for a link to an outside
// folder or moved away and back, or documents renamed away and back,
// while the engine signs; an index file changed while its
// batch runs; index files that can never be taken. One table per shape,
// one row per mode.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../KodakCP/KodakTestSupport.h"
#include "CaptureTestSupport.h"
#include "KofaxTestSupport.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "engines/Capture/CaptureMessages.h"

using capturetest::CmsVerifies;
using capturetest::Count;
using capturetest::English;
using hotfolder::DaemonHome;
using hotfolder::Put;
using hotfolder::WaitFor;
using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

bool Exists(const std::string& path) { return toltest::PathExists(path); }

// Makes a file look finished long ago: the next pass takes it.
void Age(const std::string& path) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
}

// One capture mode as these tests drive it: the documents of batch "B1"
// lie in in/B1, PDFs are signed detached (quick to make and to check)
// unless `embedded`, the error strategy is REJECT_DOCUMENT (a failed
// document fails alone).
struct Mode {
  const char* name;
  // Where failed documents go, below the home.
  const char* errorTree;
  void (*configure)(DaemonHome& home, bool embedded);
  // Releases the index of batch B1 naming `names` (files of in/B1).
  void (*release)(DaemonHome& home, const List& names);
  // The index file (the spool file) of B1 has reached its last place.
  bool (*finished)(const DaemonHome& home);
  // Changes the index file (spool file) of B1 as it is being processed so
  // that it also names in/B1/`added`.
  void (*change)(DaemonHome& home, const List& names, const std::string& added);
};

std::string Idx(const DaemonHome& home, const std::string& folder, const std::string& name) {
  return home.path() + "/idx/" + folder + "/" + name;
}

List DocIds(const List& names) {
  List ids;
  for (const std::string& name : names) ids.push_back(name.substr(0, name.rfind('.')));
  return ids;
}

const Mode kCaptureXml = {
    "KOFAX_XML", "error",
    [](DaemonHome& home, bool embedded) {
      home.Configure([&](CConfiguration& c) {
        c.SetOperationMode(7);
        if (!embedded) c.GetSignatureMode()->SetPDFMode(10);
        CKofaxXmlEngineDescriptor* d = capturetest::Descriptor(home.path(), "error", "backup");
        d->SetDocsInBatchSubdir(true);
        d->SetBatchSubdirPrefix("B");
        d->SetErrorStrategy(1);
        c.SetKofaxXmlEngineDescriptor(d);
      });
    },
    [](DaemonHome& home, const List& names) {
      Put(Idx(home, "in", "b1.xml"), capturetest::IndexText("1", DocIds(names)));
      Age(Idx(home, "in", "b1.xml"));
    },
    [](const DaemonHome& home) { return Exists(Idx(home, "out", "b1.xml")) || Exists(Idx(home, "err", "b1.xml")); },
    [](DaemonHome& home, const List& names, const std::string& added) {
      List more = names;
      more.push_back(added);
      Put(Idx(home, "in", "b1.xml.new"), capturetest::IndexText("1", DocIds(more)));
      std::filesystem::rename(Idx(home, "in", "b1.xml.new"), Idx(home, "in", "b1.xml"));
    }};

const Mode kKodak = {
    "KODAK", "error",
    [](DaemonHome& home, bool embedded) {
      home.Configure([&](CConfiguration& c) {
        c.SetOperationMode(6);
        if (!embedded) c.GetSignatureMode()->SetPDFMode(10);
        CKodakEngineDescriptor* d = kodaktest::Descriptor(home.path(), "error", "backup");
        d->SetErrorStrategy(1);
        c.SetKodakEngineDescriptor(d);
      });
    },
    [](DaemonHome& home, const List&) {
      Put(home.In("b1.xml"), kodaktest::IndexText("B1", home.In("B1")));
      Age(home.In("b1.xml"));
    },
    [](const DaemonHome& home) { return Exists(home.Out("b1.xml")) || Exists(home.Err("b1.xml")); },
    // The documents are the folder's files: one more, and a line more in
    // the index file.
    [](DaemonHome& home, const List&, const std::string&) {
      std::ofstream(home.In("b1.xml"), std::ios::app) << "<!-- released again -->\n";
    }};

const Mode kKofax = {
    "KOFAX", "err",
    [](DaemonHome& home, bool embedded) {
      home.Configure([&](CConfiguration& c) {
        c.SetOperationMode(1);
        if (!embedded) c.GetSignatureMode()->SetPDFMode(10);
        CKofaxEngineDescriptor* d = kofaxtest::Descriptor(home.path());
        d->SetErrorStrategy(1);
        c.SetKofaxEngineDescriptor(d);
      });
    },
    [](DaemonHome& home, const List& names) {
      std::string records;
      for (const std::string& name : names)
        records += kofaxtest::Record("Cls", name, "B1", static_cast<int>(names.size()), home.In("B1/" + name));
      kofaxtest::Release(Idx(home, "in", "release.txt"), records);
    },
    [](const DaemonHome& home) {
      return !enginetest::FilesBelow(home.path() + "/idx/out").empty() ||
             !enginetest::FilesBelow(home.path() + "/idx/err").empty();
    },
    // A record more in the spool file being signed.
    [](DaemonHome& home, const List& names, const std::string& added) {
      const List spool = enginetest::FilesBelow(home.path() + "/idx/spool");
      for (const std::string& name : spool)
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
          std::ofstream(Idx(home, "spool", name), std::ios::app)
              << kofaxtest::Record("Cls", added, "B1", static_cast<int>(names.size()), home.In("B1/" + added));
    }};

const Mode* const kModes[] = {&kCaptureXml, &kKodak, &kKofax};

List Documents(int count) {
  List names;
  for (int i = 0; i < count; ++i) names.push_back(std::to_string(1000 + i) + ".pdf");
  return names;
}

// Signed results in out/B1 (detached: the signature files).
int Signatures(const DaemonHome& home, const List& names, bool embedded = false) {
  int n = 0;
  for (const std::string& name : names) n += Exists(home.Out("B1/" + name + (embedded ? "" : ".p7s"))) ? 1 : 0;
  return n;
}

// Runs `flip` over and over on a second thread until the batch has reached
// its last place or `seconds` passed.
void Race(const Mode& mode, const DaemonHome& home, int seconds, const std::function<void()>& flip) {
  std::atomic<bool> stop{false};
  std::thread racer([&] {
    while (!stop) flip();
  });
  WaitFor([&] { return mode.finished(home); }, std::chrono::seconds(seconds));
  stop = true;
  racer.join();
}

// --- Races --------------------------------------------------------------------------------------------

struct RaceCase {
  const Mode* mode;
  enum What {
    // The batch folder swapped for a link to an outside folder, documents
    // signed detached.
    InputFolderSwapped,
    // The batch's output folder (out/B1, a level the batch makes) swapped
    // likewise, documents signed detached.
    OutputLevelSwapped,
    // Ten documents renamed away and back, signed embedded (the result is
    // a new file, the source must go).
    DocumentsRenamed,
    // The batch's output folder moved away within out/ and back,
    // documents signed detached: a document is stored beside its
    // signature, or nothing of it stands in out/.
    OutputLevelMoved
  } what;
};

class CaptureRaces : public ::testing::TestWithParam<RaceCase> {};

// Whatever the depositor does while the batch is signed and stored:
// nothing outside the input folder is read, signed, moved or changed;
// every document ends in one place (signed in out/ over its own bytes, in
// the error tree, or back in in/), or in two with an event that says so.
TEST_P(CaptureRaces, NothingFromOutsideAndEveryDocumentInOnePlace) {
  const Mode& mode = *GetParam().mode;
  const RaceCase::What what = GetParam().what;
  const bool swap = what != RaceCase::DocumentsRenamed;
  SCOPED_TRACE(mode.name);
  const int total = 100;
  const List names = Documents(total);
  DaemonHome home("tol-caprace");
  mode.configure(home, !swap);
  const std::string outside = home.path() + "/outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(home.In("B1"));
  for (const std::string& name : names) {
    if (swap)
      Put(home.In("B1/" + name), "inside " + name + "\n");
    else
      enginetest::WritePdf(home.In("B1/" + name));
    Put(outside + "/" + name, "outside secret " + name + "\n");
  }
  const std::string original = toltest::ReadFile(home.In("B1/" + names[0]));
  chmod(outside.c_str(), 0700);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  mode.release(home, names);
  ASSERT_TRUE(WaitFor([&] { return Signatures(home, names, !swap) >= 3; }, std::chrono::seconds(60)))
      << home.Stdout();
  ASSERT_FALSE(mode.finished(home)) << "the batch ended before the race began";

  const std::string folder = home.In("B1");
  if (what == RaceCase::OutputLevelMoved) {
    // A placement that finds the folder gone waits and tries again: a
    // bounded race, then the batch ends undisturbed.
    Race(mode, home, 15, [&] {
      if (rename(home.Out("B1").c_str(), home.Out(".B1-away").c_str()) != 0) return;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      rename(home.Out(".B1-away").c_str(), home.Out("B1").c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(3000));
    });
  } else if (swap) {
    const std::string swapped = what == RaceCase::InputFolderSwapped ? folder : home.Out("B1");
    const std::string real = what == RaceCase::InputFolderSwapped ? home.In(".B1-real") : home.Out(".B1-real");
    // The output folder is swapped a tenth of the time, through the whole
    // batch: the signatures placed, then the documents moved beside them.
    const bool input = what == RaceCase::InputFolderSwapped;
    Race(mode, home, input ? 4 : 90, [&] {
      if (rename(swapped.c_str(), real.c_str()) != 0) return;
      symlink(outside.c_str(), swapped.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(input ? 500 : 300));
      unlink(swapped.c_str());
      rename(real.c_str(), swapped.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(input ? 500 : 3000));
    });
  } else {
    // Away half of the time, while they are signed and while they are
    // stored.
    Race(mode, home, 8, [&] {
      for (int i = total - 10; i < total; ++i) {
        const std::string document = folder + "/" + names[static_cast<size_t>(i)];
        rename(document.c_str(), (document + ".away").c_str());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int i = total - 10; i < total; ++i) {
        const std::string document = folder + "/" + names[static_cast<size_t>(i)];
        rename((document + ".away").c_str(), document.c_str());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  ASSERT_TRUE(WaitFor([&] { return mode.finished(home); }, std::chrono::seconds(120))) << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();

  for (const std::string& name : names) EXPECT_EQ("outside secret " + name + "\n", toltest::ReadFile(outside + "/" + name));
  EXPECT_EQ(static_cast<size_t>(total), enginetest::FilesBelow(outside).size());
  for (const std::string& tree : {std::string("out"), std::string(mode.errorTree), std::string("backup"),
                                  std::string("bak")})
    for (const std::string& file : enginetest::FilesBelow(home.path() + "/" + tree))
      EXPECT_EQ(std::string::npos, toltest::ReadFile(home.path() + "/" + tree + "/" + file).find("outside"))
          << tree << "/" << file;

  const std::string said = home.Stdout();
  const std::string both = English(CaptureMessages::SOURCE_CHANGED_STORED);
  const List errors = enginetest::FilesBelow(home.path() + "/" + mode.errorTree + "/B1");
  int failedHere = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string out = home.Out("B1/" + name);
    // The swapper may have left the real output folder under its other
    // name when the engine made the level anew meanwhile.
    if (what == RaceCase::OutputLevelSwapped && !Exists(out)) out = home.Out(".B1-real/" + name);
    if (what == RaceCase::OutputLevelMoved) {
      // Wherever the folder ended: no signature without its document.
      for (const char* level : {"B1/", ".B1-away/"}) {
        const std::string there = home.Out(level + name);
        if (Exists(there + ".p7s")) {
          EXPECT_TRUE(Exists(there)) << "a signature without its document in " << level;
        }
      }
      if (!Exists(out)) out = home.Out(".B1-away/" + name);
    }
    const bool signedOut = Exists(out);
    const bool left = Exists(folder + "/" + name);
    const bool failed = std::count(errors.begin(), errors.end(), name) > 0;
    EXPECT_TRUE(signedOut || left || failed) << "lost";
    failedHere += failed ? 1 : 0;
    if (signedOut) {
      if (swap) {
        EXPECT_EQ("inside " + name + "\n", toltest::ReadFile(out));
        EXPECT_TRUE(CmsVerifies(out + ".p7s", out));
      } else {
        const std::string result = toltest::ReadFile(out);
        EXPECT_TRUE(result.size() > original.size() && result.compare(0, original.size(), original) == 0);
      }
    } else if (what != RaceCase::OutputLevelSwapped) {
      EXPECT_FALSE(Exists(out + ".p7s")) << "a signature without its document";
    }
    if (signedOut && left) {
      EXPECT_NE(std::string::npos, said.find(folder + "/" + name + " " + both)) << "in two places, untold";
    }
  }
  // None need be stored: a batch the race cut may be undone as a whole
  // (its documents back in in/ or in the error tree). The race began
  // after the first signatures (asserted above).
  // A document the swapped output folder kept out failed with that reason.
  if (what == RaceCase::OutputLevelSwapped && failedHere > 0) {
    EXPECT_NE(std::string::npos, said.find(English(EngineMessages::FOLDER_REPLACED))) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CaptureRaces,
                         ::testing::Values(RaceCase{&kCaptureXml, RaceCase::InputFolderSwapped},
                                           RaceCase{&kKodak, RaceCase::InputFolderSwapped},
                                           RaceCase{&kKofax, RaceCase::InputFolderSwapped},
                                           RaceCase{&kCaptureXml, RaceCase::OutputLevelSwapped},
                                           RaceCase{&kCaptureXml, RaceCase::DocumentsRenamed},
                                           RaceCase{&kCaptureXml, RaceCase::OutputLevelMoved},
                                           RaceCase{&kKodak, RaceCase::OutputLevelMoved},
                                           RaceCase{&kKofax, RaceCase::OutputLevelMoved}),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                           const std::string mode = info.param.mode == &kCaptureXml ? "CaptureXml"
                                                    : info.param.mode == &kKodak    ? "Kodak"
                                                                                    : "Kofax";
                           const std::string what =
                               info.param.what == RaceCase::InputFolderSwapped   ? "FolderSwappedForALink"
                               : info.param.what == RaceCase::OutputLevelSwapped ? "OutputFolderSwappedForALink"
                               : info.param.what == RaceCase::OutputLevelMoved   ? "OutputFolderMovedAwayAndBack"
                                                                                 : "DocumentsRenamedAway";
                           return mode + what;
                         });

// --- An index file that changes while its batch runs ---------------------------------------------

class CaptureIndexChanged : public ::testing::TestWithParam<const Mode*> {};

// Changed after its batch began, an index file (a spool file) does not
// leave its folder as if processed: the batch is undone and taken again
// with the change, every document it names signed once.
TEST_P(CaptureIndexChanged, StaysForTheNextPassAndEveryDocumentIsSignedOnce) {
  const Mode& mode = *GetParam();
  SCOPED_TRACE(mode.name);
  List names = Documents(100);
  DaemonHome home("tol-capindex");
  mode.configure(home, false);
  for (const std::string& name : names) Put(home.In("B1/" + name), "inside " + name + "\n");
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  mode.release(home, names);
  ASSERT_TRUE(WaitFor([&] { return Signatures(home, names) >= 3; }, std::chrono::seconds(60))) << home.Stdout();
  ASSERT_FALSE(mode.finished(home)) << "the batch ended before its index file changed";
  const std::string added = "2000.pdf";
  Put(home.In("B1/" + added), "inside " + added + "\n");
  mode.change(home, names, added);
  names.push_back(added);
  ASSERT_TRUE(WaitFor([&] { return mode.finished(home) && Signatures(home, names) == static_cast<int>(names.size()); },
                      std::chrono::seconds(120)))
      << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();

  const std::string said = home.Stdout();
  EXPECT_GE(Count(said, English(CaptureMessages::INDEX_CHANGED_UNDONE)) +
                Count(said, English(CaptureMessages::INDEX_CHANGED_KEPT)),
            1)
      << said;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string out = home.Out("B1/" + name);
    ASSERT_EQ("inside " + name + "\n", toltest::ReadFile(out));
    EXPECT_TRUE(CmsVerifies(out + ".p7s", out));
  }
  // Each once: no second signature kept under another name.
  EXPECT_EQ(2 * names.size(), enginetest::FilesBelow(home.path() + "/out/B1").size());
  EXPECT_TRUE(enginetest::FilesBelow(home.path() + "/" + mode.errorTree).empty());
  EXPECT_FALSE(Exists(home.In("B1/" + names[0])));
}

INSTANTIATE_TEST_SUITE_P(Modes, CaptureIndexChanged, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<const Mode*>& info) {
                           return info.param == &kCaptureXml ? "CaptureXml" : info.param == &kKodak ? "Kodak" : "Kofax";
                         });

// --- Index files that can never be taken --------------------------------------------------------

struct Untakeable {
  // Below the home.
  std::string path;
  std::string bytes;
  // A link to a good index file instead; a sparse file of that many bytes.
  bool link = false;
  size_t sparse = 0;
  // A comment of that many bytes follows `bytes` on the same line (made
  // where the case runs: every start of the program copies the cases).
  size_t comment = 0;
};

struct UntakeableCase {
  const Mode* mode;
  std::vector<Untakeable> files;
};

class CaptureUntakeable : public ::testing::TestWithParam<UntakeableCase> {};

// Each is left as it is with one WARNING until it changes.
TEST_P(CaptureUntakeable, ToldOnceUntilItChanges) {
  const Mode& mode = *GetParam().mode;
  SCOPED_TRACE(mode.name);
  DaemonHome home("tol-capnever");
  mode.configure(home, false);
  Put(home.path() + "/good.xml", capturetest::IndexText("1", {"0001"}));
  for (const Untakeable& file : GetParam().files) {
    const std::string path = home.path() + "/" + file.path;
    if (file.link) {
      ASSERT_EQ(0, symlink((home.path() + "/good.xml").c_str(), path.c_str()));
      continue;
    }
    Put(path, file.comment == 0 ? file.bytes : file.bytes + "<!-- " + std::string(file.comment, 'x') + " -->\n");
    if (file.sparse > 0) std::filesystem::resize_file(path, file.sparse);
    Age(path);
  }
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  const std::string told = " The index file is not processed: ";
  auto count = [&](const Untakeable& file) { return Count(home.Stdout(), home.path() + "/" + file.path + told); };
  auto warned = [&](const Untakeable& file) {
    std::istringstream lines(home.Stdout());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("[TOLCORE] WARNING ", 0) == 0 && line.find(home.path() + "/" + file.path + told) != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const Untakeable& file : GetParam().files)
          if (count(file) == 0) return false;
        return true;
      },
      std::chrono::seconds(30)))
      << home.Stdout();
  // A good batch after them is signed and stored: they are in nobody's
  // way, and still told once each, and still there.
  const List names = Documents(1);
  Put(home.In("B1/" + names[0]), "inside\n");
  mode.release(home, names);
  ASSERT_TRUE(WaitFor([&] { return mode.finished(home) && Signatures(home, names) == 1; }, std::chrono::seconds(60)))
      << home.Stdout();
  for (const Untakeable& file : GetParam().files) {
    SCOPED_TRACE(file.path);
    EXPECT_EQ(1, count(file));
    EXPECT_TRUE(FileIdentity::Of(enginetest::W(home.path() + "/" + file.path)).exists);
    EXPECT_TRUE(warned(file)) << "a WARNING";
  }
  // Changed, it is told again.
  const Untakeable& first = GetParam().files.front();
  std::ofstream(home.path() + "/" + first.path, std::ios::app) << "\n";
  Age(home.path() + "/" + first.path);
  EXPECT_TRUE(WaitFor([&] { return count(first) == 2; }, std::chrono::seconds(30))) << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CaptureUntakeable,
    ::testing::Values(
        UntakeableCase{&kCaptureXml,
                       {{"idx/in/truncated.xml", capturetest::Fixture("truncated.xml")},
                        {"idx/in/empty.xml", ""},
                        {"idx/in/nodocs.xml", capturetest::IndexText("2", {})},
                        {"idx/in/link.xml", "", true}}},
        UntakeableCase{&kKodak,
                       {{"in/big.xml", "<IndexFile>\n", false, 16u * 1024 * 1024 + 1},
                        {"in/longline.xml", "", false, 0, 2u * 1024 * 1024},
                        {"in/link.xml", "", true}}},
        UntakeableCase{&kKofax,
                       {{"idx/in/empty.txt", ""},
                        {"idx/in/size.txt", kofaxtest::Record("Cls", "1", "B1", 0, "/x/1.pdf")},
                        {"idx/in/link.txt", "", true}}}),
    [](const ::testing::TestParamInfo<UntakeableCase>& info) {
      return info.param.mode == &kCaptureXml ? "CaptureXml" : info.param.mode == &kKodak ? "Kodak" : "Kofax";
    });

// Records that are all invalid go where the README says: kept as they
// stood in index/error/<name>.invalid, with "Ungültige Indexfile!".
TEST(CaptureUntakeableKofax, OnlyInvalidRecordsGoToTheInvalidFile) {
  DaemonHome home("tol-capinvalid");
  kKofax.configure(home, false);
  const std::string invalid = "\"no\",\"valid\",\"record\"\n";
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  kofaxtest::Release(Idx(home, "in", "bad.txt"), invalid);
  // The invalid file is made before its records are copied in; the index
  // file goes once they are.
  ASSERT_TRUE(WaitFor(
      [&] { return Exists(Idx(home, "err", "bad.txt.invalid")) && !Exists(Idx(home, "in", "bad.txt")); },
      std::chrono::seconds(60)))
      << home.Stdout();
  EXPECT_EQ(invalid, toltest::ReadFile(Idx(home, "err", "bad.txt.invalid")));
  EXPECT_TRUE(WaitFor([&] { return home.Stdout().find("bad.txt Ungültige Indexfile!") != std::string::npos; },
                      std::chrono::seconds(60)))
      << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();
}

}  // namespace

// --- An index that names the service's own files ------------------------------------------------

class CaptureOwnFiles : public ::testing::TestWithParam<const Mode*> {};

// The log folder lies inside the input folder, where a batch could name a
// diagnostic log of an earlier day: the start is refused, naming both
// folders and both settings, and nothing there is read, signed or moved.
TEST_P(CaptureOwnFiles, ALogFolderInTheInputFolderEndsTheStart) {
  const Mode& mode = *GetParam();
  SCOPED_TRACE(mode.name);
  DaemonHome home("tol-capown");
  home.alsoChange = [&](CConfiguration& c) { c.SetLogLocation(enginetest::W(home.In("B1"))); };
  mode.configure(home, false);
  Put(home.In("B1/1000.pdf"), "an earlier day's diagnostic log\n");
  home.Start();
  ASSERT_TRUE(WaitFor([&] { return !home.Running(); }, std::chrono::seconds(60))) << home.Stdout();
  EXPECT_EQ(1, home.ExitStatus()) << home.Stderr();
  const std::string told = home.In("B1") +
                           " (setting logging/logger/location), in which the service keeps its own files, lies in "
                           "the document folder " +
                           home.path() + "/in";
  EXPECT_GE(Count(home.Stdout(), told), 1) << home.Stdout();
  EXPECT_EQ("an earlier day's diagnostic log\n", toltest::ReadFile(home.In("B1/1000.pdf")));
  for (const char* tree : {"out", "backup", "bak", mode.errorTree}) {
    SCOPED_TRACE(tree);
    for (const std::string& file : enginetest::FilesBelow(home.path() + "/" + tree))
      EXPECT_EQ(std::string::npos, file.find("1000.pdf")) << file;
  }
}

// A batch names a second name (a hard link) of a diagnostic log of an
// earlier day beside a document: the log is told once as one of the
// service's own files, never as a document taken for signing nor as
// backed up with every document of the batch, and nothing of it is read
// or moved; the document beside it is signed.
TEST_P(CaptureOwnFiles, AnOwnFileBesideADocumentIsToldOnceAsWhatItIs) {
  const Mode& mode = *GetParam();
  SCOPED_TRACE(mode.name);
  DaemonHome home("tol-capown2");
  home.alsoChange = [&](CConfiguration& c) { c.SetLogLocation(enginetest::W(home.path() + "/log")); };
  mode.configure(home, false);
  const List names = {"1000.pdf", "1001.pdf"};
  Put(home.path() + "/log/tollomar-2024-01-01.log", "an earlier day's diagnostic log\n");
  std::filesystem::create_directories(home.In("B1"));
  ASSERT_EQ(0, link((home.path() + "/log/tollomar-2024-01-01.log").c_str(), home.In("B1/1000.pdf").c_str()));
  enginetest::WritePdf(home.In("B1/1001.pdf"));
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  mode.release(home, names);
  ASSERT_TRUE(WaitFor([&] { return mode.finished(home); }, std::chrono::seconds(60))) << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();

  EXPECT_EQ("an earlier day's diagnostic log\n", toltest::ReadFile(home.In("B1/1000.pdf")));
  const std::string own = home.In("B1/1000.pdf") + " " + English(EngineMessages::OWN_FILE);
  EXPECT_EQ(1, Count(home.Stdout(), own)) << home.Stdout();
  std::istringstream lines(home.Stdout());
  for (std::string line; std::getline(lines, line);) {
    if (line.find(home.In("B1/1000.pdf")) != std::string::npos) {
      EXPECT_NE(std::string::npos, line.find(own)) << line;
    }
    EXPECT_EQ(std::string::npos, line.find("A backup copy for every document")) << line;
  }
  for (const char* tree : {"out", "backup", "bak", mode.errorTree}) {
    SCOPED_TRACE(tree);
    for (const std::string& file : enginetest::FilesBelow(home.path() + "/" + tree))
      EXPECT_EQ(std::string::npos, file.find("1000.pdf")) << file;
  }
  EXPECT_EQ(1, Signatures(home, {"1001.pdf"})) << home.Stdout();
}

INSTANTIATE_TEST_SUITE_P(Modes, CaptureOwnFiles, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<const Mode*>& info) {
                           return info.param == &kCaptureXml ? "CaptureXml"
                                  : info.param == &kKodak    ? "Kodak"
                                                             : "Kofax";
                         });
