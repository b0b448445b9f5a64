/*
 * Supplies what the capture tests run on: index texts and records, a folder tree with its
 * descriptor, a started core with a scriptable engine, and a file system that can fail on demand.
 * KofaxTest::Start builds the descriptor, lets the test change it, and only then has the core make
 * the engine. Unless runWorkers is set, that engine hands out idle threads, so a test drives the
 * processing itself. CountingFileSystem asks Step before it passes a counted call on, which is
 * where a test makes a call fail or ends the run as a kill would.
 */
#include "KofaxTestSupport.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <wx/string.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "engines/base/CEngineFactory.h"
#include "engines/Kofax/TextIndexFormat.h"
#include "support/TestSupport.h"

using Tollomar::Configuration::CConfiguration;

namespace kofaxtest {

namespace {

std::string FixtureDir() { return toltest::TestDataDir() + "/capture/kofax"; }

// Workers whose threads never run (or cannot be made): tests call
// ProcessIndex themselves.
class IdleProcessor : public CKofaxIndexProcessorThread {
 public:
  using CKofaxIndexProcessorThread::CKofaxIndexProcessorThread;

 protected:
  // Reports a successful start without making a thread, so the engine goes on as if the worker
  // ran.
  bool Launch() override { return true; }
};

class IdleSigner : public CKofaxIndexSignerThread {
 public:
  IdleSigner(CKofaxEngine* engine, const CKofaxEngineDescriptor* descriptor, bool starts)
      : CKofaxIndexSignerThread(engine, descriptor), starts_(starts) {}

 protected:
  // False plays a thread that could not be made; true claims a start, as IdleProcessor does.
  bool Launch() override { return starts_; }

 private:
  bool starts_;
};

}  // namespace

// Puts the test's folder in place of the @FOLDER@ marks and returns the text in the encoding it
// was stored in, byte order mark included, so that the reader under test still meets the original
// form.
std::string Fixture(const std::string& name, const std::string& folder) {
  const std::string bytes = toltest::ReadFile(FixtureDir() + "/" + name);
  const std::string bom = "\xEF\xBB\xBF";
  const bool hasBom = bytes.compare(0, bom.size(), bom) == 0;
  const wxString body = wxString::FromUTF8(bytes.data() + (hasBom ? bom.size() : 0),
                                           bytes.size() - (hasBom ? bom.size() : 0));
  // FromUTF8 gives an empty string for bytes that are not valid UTF-8. A lone FC byte, as in a
  // Latin-1 name, thus leaves the body empty though there are bytes, and the text is decoded by
  // TextIndexFormat instead.
  const bool utf8 = bytes.empty() || !body.empty();
  wxString text = utf8 ? body : TextIndexFormat::Decode(bytes);
  text.Replace("@FOLDER@", wxString::FromUTF8(folder.c_str()));
  if (!utf8) {
    // Back to one byte per character; the folder put in must therefore consist of Latin-1
    // characters.
    const wxCharBuffer latin1 = text.mb_str(wxConvISO8859_1);
    return std::string(latin1.data(), latin1.length());
  }
  const wxScopedCharBuffer out = text.utf8_str();
  return (hasBom ? bom : std::string()) + std::string(out.data(), out.length());
}

std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  DIR* dir = opendir(FixtureDir().c_str());
  while (dir != nullptr) {
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    // The length check leaves out a file called just ".txt".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) names.push_back(name);
  }
  if (dir != nullptr) closedir(dir);
  // readdir promises no order; sorting keeps the sequence of fixtures the same on each machine.
  std::sort(names.begin(), names.end());
  return names;
}

// Date and time are fixed, so equal arguments give equal bytes. The text includes its line end,
// which lets Documents join records by plain appending.
std::string Record(const std::string& batchClass, const std::string& docId, const std::string& batchName,
                   int size, const std::string& path, const std::string& op, const std::string& docClass) {
  TextIndexFormat::Record record;
  record.batchClass = wxString::FromUTF8(batchClass.c_str());
  record.documentId = wxString::FromUTF8(docId.c_str());
  record.batchTime = "10:15:00";
  record.batchDate = "2024-03-01";
  record.batchName = wxString::FromUTF8(batchName.c_str());
  record.operatorName = wxString::FromUTF8(op.c_str());
  record.documentClass = wxString::FromUTF8(docClass.c_str());
  record.batchSize = size;
  record.path = wxString::FromUTF8(path.c_str());
  return TextIndexFormat::FormatRecord(record);
}

namespace {

// Fails the way a system call does, with errno set. The callers choose between this and the real
// call, so a failed step leaves the disk untouched.
int Fail() {
  errno = EIO;
  return -1;
}

}  // namespace

ssize_t CountingFileSystem::Write(int fd, const void* data, size_t count) {
  return Step(WRITE) ? Fail() : FileSystem::Write(fd, data, count);
}

ssize_t CountingFileSystem::CopyRange(int from, int to, size_t count) {
  // Counted as a write, so a test that fails the n-th write also reaches copies made inside the
  // kernel.
  return Step(WRITE) ? Fail() : FileSystem::CopyRange(from, to, count);
}

int CountingFileSystem::Clone(int, int) {
  // Every byte goes through a counted step.
  errno = EOPNOTSUPP;
  return -1;
}

int CountingFileSystem::Fsync(int fd) {
  // The step counts even with syncs off: tests can fail a sync without paying for real ones.
  if (Step(FSYNC)) return Fail();
  return syncs ? FileSystem::Fsync(fd) : 0;
}

