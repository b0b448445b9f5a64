/*
 * Runs the hot folder in two ways for its tests: inside the test process, as a real engine whose
 * signing step can be scripted, and as a separate daemon in a home folder of its own. In process,
 * logged events are kept as plain text and matched to message ids only when a test reads them. A
 * test either lets the engine's worker run or drives scan passes itself. Around this stand a
 * thread that keeps changing the input folder under the engine, a file system that refuses chosen
 * paths, and checks of the signatures made. For the daemon the order is Configure, Start,
 * WaitUntilSigning, then Stop or Kill, and a home can be started again.
 */
#include "HotFolderTestSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "config/entities/CPDFSignatureAttributes.h"
#include "config/entities/CPKCS12ModuleDescriptor.h"
#include "config/entities/CRemoteConnDescriptor.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/CSignatureSessionConstraint.h"
#include "core/CMsg.h"
#include "core/CSetup.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/EngineMessages.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "engines/base/common/FileSearch.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/CLogTargetFactory.h"
#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "support/CataloguePattern.h"
#include "support/Programs.h"
#include "peers/TestPki.h"
#include "util/FileIdentity.h"
#include "util/PlacementLedger.h"

extern char** environ;

using Tollomar::Configuration::CConfiguration;

namespace hotfolder {

namespace {

// The catalogue ids the hot-folder tests name (the engine's own and those
// of the signing road they look at).
const int kKnownIds[] = {10087, 10094, 10105, 10113, 10114, 10117, 10118, 10128, 10129, 10130, 10134, 10136,
                         10137, 10138, 10139, 10163, 10164, 10166, 10168, 10169, 10170, 10171, 10172, 10173,
                         10174, 10221, 10231, 10256, 10294, 10301, 10302, 10303, 10305, 10309, 10340, 10361,
                         10373, 10379, 10398, 10404, 10408, 10409, 10410, 10411, 10412};

// The hot folder's own texts (and the engine framework's it raises).
wxString OwnFormat(int id) {
  // Pairs the engine's enumerators with the negative ids the tests use, so neither side depends on
  // the other's numbering.
  const struct {
    FilestoreMessages::Id text;
    OwnText id;
  } own[] = {{FilestoreMessages::SOURCE_NOT_REMOVED, SOURCE_NOT_REMOVED},
             {FilestoreMessages::ALREADY_STORED, ALREADY_STORED},
             {FilestoreMessages::NAME_REFUSED, NAME_REFUSED},
             {FilestoreMessages::METAFILE_REFUSED, METAFILE_REFUSED},
             {FilestoreMessages::INTERRUPTED, INTERRUPTED},
             {FilestoreMessages::INPUT_IN_USE, INPUT_IN_USE},
             {FilestoreMessages::SOURCE_CHANGED, SOURCE_CHANGED},
             {FilestoreMessages::TOO_DEEP, TOO_DEEP},
             {FilestoreMessages::RESERVED_NAME, RESERVED_NAME},
             {FilestoreMessages::EARLIER_NOT_SET_ASIDE, EARLIER_NOT_SET_ASIDE},
             {FilestoreMessages::EARLIER_PUT_BACK, EARLIER_PUT_BACK},
             {FilestoreMessages::EARLIER_KEPT_ASIDE, EARLIER_KEPT_ASIDE},
             {FilestoreMessages::DISPLACED, DISPLACED},
             {FilestoreMessages::EARLIER_STAYS_ASIDE, EARLIER_STAYS_ASIDE}};
  // These texts belong to the engine framework's own catalogue, so they are looked up there and
  // not in the table above.
  if (id == NAME_TAKEN) return EngineMessages::Text(EngineMessages::NAME_TAKEN);
  if (id == EARLIER_RESULT_OF_ANOTHER) return EngineMessages::Text(EngineMessages::EARLIER_RESULT_OF_ANOTHER);
  if (id == FOLDER_REPLACED) return EngineMessages::Text(EngineMessages::FOLDER_REPLACED);
  if (id == FOLDER_UNUSABLE) return EngineMessages::Text(EngineMessages::FOLDER_UNUSABLE);
  if (id == OWN_ENTRIES_UNUSABLE) return EngineMessages::Text(EngineMessages::OWN_ENTRIES_UNUSABLE);
  if (id == OWN_FILE) return EngineMessages::Text(EngineMessages::OWN_FILE);
  if (id == OWN_ENTRIES_UNFOUND) return EngineMessages::Text(EngineMessages::OWN_ENTRIES_UNFOUND);
  for (const auto& o : own)
    if (o.id == id) return FilestoreMessages::Text(o.text);
  // An id known to neither place yields an empty text.
  return wxString();
}

// Whether the message is the text of `id` (a catalogue id or an OwnText).
bool Is(int id, const std::string& message) {
  // Compiled once per id and language.
  static std::mutex mutex;
  // The language is part of the key because the same id has another text, and so another pattern,
  // once the language changes.
  static std::map<std::pair<int, int>, std::regex> patterns;
  std::regex pattern;
  {
    // The lock covers the lookup and the copy only. The match runs on the copy, so threads do not
    // wait for each other's matching.
    std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_pair(id, CMsg::m_iLanguage.load());
    auto it = patterns.find(key);
    // Negative ids are the hot folder's and framework's texts, the others are catalogue ids read
    // through CMsg.
    if (it == patterns.end())
      it = patterns.emplace(key, toltest::CataloguePattern(id < 0 ? OwnFormat(id) : wxString(CMsg(id)))).first;
    pattern = it->second;
  }
  // The whole message has to fit the pattern. A message that merely contains the text does not
  // count.
  return std::regex_match(message, pattern);
}

// Tries the own texts first, counting down from SOURCE_NOT_REMOVED to LAST_OWN_TEXT, then the
// catalogue ids in their listed order. The first match wins and 0 means no match. A new own text
// has to lie within that range, and a new catalogue id has to be in kKnownIds, to be found here.
int IdOf(const std::string& message) {
  for (int id = SOURCE_NOT_REMOVED; id >= LAST_OWN_TEXT; --id)
    if (Is(id, message)) return id;
  for (int id : kKnownIds)
    if (Is(id, message)) return id;
  return 0;
}

}  // namespace

// --- Events ---------------------------------------------------------------------------

void Events::LogEvent(int severity, int module, wxString file, wxString message) {
  // Engine threads may log while a test reads, hence the lock. The id stays 0 here and is worked
  // out by the readers, which keeps pattern matching out of the logging thread.
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({severity, module, S(file), S(message), 0});
}

// Copies the events under the lock and matches them after it is released. Matching uses the
// language set at the time of reading, so events should be read before a test switches the
// language.
std::vector<Event> Events::All() const {
  std::vector<Event> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events = events_;
  }
  for (Event& e : events) e.id = IdOf(e.message);
  return events;
}

