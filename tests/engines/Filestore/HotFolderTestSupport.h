// Fixtures of the hot-folder tests: an engine whose signing call a test
// scripts, an in-process service instance driving it through the core, an
// event target that names events by their catalogue id, and tollomard run
// as a process on a temporary home.
#ifndef TOL_TESTS_ENGINES_FILESTORE_HOTFOLDERTESTSUPPORT_H
#define TOL_TESTS_ENGINES_FILESTORE_HOTFOLDERTESTSUPPORT_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../EngineTestSupport.h"
#include "config/entities/CConfiguration.h"
#include "config/entities/CFilestoreProperties.h"
#include "core/ApplicationContext.h"
#include "core/TollomarCore.h"
#include "engines/Filestore/FilestoreEngine.h"
#include "logging/ILogTarget.h"
#include "support/AtAnyExit.h"
#include "support/HeldLayout.h"
#include "support/LocalUsers.h"
#include "support/TestSupport.h"
#include "util/FileSystem.h"

namespace hotfolder {

using enginetest::S;
using enginetest::W;

// Ids for the hot folder's own texts (not in the catalogue).
enum OwnText {
  SOURCE_NOT_REMOVED = -1,
  ALREADY_STORED = -2,
  NAME_REFUSED = -3,
  METAFILE_REFUSED = -4,
  INTERRUPTED = -5,
  INPUT_IN_USE = -6,
  SOURCE_CHANGED = -7,
  TOO_DEEP = -9,
  RESERVED_NAME = -10,
  NAME_TAKEN = -11,
  EARLIER_RESULT_OF_ANOTHER = -12,
  FOLDER_REPLACED = -13,
  FOLDER_UNUSABLE = -14,
  EARLIER_NOT_SET_ASIDE = -15,
  EARLIER_PUT_BACK = -16,
  EARLIER_KEPT_ASIDE = -17,
  DISPLACED = -18,
  EARLIER_STAYS_ASIDE = -19,
  OWN_ENTRIES_UNUSABLE = -20,
  OWN_FILE = -21,
  OWN_ENTRIES_UNFOUND = -22,
  LAST_OWN_TEXT = OWN_ENTRIES_UNFOUND
};

struct Event {
  int severity;
  int module;
  std::string file;
  std::string message;
  int id;  // catalogue id, an OwnText, or 0
};

class Events : public ILogTarget {
 public:
  void Initialize(TollomarCore*) override {}
  void LogEvent(int severity, int module, wxString file, wxString message) override;
  std::vector<Event> All() const;
  std::vector<int> Ids() const;
  std::vector<Event> Of(int id) const;
  int Count(int id) const { return static_cast<int>(Of(id).size()); }
  void Clear();
  // All events so far, and none left: nothing raised meanwhile is lost.
  std::vector<Event> Take();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// The hot-folder engine with a scripted signing call (the base's road when
// no script is set) and, unless asked for, no worker: tests hand documents
// to SignDocument themselves.
class ScriptedFilestore : public FilestoreEngine {
 public:
  using FilestoreEngine::Sign;
  using FilestoreEngine::ReportSigned;
  using Script = std::function<int(CTaskDescriptor*, SignResultDescriptor*)>;
  Script script;
  bool runWorker = false;
  // Signing threads of the worker; 0 leaves the choice to the engine.
  int workers = 0;

  int Sign(CTaskDescriptor* task, SignResultDescriptor* result) override;
  // The engine's own choice of signing threads.
  int EngineWorkers() { return FilestoreEngine::SigningWorkers(); }
  // SignDocument for one document with a batch of one.
  int Handle(const std::string& path, int* signingResult = nullptr);

 protected:
  int StartWorker() override;
  int SigningWorkers() override { return workers > 0 ? workers : FilestoreEngine::SigningWorkers(); }
};

// What a scripted road does: writes what the real one would place and
// reports it.
enum class Outcome { Embedded, Detached, Timestamp, Enveloped, Failed, FailedWithOutput, NotSigned };
ScriptedFilestore::Script Road(Outcome outcome);

// A service instance in a temporary home with in/, out/, err/, bak/ (and
// tmp/ for the work directory), English texts, the test PKI's PKCS#12
// signer, poll interval 1 s.
class HotFolderTest : public ::testing::Test {
 public:
  HotFolderTest();
  ~HotFolderTest() override;

  using Change = std::function<void(Tollomar::Configuration::CConfiguration&, CFilestoreProperties&)>;
  // Builds the core and starts a ScriptedFilestore through it; `shape`
  // runs on the engine before Initialize. True when it runs.
  bool Start(const Change& change = nullptr, const std::function<void(ScriptedFilestore&)>& shape = nullptr);

  std::string In(const std::string& name) const { return home.path() + "/in/" + name; }
  std::string Out(const std::string& name) const { return home.path() + "/out/" + name; }
  std::string Err(const std::string& name) const { return home.path() + "/err/" + name; }
  std::string Bak(const std::string& name) const { return home.path() + "/bak/" + name; }
  // Every file below a folder of the home, as "path relative to it".
  std::vector<std::string> Files(const std::string& folder) const;
  // One pass over in/ as the worker makes it, on this thread: every
  // folder, every document the skip test takes, handed to the engine.
  // Returns the number of documents handed over.
  int Pass();

  toltest::TempDir home{"tol-hotfolder"};
  // What the tests write there while no core runs, as a core would hold it.
  toltest::HeldLayout heldState{{home.path() + "/state"}};
  ApplicationContext context;
  Events events;
  // The events raised while the engine was made and started.
  std::vector<int> startIds;

