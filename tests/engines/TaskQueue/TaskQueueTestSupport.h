// Fixtures of the database task-queue engine tests: the task databases
// (an SQLite file, the throw-away PostgreSQL; the tests' own statements
// run in the test process), their tables, an event target that names the engines' events,
// and a service instance whose core starts a SOAP or TolPro engine.
#ifndef TOL_TESTS_ENGINES_TASKQUEUE_TASKQUEUETESTSUPPORT_H
#define TOL_TESTS_ENGINES_TASKQUEUE_TASKQUEUETESTSUPPORT_H

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "config/entities/CConfiguration.h"
#include "config/entities/CSOAPNodeDescriptor.h"
#include "config/entities/CTolProNodeDescriptor.h"
#include "core/ApplicationContext.h"
#include "core/TollomarCore.h"
#include "engines/SOAP/SOAPEngine.h"
#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/TaskQueue/TaskQueueMessages.h"
#include "engines/TollomarPro/TolProEngine.h"
#include "logging/ILogTarget.h"
#include "support/AtAnyExit.h"
#include "support/HeldLayout.h"
#include "support/MissingSoftware.h"
#include "support/PostgresServer.h"
#include "support/TestSupport.h"
#include "util/OdbcConnection.h"

namespace taskqueuetest {

using enginetest::S;
using enginetest::W;

// A task database reached through an ODBC data source of the test program.
class TestDatabase {
 public:
  virtual ~TestDatabase() = default;
  const std::string& dsn() const { return dsn_; }
  virtual std::string user() const { return std::string(); }
  virtual std::string password() const { return std::string(); }
  virtual bool postgres() const = 0;
  // Runs the statements; a failure fails the test with the tool's output.
  virtual void Exec(const std::string& sql) = 0;
  // The rows, "|" between columns, "\n" between rows (none after the last).
  virtual std::string Query(const std::string& sql) = 0;
  // Column types of the test tables.
  std::string Text() const { return postgres() ? "text" : "varchar(4000)"; }
  std::string Stamp() const { return postgres() ? "timestamp" : "varchar(30)"; }
  std::string Key() const { return postgres() ? "bigint PRIMARY KEY" : "integer PRIMARY KEY"; }

 protected:
  std::string dsn_;
};

// An SQLite file below `folder` with a data source of its own (WAL, busy
// wait 5 s).
std::unique_ptr<TestDatabase> MakeSqlite(const std::string& folder);
// The throw-away PostgreSQL with a data source; null with `skip` set when
// PostgresServer::Unavailable says why, a failed test when it cannot start.
std::unique_ptr<TestDatabase> MakePostgres(std::string* skip);
// The server behind a database made by MakePostgres (for stops).
toltest::PostgresServer* ServerOf(TestDatabase& database);
// Ends the PostgreSQL session of the call `call` (a call of a session on
// `server`) and waits until it is gone; a failure fails the test.
void EndSession(TestDatabase& server, Tollomar::Odbc::Call& call);
// Ends the server's session with the backend id `pid` and waits until it
// is gone.
void EndBackend(TestDatabase& server, const std::string& pid);
// Opens `*holder`, a session on the PostgreSQL `server` as another
// instance's, and takes TOLPRO node 1's lease with it (its advisory lock),
// held until the session closes; a failure fails the test.
void HoldNodeElsewhere(TestDatabase& server, std::unique_ptr<TaskQueue::TaskDatabase>* holder);

// --- The process database of the SOAP engine -------------------------------------------

// dbinfo (one row with `version`), engines and tasks with every column of
// the latest layout; with `nullableIds` the tasks' id is no key and may be
// NULL; `idType`, when given, is the id's declared type ("" for none).
void CreateProcessTables(TestDatabase& db, int version, bool nullableIds = false,
                         const char* idType = nullptr);
// An engines row; `signCertFile` empty stays NULL.
void InsertEngine(TestDatabase& db, int id, const std::string& spoolDir,
                  const std::string& signCertFile = "");
// A tasks row: id, engineid, statusid and the named text or number columns
// (values given as SQL literals).
void InsertTask(TestDatabase& db, long long id, int engineId, int status,
                const std::map<std::string, std::string>& columns = {});
// A quoted SQL text literal.
std::string Lit(const std::string& text);

// The SOAP settings for `db`: engine id 1, poll interval 1 s. The caller
// owns the descriptor.
CSOAPNodeDescriptor* SoapNode(TestDatabase& db);

// --- The node database of the TolPro engine --------------------------------------------------

void CreateNodeTables(TestDatabase& db);
// The node settings for `db`: site 1 and `node`. The caller owns them.
CTolProNodeDescriptor* NodeSettings(TestDatabase& db, int node);

// --- Events ----------------------------------------------------------------------------------

struct Event {
  int severity;
  int module;
  std::string file;
  std::string message;
};

// Records events; counts them by catalogue id or by a text of
// TaskQueueMessages.
class TaskEvents : public ILogTarget {
 public:
  void Initialize(TollomarCore*) override {}
  void LogEvent(int severity, int module, wxString file, wxString message) override;
  std::vector<Event> Of(int catalogueId) const;
  std::vector<Event> Of(TaskQueueMessages::Id id) const;
  int Count(int catalogueId) const { return static_cast<int>(Of(catalogueId).size()); }
  int Count(TaskQueueMessages::Id id) const { return static_cast<int>(Of(id).size()); }
  std::vector<Event> All() const;
  void Clear();