std::vector<int> Events::Ids() const {
  std::vector<int> ids;
  for (const Event& e : All()) ids.push_back(e.id);
  return ids;
}

// Tests each message against this one id only, unlike All. It therefore also finds ids missing
// from kKnownIds, and messages that All would give to an id earlier in its order.
std::vector<Event> Events::Of(int id) const {
  std::vector<Event> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events = events_;
  }
  std::vector<Event> found;
  for (Event& e : events) {
    if (!Is(id, e.message)) continue;
    e.id = id;
    found.push_back(e);
  }
  return found;
}

void Events::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

// Swapping empties the list in the same locked step that reads it, so an event logged meanwhile
// lands either in this batch or in the next. The ids in the batch are still 0.
std::vector<Event> Events::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Event> taken;
  taken.swap(events_);
  return taken;
}

// --- ScriptedFilestore --------------------------------------------------------------------

int ScriptedFilestore::Sign(CTaskDescriptor* task, SignResultDescriptor* result) {
  // Without a script the real signing road runs and does its own recording.
  if (!script) return FilestoreEngine::Sign(task, result);
  // The real road records every file it places; the scripted one writes
  // its files itself, so they are recorded here.
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  // The names a script may write to: the destination itself and the destination with each of the
  // four signature extensions, such as out/a.txt and out/a.txt.p7s.
  std::vector<wxString> places{record->getDestfile()};
  for (const wxString& extension : {record->getDetachedSigfileExt(), record->getEnvelopedSigfileExt(),
                                    record->getTimestampExt(), record->getDigestSigfileExt()})
    places.push_back(record->getDestfile() + "." + extension);
  // Taken before the script runs, so that a file which already lay at a place can be told from one
  // the script put there.
  std::map<wxString, FileIdentity> before;
  for (const wxString& place : places) before[place] = FileIdentity::Of(place);
  const int value = script(task, result);
  for (const wxString& place : places) {
    const FileIdentity now = FileIdentity::Of(place);
    // Only a regular file whose identity changed is recorded. An earlier file the script left
    // alone is not claimed as this task's work.
    if (now.regular && !now.Same(before[place]) && GetPlacementLedger() != nullptr)
      GetPlacementLedger()->Placed(place);
  }
  return value;
}

