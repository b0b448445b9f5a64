/*
 * Gives the task-queue engine tests their databases, their tables and a core that runs a SOAP or
 * TolPro engine against them. A test makes a database, fills the tables through it, then starts
 * the core; the engine reaches the same data through the ODBC data source registered under dsn().
 * The start methods install a factory function before the core starts, so the core receives a test
 * engine whose hooks the test has already set. Events the core logs gather in a list guarded by a
 * mutex, which the tests search by message text. ClientTransaction plays a second client that
 * holds a transaction open on its own thread, stepping forward with the test through one mutex and
 * condition variable.
 */
#include "TaskQueueTestSupport.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "config/entities/CSignatureModeDescriptor.h"
#include "core/CMsg.h"
#include "engines/base/CEngineFactory.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "support/CataloguePattern.h"
#include "support/OdbcSetup.h"

using Tollomar::Configuration::CConfiguration;

namespace taskqueuetest {

namespace {

// Shared by both database classes, so data source names stay unique within the process: the first
// SQLite database is "tasks1", a PostgreSQL one made next is "pgtasks2". It is a plain int, so
// databases must not be made on two threads at once.
int g_sources = 0;

// Takes off every trailing line end, not just one. Final rows that hold a single NULL or empty
// column therefore disappear too: "a\n\n" becomes "a".
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class SqliteDatabase : public TestDatabase {
 public:
  explicit SqliteDatabase(const std::string& file) : file_(file) {
    // Only the data source is registered here; the file comes into being with the first
    // connection, because Run opens it with SQLITE_OPEN_CREATE.
    dsn_ = "tasks" + std::to_string(++g_sources);
    toltest::OdbcSetup::Get().AddSqliteDataSource(dsn_, file_);
  }
  bool postgres() const override { return false; }
  // ADD_FAILURE marks the test as failed but does not leave the function, so the statements of the
  // test after this call still run.
  void Exec(const std::string& sql) override {
    std::string output;
    if (!Run(sql, &output)) ADD_FAILURE() << "sqlite3 failed on " << sql << ": " << output;
  }
  std::string Query(const std::string& sql) override {
    std::string output;
    if (!Run(sql, &output)) ADD_FAILURE() << "sqlite3 failed on " << sql << ": " << output;
    return Trimmed(output);
  }

 private:
  // A connection of its own for each text, waiting up to 5 s for a lock,
  // as the sqlite3 tool does with ".timeout 5000": the rows of every
  // statement one a line, the columns separated by "|", NULL as nothing;
  // the first failing statement ends the text.
  bool Run(const std::string& sql, std::string* output) const {
    sqlite3* db = nullptr;
    // SQLite usually hands back a handle even when opening fails. The message is read from it
    // below, and it has to be closed on that path as well, which is why sqlite3_close stands
    // outside the branch.
    bool ok = sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (ok) {
      sqlite3_busy_timeout(db, 5000);
      char* error = nullptr;
      // Statements run in autocommit mode unless the text opens a transaction, so those before a
      // failing one keep their effect. A transaction the text leaves open is rolled back when the
      // connection closes.
      ok = sqlite3_exec(
               db, sql.c_str(),
               [](void* out, int columns, char** values, char**) {
                 std::string& text = *static_cast<std::string*>(out);
                 // The rows (1, NULL) and (2, 'x') become "1|\n2|x\n". A NULL and an empty text
                 // look the same in the result.
                 for (int column = 0; column < columns; ++column) {
                   if (column > 0) text += '|';
                   if (values[column] != nullptr) text += values[column];
                 }
                 text += '\n';
                 // Any other value would make sqlite3_exec stop with SQLITE_ABORT.
                 return 0;
               },
               output, &error) == SQLITE_OK;
      // The message follows whatever rows were gathered before the failure. SQLite allocated it,
      // so sqlite3_free must release it; that call accepts null.
      if (error != nullptr) *output += error;
      sqlite3_free(error);
    } else {
      *output += db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    }
    sqlite3_close(db);
    return ok;
  }
  std::string file_;
};

class PostgresDatabase : public TestDatabase {
 public:
  // Only the name is fixed here. The data source needs the port of a running server, so it is
  // registered in Start, and dsn() is of no use before that succeeds.
  PostgresDatabase() { dsn_ = "pgtasks" + std::to_string(++g_sources); }
  bool Start(std::string* error) {
    if (!server_.Start(toltest::PostgresServer::Options(), error)) return false;
    toltest::OdbcSetup::Get().AddPostgresDataSource(dsn_, server_.port(), server_.options().database);
    return true;
  }
  std::string user() const override { return server_.options().role; }
  std::string password() const override { return server_.options().password; }
  bool postgres() const override { return true; }
  void Exec(const std::string& sql) override {
    std::string output;
    // As the owner of the database's tables: the superuser makes them,
    // the role gets every right.
    if (!server_.Sql(server_.options().database, sql, &output))
      ADD_FAILURE() << "psql failed on " << sql << ": " << output;
  }
  std::string Query(const std::string& sql) override {
    std::string output;
    if (!server_.Query(server_.options().database, sql, &output))
      ADD_FAILURE() << "psql failed on " << sql << ": " << output;
    return Trimmed(output);
  }
  toltest::PostgresServer& server() { return server_; }

