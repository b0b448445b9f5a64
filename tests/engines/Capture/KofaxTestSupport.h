// Fixtures of the Kofax text-plus tests: the index files of
// tests/data/capture/kofax (hand-written, the document folder as the
// placeholder "@FOLDER@"), the Kofax engine with a scripted signing call
// and (unless asked for) idle workers, and an in-process service instance
// driving it through the core.
#ifndef TOL_TESTS_ENGINES_CAPTURE_KOFAXTESTSUPPORT_H
#define TOL_TESTS_ENGINES_CAPTURE_KOFAXTESTSUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CaptureTestSupport.h"
#include "config/entities/CKofaxEngineDescriptor.h"
#include "engines/Kofax/CKofaxIndexProcessorThread.h"
#include "engines/Kofax/CKofaxIndexSignerThread.h"
#include "engines/Kofax/KofaxEngine.h"
#include "util/FileSystem.h"

namespace kofaxtest {

using enginetest::S;
using enginetest::W;

// The fixture's bytes with "@FOLDER@" replaced by `folder`, re-encoded in
// the fixture's own encoding (UTF-8 keeps its byte-order mark, an
// ISO-8859-1 fixture stays ISO-8859-1).
std::string Fixture(const std::string& name, const std::string& folder = "/data/scans");

// Every fixture's name.
std::vector<std::string> FixtureNames();

// One record in the layout the engine writes: the 17 quoted fields, LF.
std::string Record(const std::string& batchClass, const std::string& docId, const std::string& batchName,
                   int size, const std::string& path, const std::string& op = "op",
                   const std::string& docClass = "Invoice");

// Puts an index file in place as a capture product releases one, but
// finished long ago: the next pass takes it without waiting for a second.
void Release(const std::string& path, const std::string& text);

// Counts the calls that change files; `at` runs at the n-th one (1 on)
// and may make it fail (true) or end the process.
class CountingFileSystem : public Tollomar::FileSystem {
 public:
  enum Kind { OPEN_FOR_WRITE, WRITE, FSYNC, RENAME, UNLINK };
  std::function<bool(Kind, int)> at;
  int calls = 0;
  // False: a sync only counts as a step (a kill test needs no disk).
  bool syncs = true;

  ssize_t Write(int fd, const void* data, size_t count) override;
  // Copies by the kernel count as writes; no clone (it would write
  // uncounted).
  ssize_t CopyRange(int from, int to, size_t count) override;
  int Clone(int from, int to) override;
  int Fsync(int fd) override;
  int OpenAt(int folder, const Tollomar::EntryName& name, int flags, mode_t mode) override;
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to,
               unsigned flags) override;
  int UnlinkAt(int folder, const Tollomar::EntryName& name) override;

 private:
  bool Step(Kind kind) { return at && at(kind, ++calls); }
};

// For CountingFileSystem::at: runs `die` (which must not return, or
// throws) at the k-th call of one of `kinds`.
std::function<bool(CountingFileSystem::Kind, int)> DieAt(int k, std::vector<CountingFileSystem::Kind> kinds,
                                                         std::function<void()> die);

// A signer whose passes the test makes, running (no thread of its own).
class PassSigner : public CKofaxIndexSignerThread {
 public:
  PassSigner(CKofaxEngine* engine, const CKofaxEngineDescriptor* descriptor)
      : CKofaxIndexSignerThread(engine, descriptor) {
    Start();
  }
  using CKofaxIndexSignerThread::RunPass;

 protected:
  bool Launch() override { return true; }
};

// A processor as a new start makes it: BeforeFirstPass on the test's
// thread.
class RestartedProcessor : public CKofaxIndexProcessorThread {
 public:
  RestartedProcessor(CKofaxEngine* engine, const CKofaxEngineDescriptor* descriptor)
      : CKofaxIndexProcessorThread(engine, descriptor) {
    BeforeFirstPass();
  }
};

// The Kofax engine with a scripted signing call (the base's road when none
// is set) and workers that do not run unless asked for.
class ScriptedKofax : public CKofaxEngine {
 public:
  using CKofaxEngine::Sign;
  using Script = std::function<int(CTaskDescriptor*, SignResultDescriptor*)>;
  Script script;
  bool runWorkers = false;
  // False: the signer's system thread cannot be made.
  bool signerStarts = true;
  int workersMade = 0;

  int Sign(CTaskDescriptor* task, SignResultDescriptor* result) override;

 protected:
  CKofaxIndexProcessorThread* NewProcessorThread() override;
  CKofaxIndexSignerThread* NewSignerThread() override;
};

// The KOFAX settings with every folder below `home` (documents in in/,
// out/, err/, bak/; index files in idx/in, idx/spool, idx/out, idx/err,
// idx/bak), both poll intervals 1 s; the folders are made.
CKofaxEngineDescriptor* Descriptor(const std::string& home);

// A service instance in a temporary home (Descriptor's folders), English
// texts, the test PKI's PKCS#12 signer, error strategy REJECT_BATCH,
// backups on.
class KofaxTest : public ::testing::Test {
 public:
  KofaxTest();
  ~KofaxTest() override;

  using Change = std::function<void(Tollomar::Configuration::CConfiguration&, CKofaxEngineDescriptor&)>;
  // Builds the core and starts a ScriptedKofax through it; `shape` runs
  // on the engine before Initialize. True when it runs.
  bool Start(const Change& change = nullptr, const std::function<void(ScriptedKofax&)>& shape = nullptr);

  std::string In(const std::string& name) const { return home.path() + "/in/" + name; }
  std::string Out(const std::string& name) const { return home.path() + "/out/" + name; }
  std::string Err(const std::string& name) const { return home.path() + "/err/" + name; }
  std::string Idx(const std::string& folder, const std::string& name) const {
    return home.path() + "/idx/" + folder + "/" + name;
  }
  // Every file below a folder of the home, as "path relative to it",
  // hidden ones included.
  std::vector<std::string> Files(const std::string& folder) const;
  // Writes the documents into in/ ("document <name>\n") and returns
  // their records, one batch (class Cls, `size` announced).
  std::string Documents(const std::string& batch, const std::vector<std::string>& names, int size = -1);
  // The engine's descriptor (after Start).
  const CKofaxEngineDescriptor* descriptor() const { return engine->GetDescriptor(); }

  toltest::TempDir home{"tol-kofax"};
  ApplicationContext context;
  hotfolder::Events events;
  std::vector<hotfolder::Event> startEvents;

 private:
  enginetest::InstanceSeams seams_;

 public:
  std::unique_ptr<TollomarCore> core;
  ScriptedKofax* engine = nullptr;
};

}  // namespace kofaxtest

#endif