// Takes one document through the engine in the calling thread. The return value is SignDocument's
// own, while the signing result goes to signingResult, which may be null.
int ScriptedFilestore::Handle(const std::string& path, int* signingResult) {
  int result = 0;
  bool reviewed = false;
  const int value = SignDocument(W(path), "batch-test", 1, 0, result, reviewed);
  if (signingResult != nullptr) *signingResult = result;
  return value;
}

int ScriptedFilestore::StartWorker() {
  // Unless runWorker is set, the run is only prepared and success reported. The test then decides
  // when documents are handled, through Pass or Handle.
  if (runWorker) return FilestoreEngine::StartWorker();
  PrepareRun();
  return 1;
}

ScriptedFilestore::Script Road(Outcome outcome) {
  // The outcome is captured by value because the script is called long after Road has returned.
  return [outcome](CTaskDescriptor* task, SignResultDescriptor* result) {
    const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
    const std::string source = S(record->getSourcefile());
    const std::string destination = S(record->getDestfile());
    const std::string content = toltest::ReadFile(source);
    // Shared by the successful outcomes: writes the output, notes the signature type on the task
    // and the result code, and returns 1. With Detached, source text "x", destination out/a.txt
    // and extension p7s, out/a.txt.p7s ends up holding "p7s of x".
    auto signedAs = [&](int type, const std::string& path, const std::string& bytes, int sigResult) {
      toltest::WriteFile(path, bytes);
      task->setSignatureType(type);
      result->SetSigResult(sigResult);
      return 1;
    };
    switch (outcome) {
      case Outcome::Embedded:
        return signedAs(2, destination, content + "%signed\n", 12);
      case Outcome::Detached:
        return signedAs(3, destination + "." + S(record->getDetachedSigfileExt()), "p7s of " + content, 13);
      case Outcome::Timestamp:
        return signedAs(5, destination + "." + S(record->getTimestampExt()), "tsr of " + content, 12);
      case Outcome::Enveloped:
        return signedAs(4, destination + "." + S(record->getEnvelopedSigfileExt()), "p7m of " + content, 12);
      case Outcome::FailedWithOutput:
        // Leaves something at the destination and at the detached signature's name before failing,
        // so the engine meets leftovers of an attempt that did not succeed.
        toltest::WriteFile(destination, "partial");
        toltest::WriteFile(destination + "." + S(record->getDetachedSigfileExt()), "partial");
        result->SetSigResult(22);
        return 6;
      case Outcome::Failed:
        result->SetSigResult(22);
        return 5;
      case Outcome::NotSigned:
        result->SetSigResult(20);
        return 20;
    }
    // Each case above returns, so this is reached only by a value outside the enumeration.
    return 5;
  };
}

// --- HotFolderTest -----------------------------------------------------------------------------

HotFolderTest::HotFolderTest() : context("Tollomar", "2.4.0.0", W(home.path())), seams_(home, context) {}

HotFolderTest::~HotFolderTest() {
  // The core is stopped while the fixture's other members still exist, as they are destroyed only
  // after this body. It is null when Start was not called.
  if (core) core->Stop();
  core.reset();
}