 private:
  // Held by value, so the server lives exactly as long as this object, and pointers from ServerOf
  // end with it.
  toltest::PostgresServer server_;
};

// The tables are made under another account than the one the data source logs in with, so without
// these grants the engine could not use them. SQLite has no roles and is passed over.
void Grant(TestDatabase& db, const std::vector<std::string>& tables) {
  if (!db.postgres()) return;
  for (const std::string& table : tables) db.Exec("GRANT ALL ON " + table + " TO " + db.user());
}

}  // namespace

// The file name is fixed: two databases made for the same folder get different data source names
// but share one file and its tables.
std::unique_ptr<TestDatabase> MakeSqlite(const std::string& folder) {
  return std::unique_ptr<TestDatabase>(new SqliteDatabase(folder + "/tasks.db"));
}

// There are three outcomes: null with a reason in `skip`, null with an empty `skip` and a failure
// recorded, or a running database. OnPostgres::SetUp tells the first two apart by `skip` alone, so
// the reason must be written even when it is empty.
std::unique_ptr<TestDatabase> MakePostgres(std::string* skip) {
  *skip = toltest::PostgresServer::Unavailable();
  if (!skip->empty()) return nullptr;
  std::unique_ptr<PostgresDatabase> db(new PostgresDatabase());
  std::string error;
  if (!db->Start(&error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  return db;
}

toltest::PostgresServer* ServerOf(TestDatabase& database) {
  // An SQLite database fails the cast and yields null.
  PostgresDatabase* pg = dynamic_cast<PostgresDatabase*>(&database);
  return pg != nullptr ? &pg->server() : nullptr;
}

// Polls up to 3000 times with 0.01 s between, so about 30 s, then raises an error that Exec
// reports as a test failure. The whole block is one transaction, in which the activity view may be
// served from a cached snapshot; without pg_stat_clear_snapshot the loop could go on seeing the
// ended session. `pid` goes into the text unquoted and must be a plain number.
void EndBackend(TestDatabase& server, const std::string& pid) {
  server.Exec("DO $$ BEGIN PERFORM pg_terminate_backend(" + pid +
              "); FOR i IN 1..3000 LOOP PERFORM pg_stat_clear_snapshot(); IF NOT EXISTS (SELECT 1 FROM "
              "pg_stat_activity WHERE pid = " +
              pid +
              ") THEN RETURN; END IF; PERFORM pg_sleep(0.01); END LOOP; RAISE EXCEPTION "
              "'the session did not end'; END $$");
}

// Returns void because the ASSERT macros need it. The lock belongs to the session and not to a
// transaction, so the caller keeps it by keeping `*holder` alive.
void HoldNodeElsewhere(TestDatabase& server, std::unique_ptr<TaskQueue::TaskDatabase>* holder) {
  const auto text = [](const std::string& s) { return wxString(s.c_str(), wxConvFile); };
  *holder = std::make_unique<TaskQueue::TaskDatabase>(text(server.dsn()), text(server.user()),
                                                      text(server.password()), Tollomar::Odbc::Limits(),
                                                      ostrelapi::core::StopToken::Never());
  std::string error;
  ASSERT_TRUE((*holder)->Open(&error)) << error;
  std::vector<wxString> texts;
  std::vector<long long> numbers;
  std::vector<bool> nulls;
  // The try form answers at once instead of waiting. If another session already holds the lock,
  // the CASE gives 0 and the last assertion fails.
  ASSERT_TRUE((*holder)->QueryOne(
      TaskQueue::SqlStatement("SELECT CASE WHEN pg_try_advisory_lock(1416588368, 1) THEN 1 ELSE 0 END"),
      {TaskQueue::TaskDatabase::NUMBER}, &texts, &numbers, &nulls));
  ASSERT_EQ(1, numbers[0]);
}

void EndSession(TestDatabase& server, Tollomar::Odbc::Call& call) {
  // The id must be asked for through `call` itself, since pg_backend_pid names the session that
  // runs the query. The ending is then done from the server's side, and `call` has no live session
  // afterwards.
  Tollomar::Odbc::Rows pid =
      call.Query(Tollomar::Odbc::SqlStatement("SELECT pg_backend_pid()"), {Tollomar::Odbc::Rows::NUMBER});
  ASSERT_TRUE(pid.Next());
  EndBackend(server, std::to_string(pid.Number(0)));
}

// Doubles each single quote, so O'Brien becomes 'O''Brien' with the outer quotes included.
std::string Lit(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

void CreateProcessTables(TestDatabase& db, int version, bool nullableIds, const char* idType) {
  const std::string t = db.Text();
  const std::string ts = db.Stamp();
  db.Exec("CREATE TABLE dbinfo (dbversion integer)");
  // A negative version leaves dbinfo empty, for a database that has the table but no version row.
  if (version >= 0) db.Exec("INSERT INTO dbinfo VALUES (" + std::to_string(version) + ")");
  db.Exec("CREATE TABLE engines (id integer PRIMARY KEY, name " + t + " NOT NULL, spooldir " + t +
          " NOT NULL, signcertfile " + t + ", statusid integer, starttime " + ts + ", version " + t +
          ", lastruntime " + ts + ")");
  // `idType` wins over `nullableIds`. An empty string is not the same as null here: it declares
  // the column without a type, which SQLite accepts and PostgreSQL does not.
  const std::string id = idType != nullptr ? idType : nullableIds ? "bigint" : db.Key();
  db.Exec("CREATE TABLE tasks (id " + id + ", engineid integer, statusid integer, token " + t +
          ", localfilename " + t + ", filename " + t + ", reason " + t + ", location " + t +
          ", signposfilename " + t + ", digestalgorithm " + t + ", remotesignlogin " + t +
          ", remotesignpwdata " + t + ", remotesignpwsalt " + t +
          ", remotesignaction integer, remotesigntan " + t + ", remotesigntansalt " + t +
          ", remotesignprocessid " + t + ", remotesignprocessmode integer, remotesignprocessurl " + t +
          ", remotesignhashalgo " + t + ", remotesignhashhexstr " + t + ", remotesignusersessionsalt " + t +
          ", remotesignusersessioncontent " + t + ", remotesignemail " + t + ", settingsfile " + t +
          ", remotemsg " + t + ", processresult integer, processed " + ts + ")");
  // Has to follow the CREATE statements, as a grant needs an existing table.
  Grant(db, {"dbinfo", "engines", "tasks"});
}

void InsertEngine(TestDatabase& db, int id, const std::string& spoolDir, const std::string& signCertFile) {
  db.Exec("INSERT INTO engines (id, name, spooldir, signcertfile, statusid) VALUES (" + std::to_string(id) +
          ", 'Test connector', " + Lit(spoolDir) + ", " +
          (signCertFile.empty() ? "NULL" : Lit(signCertFile)) + ", 0)");
}

// Names and values grow in the same pass, so they stay paired although the map sorts the columns
// by name. Id 5, engine 1, status 2 and {"filename": "'a.pdf'"} give INSERT INTO tasks (id,
// engineid, statusid, filename) VALUES (5, 1, 2, 'a.pdf'). Values enter the text as they are, so
// texts must come through Lit.
void InsertTask(TestDatabase& db, long long id, int engineId, int status,
                const std::map<std::string, std::string>& columns) {
  std::string names = "id, engineid, statusid";
  std::string values = std::to_string(id) + ", " + std::to_string(engineId) + ", " + std::to_string(status);
  for (const auto& column : columns) {
    names += ", " + column.first;
    values += ", " + column.second;
  }
  db.Exec("INSERT INTO tasks (" + names + ") VALUES (" + values + ")");
}

// User and password are empty for SQLite, whose class keeps the base class's answers. Engine id 1
// has to match the id of the engines row a test inserts.
CSOAPNodeDescriptor* SoapNode(TestDatabase& db) {
  auto* node = new CSOAPNodeDescriptor();
  node->SetDSN(W(db.dsn()));
  node->SetUser(W(db.user()));
  node->SetPassword(W(db.password()));
  node->SetEngineId(1);
  node->SetPriority(1);
  return node;
}

CTolProNodeDescriptor* NodeSettings(TestDatabase& db, int node) {
  auto* descriptor = new CTolProNodeDescriptor();
  descriptor->SetDSN(W(db.dsn()));
  descriptor->SetUser(W(db.user()));
  descriptor->SetPassword(W(db.password()));
  descriptor->SetSiteId(1);
  descriptor->SetNodeId(node);
  return descriptor;
}

// StartWithOneTask inserts into these tables without naming columns, so a change to the column
// order or count here must be made there too.
void CreateNodeTables(TestDatabase& db) {
  const std::string t = db.Text();
  db.Exec("CREATE TABLE sites (id integer PRIMARY KEY, name " + t + ")");
  db.Exec("CREATE TABLE engines (id integer PRIMARY KEY, name " + t + ", comment " + t +
          ", statusid integer)");
  db.Exec("CREATE TABLE queues (id integer, name " + t + ", comment " + t + ")");
  db.Exec("CREATE TABLE tasks (id " + db.Key() +
          ", engineid integer, queueid bigint, statusid integer, filename " + t + ")");
  Grant(db, {"sites", "engines", "queues", "tasks"});
}

// --- TaskEvents ---------------------------------------------------------------------------------

void TaskEvents::LogEvent(int severity, int module, wxString file, wxString message) {
  // Events can arrive on a thread of the engine while the test reads the list, so each access to
  // events_ takes the mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({severity, module, S(file), S(message)});
}

std::vector<Event> TaskEvents::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Hands out a copy made under the lock, so callers can walk through it while more events arrive.
  return events_;
}

void TaskEvents::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

std::vector<Event> TaskEvents::Matching(const wxString& format) const {
  // The lock is taken inside All(). Holding mutex_ here as well would deadlock, as it is not
  // recursive. regex_match wants the whole message to fit the pattern, so a message that merely
  // contains the text is not counted.
  const std::regex pattern = toltest::CataloguePattern(format);
  std::vector<Event> found;
  for (const Event& e : All())
    if (std::regex_match(e.message, pattern)) found.push_back(e);
  return found;
}

std::vector<Event> TaskEvents::Of(int catalogueId) const {
  return Matching(CMsg(static_cast<unsigned int>(catalogueId)));
}

std::vector<Event> TaskEvents::Of(TaskQueueMessages::Id id) const {
  return Matching(TaskQueueMessages::Text(id));
}

// --- Engines with seams ---------------------------------------------------------------------------

int TestSoapEngine::StartWorker() {
  // The replacement for waiting is set before the base class starts the thread, so that already
  // the first wait goes through it.
  if (runWorker && waits && GetWorker() != nullptr) GetWorker()->SetWaitForTest(waits);
  if (runWorker) return CSOAPEngine::StartWorker();
  // Without a thread the worker is only made ready, and the test drives the work itself. The
  // running status is then set here, as the base class's StartWorker is not called.
  if (GetWorker() != nullptr) GetWorker()->StartWithoutThreadForTest();
  UpdateEngineStatus(ROW_RUNNING);
  return 1;
}

bool TestSoapEngine::IsRemoteSignSynchronRequest() {
  // Three states: below 0 asks the engine, 1 answers true, and 0 or any larger number answers
  // false. The TAN flag below works the same way.
  return synchronous < 0 ? CSOAPEngine::IsRemoteSignSynchronRequest() : synchronous == 1;
}

bool TestSoapEngine::IsRemoteSignNeedsTANTransmition() {
  return tanTransmission < 0 ? CSOAPEngine::IsRemoteSignNeedsTANTransmition() : tanTransmission == 1;
}

wxDateTime TestSoapEngine::Now() const { return clock ? clock() : CSOAPEngine::Now(); }

void TestSoapEngine::OnFinishSignature() {
  // The hook comes before the base class's step, so it sees the state right after signing.
  if (afterSigning) afterSigning();
  CSOAPEngine::OnFinishSignature();
}

void TestSoapEngine::NotePlaced(const wxString& destination, const Tollomar::TreeFolder& folder,
                                const std::string& name, const FileIdentity& placed) {
  // The base class notes the placement first, so the hook runs with that already done.
  CSOAPEngine::NotePlaced(destination, folder, name, placed);
  if (afterPlacing) afterPlacing();
}

int TestTolProEngine::StartWorker() {
  // Follows the same pattern as the SOAP engine: with runWorker the base class starts the thread,
  // otherwise the worker is only made ready and the node's running status is reported here.
  if (runWorker && waits && GetWorker() != nullptr) GetWorker()->SetWaitForTest(waits);
  if (runWorker) return CTolProEngine::StartWorker();
  if (GetWorker() != nullptr) GetWorker()->StartWithoutThreadForTest();
  ReportEngineStatus(NODE_RUNNING);
  return 1;
}

bool TestTolProEngine::OpenDatabase() {
  const bool opened = CTolProEngine::OpenDatabase();
  // Runs after every successful opening, reconnects included, so a hook meant for one occasion has
  // to keep track of that itself.
  if (opened && afterOpen) afterOpen();
  return opened;
}

void TestTolProEngine::OnPrepareSignature(ostrelapi::core::CSignatureDescriptor* descriptor) {
  if (beforeSigning) beforeSigning();
  CTolProEngine::OnPrepareSignature(descriptor);
}

void TestTolProEngine::OnFinishSignature() {
  if (afterSigning) afterSigning();
  CTolProEngine::OnFinishSignature();
}

bool TestTolProEngine::SourceUnchanged(CTaskDescriptor* task) {
  const bool unchanged = CTolProEngine::SourceUnchanged(task);
  // The check has already given its answer when the hook runs. A change the hook makes to the
  // source therefore falls between this check and the placement, and `unchanged` stays true.
  if (unchanged && beforePlacing) beforePlacing();
  return unchanged;
}

void TestTolProEngine::NotePlaced(const wxString& destination, const Tollomar::TreeFolder& folder,
                                  const std::string& name, const FileIdentity& placed) {
  CTolProEngine::NotePlaced(destination, folder, name, placed);
  if (afterPlacing) afterPlacing();
}

// --- ServiceTest ------------------------------------------------------------------------------------

ServiceTest::ServiceTest() : context("Tollomar", "2.4.0.0", W(home.path())), seams_(home, context) {
  // The context and the seams in the initialiser list take the path from `home`, which works
  // because `home` is declared before both.
  mkdir(Spool().c_str(), 0755);
}

ServiceTest::~ServiceTest() {
  // The core holds pointers to `context` and `events`, so it is stopped and destroyed while these
  // members still exist. `soap` and `tolpro` are plain pointers and are not deleted here.
  if (core) core->Stop();
  core.reset();
}

int ServiceTest::StartCore(const Change& change) {
  {
    // Settings stored by an earlier start in the same home must not carry over into this one.
    std::remove(home.file("config.xml").c_str());
    CConfiguration config(&context);
    enginetest::QuietConfiguration(config);
    enginetest::ClearPositions(config);
    config.GetSignatureMode()->SetPDFMode(20);
    config.GetSignatureMode()->SetBinaryMode(10);
    // Applied after the defaults, so a test can override any of them.
    if (change) change(config);
    // The core gets its settings from what is stored and not from this object, so going on after a
    // failed store would test the wrong configuration. The exception ends the test instead.
    if (!config.Store()) throw std::runtime_error("configuration not stored");
  }
  core.reset(new TollomarCore(&context, nullptr));
  // Registered before StartApp, so events logged during the start are recorded as well.
  core->RegisterEventLogger(&events);
  core->StartApp(true);
  core->SetTimestampInstance(false);
  enginetest::SelectFirstCertificate(*core);
  // Only configurations that use remote signing get this certificate information, and it must be
  // in place before Start.
  if (core->IsUseRemoteSign()) {
    CRemoteSignCertInfo info;
    info.SetCertType(CRemoteSignCertInfo::CERTTYPE_QUALIFIED);
    core->SetRemoteSignCertInfo(&info);
  }
  return core->Start(true, "");
}

int ServiceTest::StartSoap(TestDatabase& db, const Change& change,
                           const std::function<void(TestSoapEngine&)>& shape) {
  // Installed before StartCore, because the core asks the factory for its engine while starting.
  // The factory function is stored beyond this call and so copies `shape`; the configuration
  // lambda below is used only during the call and can capture by reference.
  CEngineFactory::SetMakerForTest([this, shape](int) -> ISignatureEngine* {
    soap = new TestSoapEngine();
    if (shape) shape(*soap);
    return soap;
  });
  return StartCore([&](CConfiguration& c) {
    c.SetOperationMode(2);
    c.SetSOAPDescriptor(SoapNode(db));
    // The caller's change comes last and can even replace the mode or the node settings made here.
    if (change) change(c);
  });
}

int ServiceTest::StartTolPro(TestDatabase& db, int node, const Change& change,
                             const std::function<void(TestTolProEngine&)>& shape) {
  CEngineFactory::SetMakerForTest([this, shape](int) -> ISignatureEngine* {
    tolpro = new TestTolProEngine();
    if (shape) shape(*tolpro);
    return tolpro;
  });
  // StartCore passes this lambda a configuration that already has the quiet defaults; the TolPro
  // mode and node are added to it, and the caller's change has the last word.
  return StartCore([&](CConfiguration& c) {
    c.SetOperationMode(4);
    c.SetTolProDescriptor(NodeSettings(db, node));
    if (change) change(c);
  });
}

ServiceTest::OneTask ServiceTest::StartWithOneTask(TestDatabase& db, bool isSoap, const std::string& name) {
  OneTask one;
  if (isSoap) {
    CreateProcessTables(db, 14);
    InsertEngine(db, 1, Spool());
    // The SOAP row holds the bare name, which is resolved against the spool folder; the TolPro row
    // further down holds the full path. The tables and rows must exist before the engine starts.
    InsertTask(db, 1, 1, 2, {{"localfilename", Lit(name)}, {"filename", Lit(name)}});
    // Returns the untouched OneTask on failure: empty document, null engine and null worker.
    // Callers have to check `document` before they use the pointers.
    if (StartSoap(db) != 0) return one;
    one.document = Spool(name);
    one.engine = soap;
    one.worker = soap->GetWorker();
  } else {
    CreateNodeTables(db);
    db.Exec("INSERT INTO sites VALUES (1, 'Main')");
    db.Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
    db.Exec("INSERT INTO queues VALUES (7, 'Sales', 'North')");
    mkdir(home.file("docs").c_str(), 0755);
    const std::string document = home.file("docs/" + name);
    db.Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(document) + ")");
    if (StartTolPro(db, 1) != 0) return one;
    one.document = document;
    one.engine = tolpro;
    one.worker = tolpro->GetWorker();
  }
  // runWorker stays false in both branches, so no thread is running that could be waiting while
  // the function is replaced.
  one.worker->SetWaitForTest([](int) {});
  return one;
}

// --- Helpers ------------------------------------------------------------------------------------------

int PdfSignatureCount(const std::string& path) {
  const std::string content = toltest::ReadFile(path);
  int count = 0;
  // Counts plain occurrences in the raw bytes, so an entry inside a compressed stream is not seen.
  // Searching on from at + 1 keeps the same match from being found twice.
  for (size_t at = content.find("/ByteRange"); at != std::string::npos;
       at = content.find("/ByteRange", at + 1))
    ++count;
  return count;
}

// --- A client's transaction ---------------------------------------------------------------------

namespace {
// Bounds each single wait between the test and the client's thread, so a test that goes wrong ends
// instead of hanging.
constexpr std::chrono::seconds kClientDeadline{120};
}  // namespace

ClientTransaction::ClientTransaction(TestDatabase& db, std::vector<std::string> statements) {
  // Started in the constructor's body, when the mutex, the condition variable and the flags are
  // already initialised. The statements are copied into the thread, but `db` is taken by reference
  // and must outlive it.
  thread_ = std::make_unique<toltest::JoinedThread>([this, &db, statements] { Run(db, statements); },
                                                    [this] { Release(); });
}

ClientTransaction::~ClientTransaction() { thread_.reset(); }

void ClientTransaction::Run(TestDatabase& db, const std::vector<std::string>& statements) {
  // Held open for as long as the test needs.
  Tollomar::Odbc::Limits limits;
  // Comes to 240 s, well above the 120 s the open transaction may wait for its release, so the
  // session's own limit does not end it first.
  limits.answer = kClientDeadline + kClientDeadline;
  TaskQueue::TaskDatabase session(W(db.dsn()), W(db.user()), W(db.password()), limits,
                                  ostrelapi::core::StopToken::Never());
  std::string error;
  try {
    if (!session.Open(&error)) throw std::runtime_error(error);
    session.Locked([&](Tollomar::Odbc::Call& call) {
      call.InTransaction([&] {
        for (const std::string& statement : statements) call.Execute(TaskQueue::SqlStatement(statement));
        std::unique_lock<std::mutex> lock(mutex_);
        step_ = Step::Open;
        changed_.notify_all();
        // Gives up the mutex while waiting, which lets Open and Commit proceed. A release that
        // came before the statements were done is not lost, since the flag is tested first. After
        // 120 s without a release the transaction goes on and commits anyway.
        changed_.wait_for(lock, kClientDeadline, [this] { return released_; });
        // Runs with mutex_ held, so the function must not call Open or Commit on this object; that
        // would deadlock.
        if (beforeCommit_) beforeCommit_();
        return true;
      });
    });
  } catch (const std::exception& e) {
    // A failure in opening, in a statement or in the commit ends up here as text. The step still
    // becomes Done below, so a waiting Open or Commit wakes up instead of sitting out its
    // deadline.
    error = Tollomar::Odbc::ErrorText(e);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = error;
  step_ = Step::Done;
  changed_.notify_all();
}

bool ClientTransaction::Open() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Leaves on Open and on Done alike, so a failed statement is reported at once. When time runs
  // out error_ is still empty and only the returned false tells of it, so callers should check the
  // result.
  changed_.wait_for(lock, kClientDeadline, [this] { return step_ != Step::Starting; });
  EXPECT_EQ("", error_);
  return step_ == Step::Open;
}

void ClientTransaction::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

bool ClientTransaction::Commit(std::function<void()> beforeCommit) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before Release, since the client's thread may read it as soon as it is released. The
    // inner scope gives the mutex back first, because Release locks it again.
    beforeCommit_ = std::move(beforeCommit);
  }
  Release();
  std::unique_lock<std::mutex> lock(mutex_);
  // Done is set only after the transaction has ended, so a true result means that the changes are
  // committed and visible to other sessions.
  changed_.wait_for(lock, kClientDeadline, [this] { return step_ == Step::Done; });
  EXPECT_EQ("", error_);
  return step_ == Step::Done && error_.empty();
}

}  // namespace taskqueuetest