 private:
  std::vector<Event> Matching(const wxString& format) const;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// --- A service instance ------------------------------------------------------------------------

// The SOAP engine with seams: a clock, the remote-signing flags, hooks
// between signing and placing and after a file was placed, and no worker
// thread unless asked for (tests hand rows to SignDocument).
class TestSoapEngine : public CSOAPEngine {
 public:
  bool runWorker = false;
  // With runWorker: every wait of the worker's thread calls this instead.
  std::function<void(int seconds)> waits;
  std::function<wxDateTime()> clock;
  int synchronous = -1;  // -1: the engine's own answer
  int tanTransmission = -1;
  std::function<void()> afterSigning;
  std::function<void()> afterPlacing;

  using CSOAPEngine::WriteTaskRow;

  int StartWorker() override;
  bool IsRemoteSignSynchronRequest() override;
  bool IsRemoteSignNeedsTANTransmition() override;
  void OnFinishSignature() override;

 protected:
  wxDateTime Now() const override;
  void NotePlaced(const wxString& destination, const Tollomar::TreeFolder& folder, const std::string& name,
                  const FileIdentity& placed) override;
};

// The TolPro engine, with or without its worker thread, and hooks right
// before signing, between signing and placing, after the engine's last
// check before placing (when it allowed the placement), after a file was
// placed and after its session opened.
class TestTolProEngine : public CTolProEngine {
 public:
  bool runWorker = false;
  std::function<void()> beforeSigning;
  // With runWorker: every wait of the worker's thread calls this instead.
  std::function<void(int seconds)> waits;
  std::function<void()> afterSigning;
  std::function<void()> beforePlacing;
  std::function<void()> afterPlacing;
  // After each opening of the engine's session that succeeded.
  std::function<void()> afterOpen;
  int StartWorker() override;
  bool OpenDatabase() override;
  void OnPrepareSignature(ostrelapi::core::CSignatureDescriptor* descriptor) override;
  void OnFinishSignature() override;

 protected:
  bool SourceUnchanged(CTaskDescriptor* task) override;
  void NotePlaced(const wxString& destination, const Tollomar::TreeFolder& folder, const std::string& name,
                  const FileIdentity& placed) override;
};

// A service instance in a temporary home with the quiet configuration
// (PKCS#12 signer, English, PDFs invisible and the rest detached), its
// spool folder home/spool and English texts.
class ServiceTest : public ::testing::Test {
 public:
  ServiceTest();
  ~ServiceTest() override;