bool HotFolderTest::Start(const Change& change, const std::function<void(ScriptedFilestore&)>& shape) {
  enginetest::StartCore(
      home, context, 0,
      [&](CConfiguration& config) {
        CFilestoreProperties* properties = new CFilestoreProperties();
        properties->SetInputdir(W(home.path() + "/in"));
        properties->SetOutputdir(W(home.path() + "/out"));
        properties->SetErrordir(W(home.path() + "/err"));
        properties->SetBackupdir(W(home.path() + "/bak"));
        properties->SetPriority(1);
        properties->SetRecursiveSearch(true);
        // Runs after the defaults are set and before the properties are handed over, so a test can
        // override any folder or switch above.
        if (change) change(config, *properties);
        config.SetFilestoreProperties(properties);
      },
      enginetest::MakeInto(engine, shape), events, core);
  // What was logged during start-up is kept as ids in startIds. The list is then emptied, so a
  // test sees the events of its own actions.
  startIds = events.Ids();
  events.Clear();
  return engine != nullptr && engine->GetStatus() == CBaseEngine::STATUS_RUNNING;
}

std::vector<std::string> HotFolderTest::Files(const std::string& folder) const {
  return enginetest::FilesBelow(home.path() + "/" + folder);
}

// One scan pass in the calling thread: lists the input folder and its subfolders, then handles
// each file that the engine's skip filter lets through. The count returned is of files handed
// over, whatever became of them.
int HotFolderTest::Pass() {
  engine->BeginScanPass();
  FileSearch search;
  // The search gets the engine's own descriptor of the input folder and its observer, so the pass
  // looks at the folder the engine holds.
  search.SetRoot(engine->InputRootFd(), W(home.path() + "/in"));
  search.SetObserver(engine->ScanObserver());
  std::unique_ptr<wxArrayString> folders(search.GetSubdirs(W(home.path() + "/in"), true));
  int handed = 0;
  for (const wxString& folder : *folders) {
    std::unique_ptr<wxArrayString> files(search.GetFiles(folder, 0, &FilestoreEngine::IsSkipEntry, engine));
    for (const wxString& name : *files) {
      engine->Handle(S(folder + "/" + name));
      ++handed;
    }
  }
  return handed;
}

void Put(const std::string& path, const std::string& content) {
  // Creates missing parent folders, so a test may name a deep path straight away.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  toltest::WriteFile(path, content);
}

void Age(const std::string& path) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  // Access and change times both go back one hour, from 12:00 to 11:00 for example. With
  // AT_SYMLINK_NOFOLLOW a link is aged itself and its target keeps its times.
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// --- Depositor ---------------------------------------------------------------------------------

Depositor::Depositor(std::string in, std::string outside, std::chrono::microseconds pause)
    : in_(std::move(in)), outside_(std::move(outside)), pause_(pause) {
  // The results are not looked at, so folders that already exist are simply used.
  mkdir((in_ + "/sub").c_str(), 0755);
  mkdir((in_ + "/aside").c_str(), 0755);
}

// A std::thread destroyed while still joinable ends the whole program, so the thread is waited for
// here.
Depositor::~Depositor() { Join(); }

void Depositor::Run(std::chrono::milliseconds span) {
  // The deadline is fixed before the thread starts, so the span counts from this call.
  const auto end = std::chrono::steady_clock::now() + span;
  thread_ = std::thread([this, end] { Loop(end); });
}

void Depositor::Join() {
  if (thread_.joinable()) thread_.join();
}

size_t Depositor::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return versions_.size();
}

void Depositor::Make(const std::string& path, bool version) {
  size_t n;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A deposit's number is its index in versions_, and its content is that number: the third call
    // writes "deposit 2". The content identifies a deposit wherever it is moved. The flag says
    // whether a later deposit under the same name may replace it.
    n = versions_.size();
    versions_.push_back(version);
  }
  toltest::WriteFile(path, "deposit " + std::to_string(n));
  Age(path);
}

// Counts deposits whose content is in none of the folders. A version older than the latest one
// stored in out is excused, as it may have been replaced there. With deposit 0 plain and 1 to 3
// versions, finding 0 and 3 with latest 3 gives 0 lost; finding 0 and 1 with latest 1 gives 2
// lost. Call it after Join, since deposits made during the count could be taken for lost.
int Depositor::Lost(const std::vector<std::string>& folders, const std::string& out) const {
  std::set<std::string> found;
  for (const std::string& folder : folders)
    for (const auto& entry : Contents(folder)) found.insert(entry.first);
  // The latest version stored under a reused name.
  long latest = -1;
  for (const char* name : {"/flip.txt", "/swap.txt", "/aside/tmp"}) {
    const std::string path = out + name;
    if (!toltest::PathExists(path)) continue;
    const std::string content = toltest::ReadFile(path);
    // Eight characters are the length of "deposit ", so "deposit 17" gives 17. Other content is
    // passed over and does not reach stol.
    if (content.rfind("deposit ", 0) == 0) latest = std::max(latest, std::stol(content.substr(8)));
  }
  std::vector<bool> versions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    versions = versions_;
  }
  int lost = 0;
  for (size_t n = 0; n < versions.size(); ++n) {
    if (found.count("deposit " + std::to_string(n)) != 0) continue;
    if (versions[n] && static_cast<long>(n) < latest) continue;
    ++lost;
  }
  return lost;
}