 private:
  // Outlives the core.
  enginetest::InstanceSeams seams_;

 public:
  std::unique_ptr<TollomarCore> core;
  ScriptedFilestore* engine = nullptr;
};

// Writes `content` to `path`, making the folders.
void Put(const std::string& path, const std::string& content);
// Sets the file's modification time an hour back: complete for a scan.
void Age(const std::string& path);

// A depositor at war with the service, in a thread of its own for a
// bounded time: in the input folder `in` it keeps swapping the subfolder
// "sub" for a link to the folder `outside` and back, flipping the document
// "flip.txt" between a file and a link to `outside`/secret, renaming new
// files over "swap.txt", and dropping new documents into "sub". Every file
// it makes holds "deposit <n>"; it never loses one itself (a file it
// replaces is moved aside first, below "aside").
class Depositor {
 public:
  // `pause`: the rest between two rounds (each round makes up to three
  // documents).
  Depositor(std::string in, std::string outside,
            std::chrono::microseconds pause = std::chrono::microseconds(0));
  ~Depositor();
  void Run(std::chrono::milliseconds span);
  void Join();
  // The deposits found nowhere below `folders` (in, out, error). Versions
  // of a name deposited again and again ("flip.txt", "swap.txt", passing
  // "aside/tmp") replace each other in the output tree, as any document
  // of an earlier one's name does: such a version counts as lost only
  // while no later one lies in `out` under one of those names.
  int Lost(const std::vector<std::string>& folders, const std::string& out) const;
  size_t Count() const;

 private:
  void Loop(std::chrono::steady_clock::time_point end);
  // A new deposit at `path`; `version`: one of the names used again.
  void Make(const std::string& path, bool version);

  std::string in_;
  std::string outside_;
  std::chrono::microseconds pause_;
  std::thread thread_;
  mutable std::mutex mutex_;
  // Each deposit's number, and whether it is a version of a reused name.
  std::vector<bool> versions_;
};

// The files below `folder` (any depth) as content -> count, links
// counted under "<link>".
std::map<std::string, int> Contents(const std::string& folder);

// A file system whose writes and removals of some paths fail with EACCES,
// as folder permissions would make them (the path of the entry of a
// folder descriptor, as /proc tells it). An entry ending in "/" stands for
// everything below that folder, any other for that one path.
class DenyingFileSystem : public Tollomar::FileSystem {
 public:
  std::vector<std::string> noWrite;
  std::vector<std::string> noRemove;

  int OpenAt(int folder, const Tollomar::EntryName& name, int flags, mode_t mode) override;
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to,
               unsigned flags) override;
  int UnlinkAt(int folder, const Tollomar::EntryName& name) override;

 protected:
  // The path of an entry of a folder descriptor.
  static std::string PathAt(int folder, const char* name);

 private:
  static bool Under(const std::vector<std::string>& prefixes, const char* path);
};

using toltest::AsUser;
using toltest::EnsureLocalUser;
using toltest::FileSystemScope;
using toltest::LocalUser;
using toltest::RunAs;

// tollomard on a temporary home: hot folder in/ (subfolders scanned), out/,
// error/, the test PKI's PKCS#12 signer, automatic start, PDFs signed
// invisibly and everything else detached, poll interval 1 s; its work
// directory below the home.
class DaemonHome {
 public:
  explicit DaemonHome(const std::string& tag);
  ~DaemonHome();

  // Writes the configuration; `change` may adjust it, and then
  // `alsoChange` (for a table of modes that each configure themselves).
  void Configure(const std::function<void(Tollomar::Configuration::CConfiguration&)>& change = nullptr);
  std::function<void(Tollomar::Configuration::CConfiguration&)> alsoChange;
  // Further "NAME=value" entries of the daemon's environment.
  std::vector<std::string> environment;
  // The daemon's working folder; empty: the test's.
  std::string workdir;
  // The user that runs the daemon (set before Configure); empty: the
  // test's. Start hands the home over to it.
  LocalUser user;
  void Start();
  // True once the engine reported its session open.
  bool WaitUntilSigning(std::chrono::seconds limit);
  // SIGTERM and wait; true when it exited with status 0.
  bool Stop();
  void Kill();
  bool Running();
  // The exit status once it ended by itself; -1 while it runs or when a
  // signal ended it.
  int ExitStatus();
  pid_t pid() const { return pid_; }
  std::string Stdout() const;
  std::string Stderr() const;

  const std::string& path() const { return dir_.path(); }
  std::string In(const std::string& name) const { return path() + "/in/" + name; }
  std::string Out(const std::string& name) const { return path() + "/out/" + name; }
  std::string Err(const std::string& name) const { return path() + "/error/" + name; }

 private:
  toltest::TempDir dir_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  int runs_ = 0;
};

using toltest::WaitFor;
// Whether anything lies at `path` (a link not followed).
inline bool Exists(const std::string& path) { return toltest::PathExists(path); }
// How often `what` stands in `text`.
size_t Occurrences(const std::string& text, const std::string& what);

// `pdfsig` says "Signature is Valid." for the file.
bool PdfsigValid(const std::string& pdf, std::string* report = nullptr);
// `openssl cms -verify` accepts the detached signature over the content.
bool CmsValid(const std::string& signature, const std::string& content, std::string* output = nullptr);

}  // namespace hotfolder

#endif
