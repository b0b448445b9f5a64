// The record of a batch cut short while signing, read at the next start
// through the capture engines (Capture-XML and KOFAX): after the whole
// folder tree moved to another path, the batch is still undone whole; a
// damaged record is kept, told by its kept name, and its batch is never
// signed a second time over the results it left.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CaptureTestSupport.h"
#include "KofaxTestSupport.h"

using capturetest::W;
using Tollomar::Configuration::CConfiguration;
using List = std::vector<std::string>;

namespace {

const char kJournal[] = ".tollomar-capture-batch";
const List kNames{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};

enum class Engine { CaptureXml, Kofax };

std::string NameOf(Engine engine) { return engine == Engine::CaptureXml ? "CaptureXml" : "Kofax"; }

// A Capture-XML or KOFAX engine of an in-process service whose folders
// all lie below one tree of the home, started anew on another tree.
class RecordPlaces : public ::testing::Test {
 public:
  RecordPlaces() : context("Tollomar", "2.4.0.0", W(home.path())), seams_(home, context) {}
  ~RecordPlaces() override { StopCore(); }

  // Starts the engine with its folders below home/<tree>.
  void StartOn(Engine kind, const std::string& tree) {
    StopCore();
    kind_ = kind;
    tree_ = home.path() + "/" + tree;
    std::filesystem::create_directories(tree_);
    if (kind == Engine::CaptureXml) {
      enginetest::StartCore(
          home, context, 7,
          [&](CConfiguration& config) {
            config.SetKofaxXmlEngineDescriptor(capturetest::Descriptor(tree_, "err", "bak"));
          },
          enginetest::MakeInto(xml_, std::function<void(capturetest::ScriptedCaptureXml&)>()), events, core);
      engine = xml_;
    } else {
      enginetest::StartCore(
          home, context, 1,
          [&](CConfiguration& config) { config.SetKofaxEngineDescriptor(kofaxtest::Descriptor(tree_)); },
          enginetest::MakeInto(kofax_, std::function<void(kofaxtest::ScriptedKofax&)>()), events, core);
      engine = kofax_;
    }
    ASSERT_TRUE(engine != nullptr && engine->GetStatus() == CBaseEngine::STATUS_RUNNING);
    events.Clear();
  }

  void StopCore() {
    if (core) core->Stop();
    core.reset();
    engine = nullptr;
  }

  // The documents below in/ and the file that starts their batch.
  void Release() {
    std::string records;
    for (const std::string& name : kNames) {
      const std::string path = tree_ + "/in/B1/" + name;
      hotfolder::Put(path, "document " + name + "\n");
      records += kofaxtest::Record("Cls", name, "B1", static_cast<int>(kNames.size()), path);
    }
    if (kind_ == Engine::CaptureXml)
      hotfolder::Put(tree_ + "/idx/in/b1.xml", capturetest::IndexText("815", kNames));
    else
      hotfolder::Put(tree_ + "/idx/spool/s.txt", records);
  }

  // Hands the released batch to the engine, signing with `script`.
  void Process(const capturetest::ScriptedCaptureXml::Script& script) {
    if (kind_ == Engine::CaptureXml) {
      xml_->script = script;
      CCaptureXmlBatch batch;
      batch.SetIdxFile(W("b1.xml"));
      batch.SetBatchName("815");
      batch.SetBatchSubdir(W("B1"));
      batch.SetBatchSize(static_cast<int>(kNames.size()));
      for (const std::string& name : kNames) {
        CCaptureXmlIndexEntry entry;
        entry.SetDocId(W(name));
        entry.SetPath(W(tree_ + "/in/B1/" + name));
        batch.AddDocument(&entry);
      }
      xml_->ProcessBatch(&batch);
    } else {
      kofax_->script = script;
      kofaxtest::PassSigner signer(kofax_, kofax_->GetDescriptor());
      signer.ProcessIndex(W("s.txt"));
    }
  }

  // The batch, killed while signing its third document.
  void KilledWhileSigning() {
    Release();
    ASSERT_EQ(9, capturetest::InChild([&] {
                int calls = 0;
                Process([&](CTaskDescriptor* task, SignResultDescriptor* result) {
                  if (++calls == 3) _exit(9);
                  return hotfolder::Road(hotfolder::Outcome::Detached)(task, result);
                });
              }));
    ASSERT_TRUE(toltest::PathExists(Journal()));
    ASSERT_EQ((List{"B1/a.txt.p7s", "B1/b.txt.p7s"}), Files("out"));
  }

  std::string Journal() const { return tree_ + "/idx/spool/" + kJournal; }
  List Files(const std::string& folder) const { return enginetest::FilesBelow(tree_ + "/" + folder); }
  List Documents() const {
    List documents;
    for (const std::string& name : kNames) documents.push_back("B1/" + name);
    return documents;
  }
  // The kept records in the spool folder.
  List Kept() const {
    List kept;
    for (const std::string& name : Files("idx/spool"))
      if (name.rfind(std::string(kJournal) + ".broken-", 0) == 0) kept.push_back(name);
    return kept;
  }