// Each round deposits a new file in the subfolder, swaps that folder for a link and back, and
// renews flip.txt and swap.txt. Even rounds make two deposits and odd ones three: round 0 makes 0
// and 1, round 1 makes 2, 3 and 4.
void Depositor::Loop(std::chrono::steady_clock::time_point end) {
  const std::string sub = in_ + "/sub";
  const std::string held = in_ + "/aside/sub";
  const std::string flip = in_ + "/flip.txt";
  const std::string swap = in_ + "/swap.txt";
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    Make(sub + "/d" + std::to_string(round) + ".txt", false);
    // The subfolder becomes a link to the outside for a moment.
    if (rename(sub.c_str(), held.c_str()) == 0) {
      symlink(outside_.c_str(), sub.c_str());
      // The time the link stays varies with the round, from 0 to 800 microseconds in steps of 200,
      // so that it meets the engine at different points of its work.
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
      unlink(sub.c_str());
      rename(held.c_str(), sub.c_str());
    }
    // The document flips between a file and a link to a secret.
    const std::string tmp = in_ + "/aside/tmp";
    // The new entry is made under another name and renamed into place, so flip.txt changes in one
    // step and is not seen half written.
    if (round % 2 == 0) {
      symlink((outside_ + "/secret").c_str(), tmp.c_str());
    } else {
      Make(tmp, true);
    }
    // What the new one replaces goes aside, not away.
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, flip.c_str(), RENAME_EXCHANGE) != 0)
      rename(tmp.c_str(), flip.c_str());
    else
      rename(tmp.c_str(), (in_ + "/aside/flip" + std::to_string(round)).c_str());
    // A new version renamed over a document.
    Make(tmp, true);
    // The exchange swaps both names in one step and fails when swap.txt is not there, as in the
    // first round or after the engine took it; then a plain rename puts the new version in place.
    // After an exchange tmp is the old version, which is kept as aside/swap with the round's
    // number so that Lost can still find it.
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) != 0)
      rename(tmp.c_str(), swap.c_str());
    else
      rename(tmp.c_str(), (in_ + "/aside/swap" + std::to_string(round)).c_str());
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 7)) + pause_);
  }
}

std::map<std::string, int> Contents(const std::string& folder) {
  std::map<std::string, int> contents;
  std::error_code error;
  // The error code form is used so that a missing folder gives an empty map, and a folder
  // vanishing during the walk ends it without an exception.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    // Links are asked about first because is_regular_file follows them, and a link to a file would
    // otherwise be counted by its target's content.
    if (it->is_symlink())
      ++contents["<link>"];
    else if (it->is_regular_file())
      ++contents[toltest::ReadFile(it->path().string())];
  }
  return contents;
}

// --- DenyingFileSystem ---------------------------------------------------------------------

bool DenyingFileSystem::Under(const std::vector<std::string>& prefixes, const char* path) {
  const std::string text(path);
  for (const std::string& entry : prefixes) {
    // An entry ending in a slash covers all paths below it, any other entry only that exact path.
    // So "/h/out/" matches "/h/out/a" but not "/h/out", and "/h/out/a" does not match "/h/out/ab".
    const bool folder = !entry.empty() && entry.back() == '/';
    if (folder ? text.rfind(entry, 0) == 0 : text == entry) return true;
  }
  return false;
}

int DenyingFileSystem::OpenAt(int folder, const Tollomar::EntryName& name, int flags, mode_t mode) {
  // Only opening for writing or creating is refused; plain reading goes through. The refusal sets
  // errno as the system call would, so callers take their usual error path.
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0 && Under(noWrite, PathAt(folder, name.c_str()).c_str())) {
    errno = EACCES;
    return -1;
  }
  return FileSystem::OpenAt(folder, name, flags, mode);
}

