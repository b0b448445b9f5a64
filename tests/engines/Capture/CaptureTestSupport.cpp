/*
 * Builds the surroundings the capture tests run in: a temporary home with document and index
 * folders, a core that starts a scriptable engine on them, batches with their index file, and
 * forked children that die at a chosen file step. Start puts a descriptor into the configuration,
 * lets the core make the engine and leaves a plain pointer to it in `engine`, so the core has to
 * stay alive while a test uses that pointer. The other helpers judge results: event ids by
 * catalogue pattern, CMS signatures, and message texts read with the language switched for the
 * moment.
 */
#include "CaptureTestSupport.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "core/CMsg.h"
#include "engines/CaptureXml/CCaptureXmlIndexReader.h"
#include "engines/base/CEngineFactory.h"
#include "support/CataloguePattern.h"
#include "peers/TestPki.h"
#include "util/Limits.h"

using Tollomar::Configuration::CConfiguration;

namespace capturetest {

namespace {

// A worker whose thread never runs (or cannot be made): tests hand
// batches to the engine themselves.
class IdleSignerThread : public CCaptureXmlIndexSignerThread {
 public:
  IdleSignerThread(CCaptureXmlEngine* engine, const CKofaxXmlEngineDescriptor* descriptor, bool starts)
      : CCaptureXmlIndexSignerThread(engine, descriptor), starts_(starts) {}

 protected:
  // Answers with the scripted outcome and makes no thread, so a test can act out a failed thread
  // start with `false`.
  bool Launch() override { return starts_; }