  toltest::TempDir home{"tol-places"};
  ApplicationContext context;
  hotfolder::Events events;

 private:
  enginetest::InstanceSeams seams_;
  Engine kind_ = Engine::CaptureXml;
  std::string tree_;
  capturetest::ScriptedCaptureXml* xml_ = nullptr;
  kofaxtest::ScriptedKofax* kofax_ = nullptr;

 public:
  std::unique_ptr<TollomarCore> core;
  CCaptureBatchEngine* engine = nullptr;
};

// The record as the previous version wrote it: no folders, absolute paths.
// The record as the second version wrote it: no folders line and no
// file-system anchors.
std::string AsPreviousVersion(const std::string& text) {
  std::string old = "tollomar-capture-journal 2" + text.substr(text.find('\n'));
  for (const char* kind : {"\nfolders\t", "\nanchor\t"})
    for (size_t at = old.find(kind); at != std::string::npos; at = old.find(kind))
      old.erase(at, old.find('\n', at + 1) - at);
  return old;
}

}  // namespace

// Killed while signing, then the whole tree moved to another path: the
// next start undoes the batch there, from the record as it is written and
// from one of the previous version.
TEST_F(RecordPlaces, ABatchCutShortIsUndoneWholeAfterTheTreeMoved) {
  for (Engine kind : {Engine::CaptureXml, Engine::Kofax}) {
    for (bool previous : {false, true}) {
      SCOPED_TRACE(NameOf(kind) + (previous ? ", record of the previous version" : ""));
      const std::string from = NameOf(kind) + (previous ? "-old" : "-now");
      StartOn(kind, from);
      KilledWhileSigning();
      if (previous) toltest::WriteFile(Journal(), AsPreviousVersion(toltest::ReadFile(Journal())));
      StopCore();
      std::filesystem::rename(home.path() + "/" + from, home.path() + "/" + from + "-moved");

      StartOn(kind, from + "-moved");
      engine->RecoverUnfinishedBatch();
      EXPECT_FALSE(toltest::PathExists(Journal()));
      EXPECT_EQ(List{}, Files("out"));
      EXPECT_EQ(List{}, Files("err"));
      EXPECT_EQ(Documents(), Files("in"));
      for (const std::string& name : kNames)
        EXPECT_EQ("document " + name + "\n", toltest::ReadFile(home.path() + "/" + from + "-moved/in/B1/" + name));
      for (const hotfolder::Event& e : events.All()) EXPECT_LT(e.severity, EVENT_ERROR) << e.message;
      StopCore();
    }
  }
}

// A record damaged after the kill (cut short, a field spoiled, nothing of
// it readable) is kept and told by its kept name; its batch is not signed
// again, at this start or the next, while the kept record lies there.
TEST_F(RecordPlaces, ADamagedRecordHoldsItsBatchAndIsToldByItsKeptName) {
  const struct {
    const char* what;
    std::string (*damage)(const std::string& text);
  } damages[] = {
      {"cut short", [](const std::string& text) { return text.substr(0, text.size() / 2); }},
      {"a field spoiled",
       [](const std::string& text) { return std::string(text).replace(text.find("decision\t-1"), 11, "decision\t9"); }},
      {"nothing readable", [](const std::string&) { return std::string("\x01\x02 no record\n"); }},
  };
  for (Engine kind : {Engine::CaptureXml, Engine::Kofax}) {
    for (const auto& d : damages) {
      SCOPED_TRACE(NameOf(kind) + ", " + d.what);
      StartOn(kind, NameOf(kind) + "-" + d.what);
      KilledWhileSigning();
      toltest::WriteFile(Journal(), d.damage(toltest::ReadFile(Journal())));
      const List results = Files("out");

      for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        StartOn(kind, NameOf(kind) + "-" + d.what);
        engine->RecoverUnfinishedBatch();
        EXPECT_FALSE(toltest::PathExists(Journal()));
        const List kept = Kept();
        ASSERT_EQ(1u, kept.size());
        const std::vector<hotfolder::Event> told = events.Take();
        ASSERT_EQ(1u, told.size());
        EXPECT_EQ(EVENT_ERROR, told[0].severity);
        const std::string keptPath = Journal() + kept[0].substr(std::string(kJournal).size());
        EXPECT_NE(std::string::npos, told[0].message.find("it is kept as " + keptPath + ".")) << told[0].message;
        EXPECT_NE(std::string::npos, told[0].message.find(" while that record is there"))
            << told[0].message;

        Process(hotfolder::Road(hotfolder::Outcome::Detached));
        EXPECT_EQ(results, Files("out"));
        EXPECT_EQ(Documents(), Files("in"));
        EXPECT_TRUE(events.All().empty()) << events.All()[0].message;
      }
      StopCore();
    }
  }
}