std::string DenyingFileSystem::PathAt(int folder, const char* name) {
  char target[4096];
  // The kernel's link for the descriptor tells where the folder is now, even after it was renamed.
  // readlink adds no terminating zero, hence the length is used below. If the link cannot be read,
  // the bare name is compared instead.
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), target, sizeof target - 1);
  if (n <= 0) return name;
  return std::string(target, static_cast<size_t>(n)) + "/" + name;
}

int DenyingFileSystem::RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder,
                                const Tollomar::EntryName& to, unsigned flags) {
  // A move writes at its target and removes at its source, so each list is checked against its own
  // end. With "/h/out/" in noWrite, moves into that folder fail while moves out of it are still
  // allowed.
  if (Under(noWrite, PathAt(toFolder, to.c_str()).c_str()) || Under(noRemove, PathAt(fromFolder, from.c_str()).c_str())) {
    errno = EACCES;
    return -1;
  }
  return FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
}

int DenyingFileSystem::UnlinkAt(int folder, const Tollomar::EntryName& name) {
  if (Under(noRemove, PathAt(folder, name.c_str()).c_str())) {
    errno = EACCES;
    return -1;
  }
  return FileSystem::UnlinkAt(folder, name);
}

// --- DaemonHome ------------------------------------------------------------------------------