  using Change = std::function<void(Tollomar::Configuration::CConfiguration&)>;
  // Writes the configuration (SOAP mode on `db`, engine id 1), makes the
  // core and starts a TestSoapEngine through it; `shape` runs on the
  // engine before Initialize. The core's result (0 started).
  int StartSoap(TestDatabase& db, const Change& change = nullptr,
                const std::function<void(TestSoapEngine&)>& shape = nullptr);
  // The same for a TestTolProEngine on site 1 and `node`.
  int StartTolPro(TestDatabase& db, int node, const Change& change = nullptr,
                  const std::function<void(TestTolProEngine&)>& shape = nullptr);

  // One task (id 1) on `db` for the SOAP engine (the spool's `name`) or a
  // TOLPRO node on site 1 (the home's docs/`name`), and that engine started
  // through the core, its worker waiting for nothing between cycles. The
  // document is not written; `document` is empty when the engine did not
  // start.
  struct OneTask {
    std::string document;
    CBaseEngine* engine = nullptr;
    TaskQueue::TaskQueueWorker* worker = nullptr;
  };
  OneTask StartWithOneTask(TestDatabase& db, bool soap, const std::string& name);

  // Ends the core and its engine, and forgets the events told: the next
  // case of a table starts afresh.
  void EndCore() {
    core.reset();
    soap = nullptr;
    tolpro = nullptr;
    events.Clear();
  }

  std::string Spool(const std::string& name = std::string()) const {
    return home.path() + "/spool" + (name.empty() ? "" : "/" + name);
  }

  toltest::TempDir home{"tol-taskqueue"};
  // What the tests write there while no core runs, as a core would hold it.
  toltest::HeldLayout heldState{{home.path() + "/state"}};
  ApplicationContext context;
  TaskEvents events;

 private:
  int StartCore(const Change& change);
  enginetest::InstanceSeams seams_;

 public:
  std::unique_ptr<TollomarCore> core;
  TestSoapEngine* soap = nullptr;
  TestTolProEngine* tolpro = nullptr;
};

// A suite that shares one throw-away PostgreSQL (`server_`), started before
// its first test and stopped after its last. Without one each test is
// skipped for missing software or fails; a SetUp of its own calls this
// one first and returns when `server_` is null.
template <class Base = ServiceTest>
class OnPostgres : public Base {
 public:
  static void SetUpTestSuite() { server_ = MakePostgres(&skip_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ != nullptr) return;
    if (!skip_.empty()) TOL_SKIP_MISSING_SOFTWARE(skip_);
    FAIL() << "PostgreSQL did not start";
  }

  static inline TestDatabase* server_ = nullptr;
  static inline std::string skip_;
};

// A client's transaction on its own session and thread: `statements` run
// at once, then it stays open (holding what they locked) until Commit
// runs `beforeCommit` and commits. Ends with the object, committing first.
class ClientTransaction {
 public:
  ClientTransaction(TestDatabase& db, std::vector<std::string> statements);
  ~ClientTransaction();
  ClientTransaction(const ClientTransaction&) = delete;
  ClientTransaction& operator=(const ClientTransaction&) = delete;
  // Whether the statements ran (within a generous deadline); a failure
  // fails the test.
  bool Open();
  // Runs `beforeCommit` (may be empty) on the client's thread, commits and
  // waits for it; false when that did not end in time or failed.
  bool Commit(std::function<void()> beforeCommit = nullptr);

 private:
  void Run(TestDatabase& db, const std::vector<std::string>& statements);
  void Release();
  std::mutex mutex_;
  std::condition_variable changed_;
  enum class Step { Starting, Open, Done } step_ = Step::Starting;
  bool released_ = false;
  std::function<void()> beforeCommit_;
  std::string error_;
  std::unique_ptr<toltest::JoinedThread> thread_;
};

using toltest::WaitFor;
// The number of PDF signatures in the file (its /ByteRange entries).
int PdfSignatureCount(const std::string& path);

}  // namespace taskqueuetest

#endif