int CountingFileSystem::OpenAt(int folder, const Tollomar::EntryName& name, int flags, mode_t mode) {
  // Opening for reading only is not a step and cannot be made to fail here.
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0 && Step(OPEN_FOR_WRITE)) return Fail();
  return FileSystem::OpenAt(folder, name, flags, mode);
}

int CountingFileSystem::RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder,
                                 const Tollomar::EntryName& to, unsigned flags) {
  return Step(RENAME) ? Fail() : FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
}

int CountingFileSystem::UnlinkAt(int folder, const Tollomar::EntryName& name) {
  return Step(UNLINK) ? Fail() : FileSystem::UnlinkAt(folder, name);
}

// Makes a hook that calls die at the k-th step among the given kinds. With k = 2 and the kinds
// WRITE and RENAME, the calls WRITE, FSYNC, RENAME die at the rename, as the sync is not counted.
std::function<bool(CountingFileSystem::Kind, int)> DieAt(int k, std::vector<CountingFileSystem::Kind> kinds,
                                                         std::function<void()> die) {
  // Shared, because std::function may be copied and the copies must go on with one count.
  auto points = std::make_shared<int>(0);
  return [=](CountingFileSystem::Kind kind, int) {
    // The count runs on past k, so steps taken while the exception unwinds do not call die again.
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end() && ++*points == k) die();
    // A die that throws stops the step before it is carried out; one that returns lets it proceed
    // normally.
    return false;
  };
}

int ScriptedKofax::Sign(CTaskDescriptor* task, SignResultDescriptor* result) {
  if (script) return script(task, result);
  return CKofaxEngine::Sign(task, result);
}

CKofaxIndexProcessorThread* ScriptedKofax::NewProcessorThread() {
  ++workersMade;
  if (runWorkers) return CKofaxEngine::NewProcessorThread();
  return new IdleProcessor(this, GetDescriptor());
}

CKofaxIndexSignerThread* ScriptedKofax::NewSignerThread() {
  // Both flags are needed for a real signer. With signerStarts off, even an engine with real
  // workers gets a signer whose launch fails.
  if (runWorkers && signerStarts) return CKofaxEngine::NewSignerThread();
  return new IdleSigner(this, GetDescriptor(), signerStarts);
}

// The file shows up under its final name complete and already a minute old: the time is set on the
// temporary name, and a rename keeps it.
void Release(const std::string& path, const std::string& text) {
  const std::string temp = path + ".part";
  toltest::WriteFile(temp, text);
  std::filesystem::last_write_time(temp, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  std::filesystem::rename(temp, path);
}

CKofaxEngineDescriptor* Descriptor(const std::string& home) {
  for (const char* folder : {"in", "out", "err", "bak", "idx/in", "idx/spool", "idx/out", "idx/err", "idx/bak"})
    std::filesystem::create_directories(home + "/" + folder);
  auto* d = new CKofaxEngineDescriptor();
  d->SetIdxSrcDir(W(home + "/idx/in"));
  d->SetIdxSpoolDir(W(home + "/idx/spool"));
  d->SetIdxOutDir(W(home + "/idx/out"));
  d->SetIdxErrDir(W(home + "/idx/err"));
  d->SetIdxBkupDir(W(home + "/idx/bak"));
  d->SetDocSrcDir(W(home + "/in"));
  d->SetDocOutDir(W(home + "/out"));
  d->SetDocErrDir(W(home + "/err"));
  d->SetDocBkupDir(W(home + "/bak"));
  d->SetIdxPriority(1);
  d->SetDocPriority(1);
  return d;
}

KofaxTest::KofaxTest() : context("Tollomar", "2.4.0.0", W(home.path())), seams_(home, context) {}

KofaxTest::~KofaxTest() {
  // Stopped before it is destroyed; there is no core when a test never called Start.
  if (core) core->Stop();
  core.reset();
}

bool KofaxTest::Start(const Change& change, const std::function<void(ScriptedKofax&)>& shape) {
  enginetest::StartCore(
      home, context, 1,
      [&](CConfiguration& config) {
        CKofaxEngineDescriptor* d = Descriptor(home.path());
        // Runs after the defaults are set and before the engine is made, so a test can override
        // any folder or priority.
        if (change) change(config, *d);
        config.SetKofaxEngineDescriptor(d);
      },
      enginetest::MakeInto(engine, shape), events, core);
  // Sets the events of the start aside, so that tests count only what they cause themselves.
  startEvents = events.Take();
  return engine != nullptr && engine->GetStatus() == CBaseEngine::STATUS_RUNNING;
}

std::vector<std::string> KofaxTest::Files(const std::string& folder) const {
  return enginetest::FilesBelow(home.path() + "/" + folder);
}

// Writes the documents to the input folder and returns their records in the same order. A negative
// size means the true number of names; another value is written as given, so two names with size 3
// make a batch that claims one document more than it has.
std::string KofaxTest::Documents(const std::string& batch, const std::vector<std::string>& names, int size) {
  std::string records;
  for (const std::string& name : names) {
    const std::string path = In(batch + "/" + name);
    hotfolder::Put(path, "document " + name + "\n");
    records += Record("Cls", name, batch, size < 0 ? static_cast<int>(names.size()) : size, path);
  }
  return records;
}

}  // namespace kofaxtest