DaemonHome::DaemonHome(const std::string& tag) : dir_(tag) {
  for (const char* folder : {"in", "out", "error", "backup", "log", "tmp"})
    mkdir((path() + "/" + folder).c_str(), 0755);
  toltest::WriteFile(path() + "/log4cxx.properties",
                     "log4j.rootLogger=WARN, file\n"
                     "log4j.appender.file=org.apache.log4j.FileAppender\n"
                     "log4j.appender.file.File=" +
                         path() +
                         "/diagnostic.log\n"
                         "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                         "log4j.appender.file.layout.ConversionPattern=%p %c - %m%n\n");
}

DaemonHome::~DaemonHome() {
  // A daemon left running by a test is ended here, before the home folder's member is destroyed.
  if (pid_ > 0 && !exited_) Kill();
}

void DaemonHome::Configure(const std::function<void(CConfiguration&)>& change) {
  const toltest::TestPki& pki = toltest::TestPki::Get();
  // The application mode and the password coder's service home are shared by the whole process.
  // Both are changed for the writing of this configuration only and set back below, so later tests
  // are not affected.
  const int edition = CSetup::APPLICATION_MODE;
  CSetup::APPLICATION_MODE = 4;
  // The daemon finds the key of the stored password in its home.
  ostrelapi::core::CXMLPasswordCoder::SetServiceHome(W(path()));
  {
    ApplicationContext context("Halvorn Tollomar Nexo", "2.4.0.0", W(path()));
    context.SetConfigfile(W(path() + "/config.xml"));
    CConfiguration config(&context);
    config.SetLanguage(1);
    config.SetOperationMode(0);
    config.SetCSPMode(2);
    auto* device = new CPKCS12ModuleDescriptor();
    // Another user reads a copy in the home it gets.
    std::string p12 = pki.p12();
    if (!user.name.empty()) {
      // The copy lies in the home so that the change of owner in Start covers it, and mode 0600
      // leaves it readable to that owner alone.
      p12 = path() + "/signer.p12";
      toltest::WriteFile(p12, toltest::ReadFile(pki.p12()));
      chmod(p12.c_str(), 0600);
    }
    device->SetFilename(W(p12));
    device->SetPassword(W(pki.p12Password()));
    config.GetPKCS12ModuleDescriptor(device);
    config.SetAutostart(true);
    config.SetAutostartCertificate(wxString());
    config.SetAutostartCertificateSearchStrategy(4);
    auto* constraint = new CSignatureSessionConstraint();
    constraint->SetMode(1);
    constraint->SetLimit(0);
    config.SetSignatureSessionConstraint(constraint);
    enginetest::ClearPositions(config);
    config.GetSignatureMode()->SetPDFMode(20);
    config.GetSignatureMode()->SetBinaryMode(10);
    config.GetSignatureMode()->SetImageMode(10);
    config.GetSignatureMode()->SetXMLMode(10);
    config.GetSignatureMode()->SetCheckSignature(false);
    auto* properties = new CFilestoreProperties();
    properties->SetInputdir(W(path() + "/in"));
    properties->SetOutputdir(W(path() + "/out"));
    properties->SetErrordir(W(path() + "/error"));
    properties->SetBackupdir(W(path() + "/backup"));
    properties->SetRecursiveSearch(true);
    properties->SetPriority(1);
    config.SetFilestoreProperties(properties);
    config.SetLogLocation(W(path() + "/log"));
    config.SetRemoteConnDescriptor(new CRemoteConnDescriptor(false));
    // The test's changes come after the defaults, and alsoChange comes last, so it has the final
    // word before the configuration is stored.
    if (change) change(config);
    if (alsoChange) alsoChange(config);
    // The outcome is only remembered here. A failing ASSERT leaves the function at once, and the
    // shared settings have to be put back before that.
    const bool stored = config.Store();
    ostrelapi::core::CXMLPasswordCoder::SetServiceHome(wxString());
    CSetup::APPLICATION_MODE = edition;
    ASSERT_TRUE(stored);
  }
}

void DaemonHome::Start() {
  // The run number goes into the names of the output files, so a restart does not overwrite what
  // the earlier run printed.
  ++runs_;
  exited_ = false;
  // Done on the first run only: the files keep their new owner across restarts, and the entries
  // added to environment stay there.
  if (!user.name.empty() && runs_ == 1) {
    // The home and what is in it become the user's, the key of the stored
    // passwords included; others may pass through to in/.
    const char* key = getenv("TOLLOMAR_KEYFILE");
    if (key != nullptr) toltest::WriteFile(path() + "/test.key", toltest::ReadFile(key));
    chmod((path() + "/test.key").c_str(), 0600);
    environment.push_back("TOLLOMAR_KEYFILE=" + path() + "/test.key");
    toltest::RunCommand("chown -R " + user.name + ":" + user.group + " " + toltest::ShellQuote(path()));
    // Mode 0711 lets others pass through to a known name without being able to list the home.
    chmod(path().c_str(), 0711);
    // The tests' claims folder is not the user's to write: the user's own
    // claims, unless the test names a claims folder.
    bool named = false;
    for (const std::string& entry : environment) named = named || entry.rfind("TOLLOMAR_CLAIMS_DIR=", 0) == 0;
    if (!named) environment.push_back("TOLLOMAR_CLAIMS_DIR=" + path() + "/no-claims-folder");
  }
  const std::string binary = toltest::ProgramPath("tollomard");
  // For another user the daemon's command line is appended to the words AsUser gives, so args[0]
  // is then that launcher and not the daemon.
  std::vector<std::string> args = user.name.empty() ? std::vector<std::string>() : AsUser(user);
  const std::vector<std::string> daemon{binary,
                                        "--svchome=" + path(),
                                        "--svcid=HOTFOLDER",
                                        "--logging=" + path() + "/log4cxx.properties",
                                        "--config=" + path() + "/config.xml",
                                        "--resourcepath=" + toltest::ResourceDir()};
  args.insert(args.end(), daemon.begin(), daemon.end());
  std::vector<std::string> env{"TOLLOMAR_SYSLOG_FILE=" + path() + "/syslog.txt", "TMPDIR=" + path() + "/tmp"};
  env.insert(env.end(), environment.begin(), environment.end());
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // The name keeps its equals sign, so an own "TMPDIR=" drops the inherited TMPDIR but not a
    // TMPDIRX. An inherited entry without an equals sign gives an empty name, which matches
    // anything, and is dropped.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool set = false;
    for (const std::string& mine : env) set = set || mine.rfind(name, 0) == 0;
    if (!set) env.push_back(entry);
  }
  // The pointers lead into the strings of args and env, so neither list may change from here until
  // the spawn. Both arrays have to end with a null pointer.
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  const std::string out = path() + "/stdout." + std::to_string(runs_) + ".txt";
  const std::string err = path() + "/stderr." + std::to_string(runs_) + ".txt";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so both output files are opened before the
  // working folder changes.
  if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&files, workdir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t mask, defaults;
  sigemptyset(&mask);
  sigemptyset(&defaults);
  // A blocked or ignored signal would be inherited by the daemon. The empty mask and the default
  // handling make sure that the SIGTERM sent by Stop reaches it whatever the test process has set.
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawn returns the error number itself and does not search PATH, so args[0] has to be a
  // path.
  const int spawned = posix_spawn(&pid_, args[0].c_str(), &files, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  ASSERT_EQ(0, spawned);
}

bool DaemonHome::WaitUntilSigning(std::chrono::seconds limit) {
  // The daemon speaks English (the configured language).
  const std::string marker = "The secure signature session was successfully opened.";
  const std::string current = path() + "/stdout." + std::to_string(runs_) + ".txt";
  // The wait also ends when the daemon exits, so a failed start does not use up the whole limit.
  // The last call to Running turns that case, and an exit right after the marker, into false.
  return WaitFor([&] { return !Running() || toltest::ReadFile(current).find(marker) != std::string::npos; },
                 limit) &&
         Running();
}

bool DaemonHome::Running() {
  if (pid_ <= 0 || exited_) return false;
  int status = 0;
  // A successful waitpid collects the child and frees its process id for reuse. exited_ therefore
  // keeps later calls from waiting for or signalling that number again.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exited_ = true;
    status_ = status;
  }
  return !exited_;
}

