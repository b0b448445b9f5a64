/*
 * Sets up what the Kodak tests run against: folders and index files in a temporary home, an engine
 * started through the core, and batches parsed without any engine. The engine double tries the
 * test's hooks first and otherwise falls back to the real signing and worker. Batches made here go
 * through the real parser, so the files and the index must be on disk before it reads them.
 */
#include "KodakTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <wx/filename.h>
#include <wx/strconv.h>
#include <wx/string.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "engines/KodakCP/CKodakIndexParser.h"
#include "engines/base/CEngineFactory.h"

using Tollomar::Configuration::CConfiguration;

namespace kodaktest {

namespace {

// A worker whose thread never runs (or cannot be made): tests scan and
// hand batches to the engine themselves.
class IdleWorker : public CKodakWorkerThread {
 public:
  IdleWorker(CKodakEngine* engine, const CKodakEngineDescriptor* descriptor, bool starts)
      : CKodakWorkerThread(engine, descriptor), starts_(starts) {}

 protected:
  bool Launch() override { return starts_; }

 private:
  bool starts_;
};

}  // namespace

int ScriptedKodak::Sign(CTaskDescriptor* task, SignResultDescriptor* result) {
  // Runs even when a script then replaces the engine's own signing.
  if (beforeSign) beforeSign(task);
  if (script) return script(task, result);
  return CKodakEngine::Sign(task, result);
}

CKodakWorkerThread* ScriptedKodak::NewWorker() {
  m_lastWorker = runWorker ? CKodakEngine::NewWorker() : new IdleWorker(this, GetDescriptor(), workerStarts);
  return m_lastWorker;
}

CKodakEngineDescriptor* Descriptor(const std::string& home, const std::string& errorName,
                                   const std::string& backupName) {
  // The result of mkdir is ignored, so a folder that already exists is no obstacle. Only one level
  // is made: a name like "a/b" needs "a" to be there.
  for (const std::string& folder : {std::string("in"), std::string("out"), errorName, backupName})
    mkdir((home + "/" + folder).c_str(), 0755);
  auto* d = new CKodakEngineDescriptor();
  d->SetDocInDir(W(home + "/in"));
  d->SetDocOutDir(W(home + "/out"));
  d->SetDocErrorDir(W(home + "/" + errorName));
  d->SetDocBackupDir(W(home + "/" + backupName));
  d->SetPriority(1);
  return d;
}

KodakTest::KodakTest() : context("Tollomar", "2.4.0.0", W(home.path())), seams_(home, context) {}

KodakTest::~KodakTest() {
  // A test that never called Start has no core to stop.
  if (core) core->Stop();
  core.reset();
}

bool KodakTest::Start(const Change& change, const std::function<void(ScriptedKodak&)>& shape) {
  enginetest::StartCore(
      home, context, 6,
      [&](CConfiguration& config) {
        CKodakEngineDescriptor* d = Descriptor(home.path(), "err", "bak");
        // Runs after the default folders are made and before the configuration gets the
        // descriptor, so a change can override any default, but must make any other folder itself.
        if (change) change(config, *d);
        config.SetKodakEngineDescriptor(d);
      },
      enginetest::MakeInto(engine, shape), events, core);
  // Startup events are set aside so that events holds only what follows the start.
  startEvents = events.All();
  events.Clear();
  return engine != nullptr && engine->GetStatus() == CBaseEngine::STATUS_RUNNING;
}

std::vector<std::string> KodakTest::Files(const std::string& folder) const {
  return enginetest::FilesBelow(home.path() + "/" + folder);
}

std::unique_ptr<CKodakBatch> KodakTest::Batch(const std::string& folder, const std::vector<std::string>& names,
                                              const std::string& location, const std::string& index,
                                              const std::string& name) {
  MakeFiles(In(folder), names);
  toltest::WriteFile(In(index), IndexText(name, In(location)));
  CKodakIndexParser parser(std::make_shared<Tollomar::ServiceFiles>());
  return std::unique_ptr<CKodakBatch>(ParseIndexAt(parser, In(index)));
}

CKodakBatch* ParseIndexAt(CKodakIndexParser& parser, const std::string& path,
                          CKodakIndexParser::Refusal* why) {
  // The path needs a slash: "/t/in/x.xml" splits into "/t/in" and "x.xml".
  const size_t slash = path.rfind('/');
  const std::string folder = path.substr(0, slash);
  const Tollomar::UniqueFd folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return parser.ParseFileAt(folderFd.get(), W(folder), W(path.substr(slash + 1)), why);
}

std::string Fixture(const std::string& name, const std::string& home) {
  const std::string bytes = toltest::ReadFile(toltest::TestDataDir() + "/capture/kodak/" + name);
  const bool utf16 = bytes.compare(0, 2, "\xFF\xFE") == 0;
  const bool utf8Bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
  // The mark is cut off before decoding and put back at the end, so the parser meets the same text
  // form as in the stored fixture.
  const std::string body = bytes.substr(utf16 ? 2 : utf8Bom ? 3 : 0);
  wxMBConvUTF16LE utf16le;
  wxString text = utf16 ? wxString(body.data(), utf16le, body.size()) : wxString::FromUTF8(body.data(), body.size());
  // A failed conversion yields an empty string; only a fixture with no text may do so.
  if (!body.empty() && text.empty()) throw std::runtime_error("fixture cannot be decoded: " + name);
  // Replaced after decoding, because in UTF-16 a zero byte follows each of these letters and a
  // byte search would miss them.
  text.Replace("@HOME@", wxString::FromUTF8(home.c_str()));
  if (!utf16) return std::string(utf8Bom ? "\xEF\xBB\xBF" : "") + std::string(text.utf8_str());
  const wxCharBuffer encoded = text.mb_str(utf16le);
  // The length is passed explicitly, since the first zero byte would otherwise end the string.
  return std::string("\xFF\xFE") + std::string(encoded.data(), encoded.length());
}

// Nothing is escaped, so the caller writes "&amp;" where the index should have it. No date item is
// written.
std::string IndexText(const std::string& name, const std::string& location) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IndexFile>\n  <Batch>\n"
         "    <Item name = \"Batch name\" value = \"" +
         name +
         "\" />\n"
         "    <Item name = \"Output user ID\" value = \"scanop\" />\n"
         "    <Item name = \"Batch Location\" value = \"" +
         location + "\" />\n  </Batch>\n</IndexFile>\n";
}

void MakeFiles(const std::string& folder, const std::vector<std::string>& names) {
  // Makes missing parents too and accepts an existing folder, so files can be added in several
  // calls.
  if (!wxFileName::Mkdir(wxString::FromUTF8(folder.c_str()), 0755, wxPATH_MKDIR_FULL))
    throw std::runtime_error("cannot make " + folder);
  for (const std::string& name : names) toltest::WriteFile(folder + "/" + name, "document " + name + "\n");
}

}  // namespace kodaktest