 private:
  bool starts_;
};

}  // namespace

// The patterns are compiled once, before the events are walked. An event adds at most one id, that
// of the first pattern in the order of `ids` that matches its whole message; repeated events give
// repeated ids.
std::vector<int> IdsAmong(const std::vector<hotfolder::Event>& events, const std::vector<int>& ids) {
  std::vector<std::pair<int, std::regex>> patterns;
  for (int id : ids) patterns.emplace_back(id, toltest::CataloguePattern(CMsg(id)));
  std::vector<int> found;
  for (const hotfolder::Event& event : events)
    for (const auto& pattern : patterns)
      if (std::regex_match(event.message, pattern.second)) {
        found.push_back(pattern.first);
        break;
      }
  return found;
}

// The hook comes first so that a test can change files just before the signing; a script then
// replaces the base's signing altogether, including its return value.
int ScriptedCaptureXml::Sign(CTaskDescriptor* task, SignResultDescriptor* result) {
  if (beforeSign) beforeSign(task);
  if (script) return script(task, result);
  return CCaptureXmlEngine::Sign(task, result);
}

// Counts idle workers as well as real ones, so `workersMade` tells how often the engine asked for
// one.
CCaptureXmlIndexSignerThread* ScriptedCaptureXml::NewSignerThread() {
  ++workersMade;
  if (runWorker) return CCaptureXmlEngine::NewSignerThread();
  return new IdleSignerThread(this, GetDescriptor(), workerStarts);
}

CKofaxXmlEngineDescriptor* Descriptor(const std::string& home, const std::string& errorName,
                                      const std::string& backupName) {
  // Parents are made before their children. The results of mkdir are ignored, so a second call on
  // the same home keeps the folders that exist.
  mkdir((home + "/idx").c_str(), 0755);
  for (const char* folder : {"in", "spool", "out", "err", "bak"}) mkdir((home + "/idx/" + folder).c_str(), 0755);
  for (const std::string& folder : {std::string("in"), std::string("out"), errorName, backupName})
    mkdir((home + "/" + folder).c_str(), 0755);
  auto* d = new CKofaxXmlEngineDescriptor();
  d->SetIdxSrcDir(W(home + "/idx/in"));
  d->SetIdxSpoolDir(W(home + "/idx/spool"));
  d->SetIdxOutDir(W(home + "/idx/out"));
  d->SetIdxErrDir(W(home + "/idx/err"));
  d->SetIdxBkupDir(W(home + "/idx/bak"));
  d->SetDocSrcDir(W(home + "/in"));
  d->SetDocOutDir(W(home + "/out"));
  d->SetDocErrDir(W(home + "/" + errorName));
  d->SetDocBkupDir(W(home + "/" + backupName));
  d->SetIdxPriority(1);
  return d;
}

CaptureTest::CaptureTest() : context("Tollomar", "2.4.0.0", W(home.path())), seams_(home, context) {}

CaptureTest::~CaptureTest() {
  // The core is stopped and destroyed here, while the events, the context and the seams it was
  // started with still exist.
  if (core) core->Stop();
  core.reset();
}

bool CaptureTest::Start(const Change& change, const std::function<void(ScriptedCaptureXml&)>& shape) {
  enginetest::StartCore(
      home, context, 7,
      [&](CConfiguration& config) {
        CKofaxXmlEngineDescriptor* d = Descriptor(home.path(), "err", "bak");
        // The change runs before the descriptor is handed to the configuration, so a descriptor
        // that `change` itself sets in `config` would be replaced by this one.
        if (change) change(config, *d);
        config.SetKofaxXmlEngineDescriptor(d);
      },
      enginetest::MakeInto(engine, shape), events, core);
  // Start-up events are kept apart, so that a test can look at them separately from what its own
  // steps raise.
  startEvents = events.Take();
  return engine != nullptr && engine->GetStatus() == CBaseEngine::STATUS_RUNNING;
}

std::vector<std::string> CaptureTest::Files(const std::string& folder) const {
  return enginetest::FilesBelow(home.path() + "/" + folder);
}

void CaptureTest::ClearFolders() const {
  for (const char* folder : {"in", "out", "err", "bak", "idx/in", "idx/spool", "idx/out", "idx/err", "idx/bak"}) {
    const std::filesystem::path path(home.path() + "/" + folder);
    // The folder itself is replaced, not just its content: a descriptor opened on it earlier still
    // refers to the removed one.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
}

std::unique_ptr<CCaptureXmlBatch> CaptureTest::Batch(const std::vector<std::string>& names,
                                                     const std::string& subdir, const std::string& index) {
  std::unique_ptr<CCaptureXmlBatch> batch(new CCaptureXmlBatch());
  batch->SetIdxFile(W(index));
  batch->SetBatchName("815");
  batch->SetBatchSubdir(W(subdir));
  batch->SetBatchSize(static_cast<int>(names.size()));
  std::vector<std::string> ids;
  for (const std::string& name : names) {
    // With the subdir "B17" the document "0001" lands in in/B17/0001, while the index written
    // below lists it as plain "0001".
    const std::string path = In(subdir.empty() ? name : subdir + "/" + name);
    Put(path, "document " + name + "\n");
    CCaptureXmlIndexEntry entry;
    entry.SetDocId(W(name));
    entry.SetPath(W(path));
    batch->AddDocument(&entry);
    ids.push_back(name);
  }
  Put(Idx("in", index), IndexText("815", ids));
  return batch;
}

std::string Fixture(const std::string& name, const std::string& folder) {
  std::string bytes = toltest::ReadFile(toltest::TestDataDir() + "/capture/xml/" + name);
  // The casts matter where char is signed: there the byte 0xff would compare as -1 and the
  // byte-order mark would be missed.
  const bool utf16 = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xff &&
                     static_cast<unsigned char>(bytes[1]) == 0xfe;
  std::string text;
  if (utf16) {
    // Fixtures hold ASCII only: every second byte is 0.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
  } else {
    text = bytes;
  }
  // The search resumes at the start of the inserted text, so `folder` must not contain the marker
  // itself; 8 is the marker's length.
  for (size_t at = text.find("@FOLDER@"); at != std::string::npos; at = text.find("@FOLDER@", at))
    text.replace(at, 8, folder);
  if (!utf16) return text;
  std::string encoded = "\xff\xfe";
  // Each character becomes its byte and a zero high byte, which is right for ASCII only, so
  // `folder` has to be ASCII for a UTF-16 fixture.
  for (char c : text) {
    encoded += c;
    encoded += '\0';
  }
  return encoded;
}

// The ids go into the attributes unescaped, so they must not hold quotes, ampersands or angle
// brackets.
std::string IndexText(const std::string& id, const std::vector<std::string>& docids) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<kfx:XMLRELEASE>\n"
      " <kfx:KOFAXXML>\n"
      "  <kfx:BATCHCLASS ID=\"" +
      id +
      "\" NAME=\"Invoices\">\n"
      "   <kfx:DOCUMENTS>\n";
  for (const std::string& docid : docids)
    text += "    <kfx:DOCUMENT DOCID=\"" + docid + "\" DOCUMENTCLASSNAME=\"Invoice\">\n    </kfx:DOCUMENT>\n";
  text += "   </kfx:DOCUMENTS>\n  </kfx:BATCHCLASS>\n </kfx:KOFAXXML>\n</kfx:XMLRELEASE>\n";
  return text;
}

std::string LargestIndex(const std::vector<std::string>& docids) {
  const size_t size = Tollomar::Limits::kMaxCaptureXmlIndexBytes;
  const std::string field = "      <kfx:INDEXFIELD NAME=\"Customer\" VALUE=\"4711\"/>\n";
  const std::string end = "</kfx:DOCUMENTS></kfx:BATCHCLASS></kfx:KOFAXXML></kfx:XMLRELEASE>\n";
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE kfx:XMLRELEASE SYSTEM \"release.dtd\">\n"
      "<kfx:XMLRELEASE><kfx:KOFAXXML><kfx:BATCHCLASS ID=\"815\"><kfx:DOCUMENTS>\n";
  text.reserve(size);
  auto open = [](const std::string& docid) {
    return "    <kfx:DOCUMENT DOCID=\"" + docid + "\"><kfx:INDEXFIELDS>\n";
  };
  const std::string close = "    </kfx:INDEXFIELDS></kfx:DOCUMENT>\n";
  // Room for the fields once every document's own lines are there.
  size_t room = size - text.size() - end.size();
  for (const std::string& docid : docids) room -= open(docid).size() + close.size();
  std::string fields;
  // Every document gets the same whole number of fields, rounded down; `docids` must not be empty
  // because of the division. With a room of 1000 bytes, two documents and the 53-byte field, 1000
  // / 2 / 53 gives 9 fields each, 954 bytes in all, and the blanks below fill the other 46.
  for (size_t i = 0; i < room / docids.size() / field.size(); ++i) fields += field;
  for (const std::string& docid : docids) text += open(docid) + fields + close;
  // Blanks up to the size.
  text.append(size - text.size() - end.size(), ' ');
  return text + end;
}

int InChild(const std::function<void()>& body) {
  // Output still buffered at the fork would exist in both processes and could be written twice.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    // _exit skips static destructors and exit handlers, which belong to the parent's test run.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no normal exit status can be.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int KillAfterRecords::RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder,
                               const Tollomar::EntryName& to, unsigned flags) {
  // Stepping comes before the real call, so the k-th rename is never carried out; the record is
  // counted afterwards, and only if its rename succeeded.
  Step();
  const int result = FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  Renamed(result, to.c_str());
  return result;
}

int KillAfterRecords::UnlinkAt(int folder, const Tollomar::EntryName& name) {
  Step();
  return FileSystem::UnlinkAt(folder, name);
}

void KillAfterRecords::Step() {
  // The order of the conditions keeps `steps_` at 0 until enough records are written. With 2
  // records and k = 1, the first rename or removal after the second record ends the process.
  if (records_ >= recordsBefore_ && ++steps_ == k_) _exit(9);
}

void KillAfterRecords::Renamed(int result, const char* to) {
  static const std::string record = ".tollomar-capture-batch";
  const std::string target(to);
  // Compares the end of the name, so a prefix before the record's name is allowed; the size check
  // keeps the subtraction below from wrapping around.
  if (result == 0 && target.size() >= record.size() &&
      target.compare(target.size() - record.size(), std::string::npos, record) == 0)
    ++records_;
}

bool CmsVerifies(const std::string& signature, const std::string& content) {
  BIO* in = BIO_new_file(signature.c_str(), "rb");
  CMS_ContentInfo* cms = in != nullptr ? d2i_CMS_bio(in, nullptr) : nullptr;
  BIO* data = BIO_new_file(content.c_str(), "rb");
  X509_STORE* store = X509_STORE_new();
  X509_STORE_load_file(store, toltest::TestPki::Get().ca().cert.c_str());
  // Without this, CMS_verify would ask for a certificate fit for S/MIME signing.
  X509_STORE_set_purpose(store, X509_PURPOSE_ANY);
  // The content is passed separately because the signature is detached, and CMS_BINARY keeps its
  // line ends from being translated. The signer's certificate has to come from the signature
  // itself, as none is passed in.
  const bool ok = cms != nullptr && data != nullptr && CMS_verify(cms, nullptr, store, data, nullptr, CMS_BINARY) == 1;
  X509_STORE_free(store);
  BIO_free(data);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  return ok;
}

std::string English(CaptureMessages::Id id) {
  // The language is a static shared by all texts, so the old value is put back before returning.
  const int language = CMsg::m_iLanguage;
  CMsg::m_iLanguage = 0;
  const std::string text = S(CaptureMessages::Text(id));
  CMsg::m_iLanguage = language;
  return text;
}

std::string English(EngineMessages::Id id) {
  const int language = CMsg::m_iLanguage;
  CMsg::m_iLanguage = 0;
  const std::string text = S(EngineMessages::Text(id));
  CMsg::m_iLanguage = language;
  return text;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // Moves on by one character, so overlapping hits count: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace capturetest