int DaemonHome::ExitStatus() {
  // Gives -1 while the daemon runs and when a signal ended it, so a killed daemon is not mistaken
  // for one that exited with a code.
  if (Running() || !WIFEXITED(status_)) return -1;
  return WEXITSTATUS(status_);
}

bool DaemonHome::Stop() {
  if (!Running()) return false;
  kill(pid_, SIGTERM);
  // Running collects the child within the wait, which is what fills status_ for the check below.
  // After 120 seconds the daemon is killed and the stop counts as failed, as does stopping one
  // that is not running.
  if (!WaitFor([&] { return !Running(); }, std::chrono::seconds(120))) {
    Kill();
    return false;
  }
  return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

void DaemonHome::Kill() {
  if (pid_ <= 0 || exited_) return;
  kill(pid_, SIGKILL);
  // Waits without a time limit, as SIGKILL cannot be caught or ignored, and leaves no zombie
  // behind.
  waitpid(pid_, &status_, 0);
  exited_ = true;
}

std::string DaemonHome::Stdout() const {
  std::string all;
  // Joins the output of all runs in order, starting at 1. A test interested in one run has to tell
  // it apart by content.
  for (int run = 1; run <= runs_; ++run)
    all += toltest::ReadFile(path() + "/stdout." + std::to_string(run) + ".txt");
  return all;
}

std::string DaemonHome::Stderr() const {
  std::string all;
  for (int run = 1; run <= runs_; ++run)
    all += toltest::ReadFile(path() + "/stderr." + std::to_string(run) + ".txt");
  return all;
}

// --- Helpers ------------------------------------------------------------------------------------

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search goes on one character after each hit, so overlapping finds count: "aa" occurs twice
  // in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool PdfsigValid(const std::string& pdf, std::string* report) {
  std::string output;
  toltest::RunCommand("pdfsig " + toltest::ShellQuote(pdf) + " 2>&1", &output);
  if (report != nullptr) *report = output;
  // Judged by the sentence in pdfsig's output, not by its exit status. The full output goes to
  // report, if given, for the failure message.
  return output.find("Signature is Valid.") != std::string::npos;
}

bool CmsValid(const std::string& signature, const std::string& content, std::string* output) {
  const toltest::TestPki& pki = toltest::TestPki::Get();
  std::string text;
  // The signature is detached, so the signed content is passed separately, and -binary keeps its
  // line ends from being converted before the digest is made. The chain has to lead to the test
  // CA, while -purpose any accepts a signer certificate not meant for mail. The exit status
  // decides.
  const int status =
      toltest::RunCommand("openssl cms -verify -binary -inform DER -purpose any -in " +
                              toltest::ShellQuote(signature) + " -content " + toltest::ShellQuote(content) +
                              " -CAfile " + toltest::ShellQuote(pki.ca().cert) + " -out /dev/null 2>&1",
                          &text);
  if (output != nullptr) *output = text;
  return status == 0;
}

}  // namespace hotfolder
