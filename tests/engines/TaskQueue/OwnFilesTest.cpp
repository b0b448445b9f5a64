// Rows of the task tables never reach the service's own files and folders
// (configuration, state, work folders), even where the task folder is the
// service home itself, as it is by default: no document, side file or
// certificate file a row names is one of them, and nothing is signed,
// written or placed there.
#include <dirent.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/rolling/timebasedrollingpolicy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "logging/DiagnosticLogGuard.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "support/BindMount.h"
#include "support/OdbcSetup.h"

using namespace taskqueuetest;

namespace {

class OwnFiles : public ServiceTest {
 public:
  void SetUp() override { db = MakeSqlite(dbFolder.path()); }
  // The service's files as they are now: the configuration still the one
  // written, nothing made beside or in its folders.
  std::string Snapshot() {
    std::string all = toltest::ReadFile(home.file("config.xml")).rfind("<?xml", 0) == 0 ? "xml" : "replaced";
    for (const char* name : {"config.xml.p7s", "state/x.pdf.p7s", "tmp/Tollomar/test/x.pdf.p7s",
                             "state/x.cer", "tmp/Tollomar/x.cer"})
      all += std::string("|") + name + (toltest::PathExists(home.file(name)) ? " exists" : "");
    return all;
  }
  // Snapshot of an untouched home.
  static std::string Untouched() {
    return "xml|config.xml.p7s|state/x.pdf.p7s|tmp/Tollomar/test/x.pdf.p7s|state/x.cer|tmp/Tollomar/x.cer";
  }
  // A PDF in the state folder and in the work folder, made once they exist.
  void PlaceBait() {
    enginetest::WritePdf(home.file("state/x.pdf"));
    enginetest::WritePdf(home.file("tmp/Tollomar/test/x.pdf"));
  }
  toltest::TempDir dbFolder{"tol-taskdb"};
  std::unique_ptr<TestDatabase> db;
};

struct RowCase {
  const char* name;
  std::map<std::string, std::string> columns;
  const char* column;
};

// Rows naming the SQLite task database or one of its side files, by any
// name that reaches it, relative to the task folder (the home): the
// database lies there, in WAL mode.
struct DatabaseCase {
  const char* name;
  const char* entry;
};
const std::vector<DatabaseCase> kDatabaseCases = {
    {"the database", "tasks.db"},
    {"its WAL", "tasks.db-wal"},
    {"its shared memory", "tasks.db-shm"},
    {"a hard link to the database", "links/db"},
    {"a hard link to its WAL", "links/wal"},
    {"a hard link to its shared memory", "links/shm"},
    {"a path through ..", "links/../tasks.db-wal"},
};

// Hard links in home/links to the database and the side files that are
// there now (while an engine holds its connection).
void LinkDatabase(const std::string& database, const std::string& links) {
  mkdir(links.c_str(), 0755);
  ASSERT_EQ(0, link(database.c_str(), (links + "/db").c_str()));
  ASSERT_EQ(0, link((database + "-wal").c_str(), (links + "/wal").c_str()));
  ASSERT_EQ(0, link((database + "-shm").c_str(), (links + "/shm").c_str()));
}

// Descriptors of this process that name a deleted side file of `database`.
std::string DeletedSideFiles(const std::string& database) {
  std::string found;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return "no /proc";
  while (const dirent* entry = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string named(target, static_cast<size_t>(n));
    if (named.rfind(database + "-", 0) == 0 && named.find("(deleted)") != std::string::npos) found += named + ";";
  }
  closedir(fds);
  return found;
}

// After the rows were refused: a fresh connection (which, closing last,
// would delete the side files if the engine's locks were gone) reads, and
// the side files stay, held by the engine.
void ExpectDatabaseIntact(TestDatabase& db, const std::string& database) {
  db.Query("SELECT count(*) FROM tasks");
  EXPECT_TRUE(toltest::PathExists(database + "-wal"));
  EXPECT_TRUE(toltest::PathExists(database + "-shm"));
  EXPECT_EQ("", DeletedSideFiles(database));
}

TEST_F(OwnFiles, SoapRowsInTheServiceHomeNeverTouchItsFiles) {
  CreateProcessTables(*db, 14);
  // The spool directory is the home, which is the task folder.
  InsertEngine(*db, 1, home.path());
  ASSERT_EQ(0, StartSoap(*db));
  PlaceBait();
  enginetest::WritePdf(home.file("ok.pdf"));
  ASSERT_EQ(Untouched(), Snapshot());
  const std::vector<RowCase> cases = {
      {"the configuration", {{"localfilename", Lit("config.xml")}}, "localfilename"},
      {"a file in the state folder", {{"localfilename", Lit("state/x.pdf")}}, "localfilename"},
      {"a file in the work folder", {{"localfilename", Lit("tmp/Tollomar/test/x.pdf")}}, "localfilename"},
      {"the configuration as settings",
       {{"localfilename", Lit("ok.pdf")}, {"settingsfile", Lit("config.xml")}},
       "settingsfile"},
      {"a signature position in the state folder",
       {{"localfilename", Lit("ok.pdf")}, {"signposfilename", Lit("state/x.pdf")}},
       "signposfilename"},
  };
  long long id = 10;
  for (const RowCase& c : cases) InsertTask(*db, id++, 1, 2, c.columns);
  InsertTask(*db, 1, 1, 2, {{"localfilename", Lit("ok.pdf")}});
  soap->GetWorker()->RunGuardedCycle();

  const std::string refused = "7|-1";
  id = 10;
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused,
              db->Query("SELECT statusid, processresult FROM tasks WHERE id = " + std::to_string(id)));
    bool named = false;
    for (const Event& e : events.Of(TaskQueueMessages::OWN_FILE_REFUSED))
      named |= e.message.find("Task " + std::to_string(id) + " ") == 0 &&
               e.message.find(c.column) != std::string::npos;
    EXPECT_TRUE(named);
    ++id;
  }
  EXPECT_EQ(Untouched(), Snapshot());
  EXPECT_EQ(0, PdfSignatureCount(home.file("state/x.pdf")));
  EXPECT_EQ(0, PdfSignatureCount(home.file("tmp/Tollomar/test/x.pdf")));
  // A document of the home that is no file of the service's is signed.
  EXPECT_EQ("6", db->Query("SELECT statusid FROM tasks WHERE id = 1"));
  EXPECT_EQ(1, PdfSignatureCount(home.file("ok.pdf")));
}

TEST_F(OwnFiles, CertificateFileIsNeverWrittenOverTheServicesFiles) {
  CreateProcessTables(*db, 14);
  InsertEngine(*db, 1, home.path());
  for (const char* name : {"config.xml", "state/x.cer", "tmp/Tollomar/x.cer"}) {
    SCOPED_TRACE(name);
    db->Exec("UPDATE engines SET signcertfile = " + Lit(home.file(name)));
    // The start goes on without the file.
    ASSERT_EQ(0, StartSoap(*db, nullptr, [](TestSoapEngine& e) { e.runWorker = true; }));
    EXPECT_EQ(1, events.Count(10519));
    EXPECT_EQ(0, events.Count(10521));
    core->Stop();
    EXPECT_EQ(Untouched(), Snapshot());
    core.reset();
    events.Clear();
  }
}

TEST_F(OwnFiles, TolProTasksInTheServiceHomeNeverTouchItsFiles) {
  CreateNodeTables(*db);
  db->Exec("INSERT INTO sites VALUES (1, 'Main')");
  db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
  ASSERT_EQ(0, StartTolPro(*db, 1));
  PlaceBait();
  enginetest::WritePdf(home.file("ok.pdf"));
  ASSERT_EQ(Untouched(), Snapshot());
  const std::vector<std::string> files = {home.file("config.xml"), home.file("state/x.pdf"),
                                          home.file("tmp/Tollomar/test/x.pdf")};
  for (size_t i = 0; i < files.size(); ++i)
    db->Exec("INSERT INTO tasks VALUES (" + std::to_string(10 + i) + ", 1, 7, 1, " + Lit(files[i]) + ")");
  db->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(home.file("ok.pdf")) + ")");
  tolpro->GetWorker()->RunGuardedCycle();

  EXPECT_EQ("4|4|4", db->Query("SELECT group_concat(statusid, '|') FROM tasks WHERE id >= 10"));
  EXPECT_EQ(3, events.Count(TaskQueueMessages::OWN_FILE_REFUSED));
  EXPECT_EQ(Untouched(), Snapshot());
  EXPECT_EQ(0, PdfSignatureCount(home.file("state/x.pdf")));
  EXPECT_EQ("3", db->Query("SELECT statusid FROM tasks WHERE id = 1"));
  EXPECT_EQ(1, PdfSignatureCount(home.file("ok.pdf")));
}

// The task database itself, where it lies in the task folder: a row
// naming it is refused like any other file of the service's, and the
// queue goes on.
TEST_F(OwnFiles, TolProTasksNeverSignTheTaskDatabase) {
  db = MakeSqlite(home.path());
  CreateNodeTables(*db);
  db->Exec("INSERT INTO sites VALUES (1, 'Main')");
  db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
  ASSERT_EQ(0, StartTolPro(*db, 1));
  const std::string database = home.file("tasks.db");
  db->Exec("INSERT INTO tasks VALUES (10, 1, 7, 1, " + Lit(database) + ")");
  enginetest::WritePdf(home.file("ok.pdf"));
  db->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(home.file("ok.pdf")) + ")");
  tolpro->GetWorker()->RunGuardedCycle();

  EXPECT_EQ("4", db->Query("SELECT statusid FROM tasks WHERE id = 10"));
  EXPECT_EQ(1, events.Count(TaskQueueMessages::OWN_FILE_REFUSED));
  EXPECT_FALSE(toltest::PathExists(database + ".p7s"));
  EXPECT_EQ("3", db->Query("SELECT statusid FROM tasks WHERE id = 1"));
  EXPECT_EQ(1, PdfSignatureCount(home.file("ok.pdf")));
}

// Closing any descriptor of a file drops the process's POSIX locks on it:
// a row naming the task database or a side file, by whatever name, is
// refused without the file ever being opened, the engine's connection
// keeps its locks (a client's close deletes nothing under it) and the
// queue goes on.
TEST_F(OwnFiles, SoapRowsNamingTheTaskDatabaseLeaveItsLocks) {
  db = MakeSqlite(home.path());
  CreateProcessTables(*db, 14);
  InsertEngine(*db, 1, home.path());
  ASSERT_EQ(0, StartSoap(*db));
  const std::string database = home.file("tasks.db");
  ASSERT_TRUE(toltest::PathExists(database + "-wal"));
  LinkDatabase(database, home.file("links"));
  // Each name as the document, as its settings and as its position file.
  enginetest::WritePdf(home.file("ok.pdf"));
  const std::vector<std::map<std::string, std::string>> namings = {
      {},
      {{"localfilename", Lit("ok.pdf")}, {"settingsfile", ""}},
      {{"localfilename", Lit("ok.pdf")}, {"signposfilename", ""}},
  };
  long long id = 10;
  for (const auto& naming : namings)
    for (const DatabaseCase& c : kDatabaseCases) {
      std::map<std::string, std::string> columns = naming;
      columns[naming.empty() ? "localfilename" : std::next(naming.begin())->first] = Lit(c.entry);
      InsertTask(*db, id++, 1, 2, columns);
    }
  soap->GetWorker()->RunGuardedCycle();

  id = 10;
  for (size_t n = 0; n < namings.size(); ++n)
    for (const DatabaseCase& c : kDatabaseCases) {
      SCOPED_TRACE(std::string(c.name) + " as column " + std::to_string(n));
      EXPECT_EQ("7|-1", db->Query("SELECT statusid, processresult FROM tasks WHERE id = " + std::to_string(id++)));
    }
  // Told as what each is: the service's file, or (the path through "..") a
  // name no task may give.
  EXPECT_EQ(static_cast<int>(namings.size() * kDatabaseCases.size()),
            events.Count(TaskQueueMessages::PATH_REFUSED) + events.Count(TaskQueueMessages::OWN_FILE_REFUSED));
  EXPECT_GE(events.Count(TaskQueueMessages::OWN_FILE_REFUSED), static_cast<int>(namings.size() * 6));
  EXPECT_EQ(0, PdfSignatureCount(home.file("ok.pdf")));
  ExpectDatabaseIntact(*db, database);

  enginetest::WritePdf(home.file("b.pdf"));
  InsertTask(*db, 1, 1, 2, {{"localfilename", Lit("b.pdf")}});
  soap->GetWorker()->RunGuardedCycle();
  EXPECT_EQ("6", db->Query("SELECT statusid FROM tasks WHERE id = 1"));
  EXPECT_EQ(1, PdfSignatureCount(home.file("b.pdf")));
  ExpectDatabaseIntact(*db, database);
}

TEST_F(OwnFiles, TolProRowsNamingTheTaskDatabaseLeaveItsLocks) {
  db = MakeSqlite(home.path());
  CreateNodeTables(*db);
  db->Exec("INSERT INTO sites VALUES (1, 'Main')");
  db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
  ASSERT_EQ(0, StartTolPro(*db, 1));
  const std::string database = home.file("tasks.db");
  ASSERT_TRUE(toltest::PathExists(database + "-wal"));
  LinkDatabase(database, home.file("links"));
  long long id = 10;
  for (const DatabaseCase& c : kDatabaseCases)
    db->Exec("INSERT INTO tasks VALUES (" + std::to_string(id++) + ", 1, 7, 1, " + Lit(home.file(c.entry)) + ")");
  tolpro->GetWorker()->RunGuardedCycle();

  id = 10;
  for (const DatabaseCase& c : kDatabaseCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ("4", db->Query("SELECT statusid FROM tasks WHERE id = " + std::to_string(id++)));
  }
  EXPECT_EQ(static_cast<int>(kDatabaseCases.size()),
            events.Count(TaskQueueMessages::PATH_REFUSED) + events.Count(TaskQueueMessages::OWN_FILE_REFUSED));
  EXPECT_GE(events.Count(TaskQueueMessages::OWN_FILE_REFUSED), 6);
  ExpectDatabaseIntact(*db, database);

  enginetest::WritePdf(home.file("b.pdf"));
  db->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(home.file("b.pdf")) + ")");
  tolpro->GetWorker()->RunGuardedCycle();
  EXPECT_EQ("3", db->Query("SELECT statusid FROM tasks WHERE id = 1"));
  EXPECT_EQ(1, PdfSignatureCount(home.file("b.pdf")));
  ExpectDatabaseIntact(*db, database);
}

// --- Other names of the service's files ------------------------------------------------------

// Every file of `folder` whose name begins with `prefix` and ends with
// `suffix` (first found; empty for none).
std::string FileIn(const std::string& folder, const std::string& prefix, const std::string& suffix) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::string();
  std::string found;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found = folder + "/" + name;
  }
  closedir(dir);
  return found;
}

// A name of `file` through this process's descriptors ("/proc/self/fd/N"),
// as the engine's connection holds it; empty when none does.
std::string DescriptorName(const std::string& file) {
  struct stat wanted {};
  if (stat(file.c_str(), &wanted) != 0) return std::string();
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return std::string();
  std::string found;
  while (const dirent* entry = readdir(fds)) {
    struct stat open {};
    const std::string name = std::string("/proc/self/fd/") + entry->d_name;
    if (entry->d_name[0] != '.' && stat(name.c_str(), &open) == 0 && open.st_dev == wanted.st_dev &&
        open.st_ino == wanted.st_ino)
      found = name;
  }
  closedir(fds);
  return found;
}

// Whether the signed PDF draws an image (its visible field's background).
bool DrawsAnImage(const std::string& pdf) {
  return toltest::ReadFile(pdf).find("/Subtype /Image") != std::string::npos;
}

// A task's position file on the first page whose appearance draws the
// background `background` (as the file names it) behind one text field.
void WritePosition(const std::string& path, const std::string& background) {
  toltest::WriteFile(path,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<signatureposition><name>Stamp</name>"
                     "<anchor>topleft</anchor><page id=\"first\"/>"
                     "<coordinates x=\"40\" y=\"50\" width=\"200\" height=\"60\"/>"
                     "<signatureappearance width=\"200\" height=\"60\"><background>" +
                         background +
                         "</background><field id=\"who\" content=\"Signer\" width=\"180\" height=\"20\" "
                         "x=\"10\" y=\"30\"/></signatureappearance></signatureposition>\n");
}

// The background a SOAP task's position file names is outside input too:
// the task database by its path, another name of it or of its WAL beside
// the position file, or a diagnostic log of an earlier day is never
// opened (the engine's connection keeps its locks) and, like an image
// that cannot be drawn, leaves the signature invisible, told with the
// reason; an image of the client's is drawn.
TEST_F(OwnFiles, SoapPositionBackgroundsNeverOpenTheServicesFiles) {
  db = MakeSqlite(home.path());
  CreateProcessTables(*db, 14);
  InsertEngine(*db, 1, home.path());
  ASSERT_EQ(0, StartSoap(*db));
  const std::string database = home.file("tasks.db");
  ASSERT_TRUE(toltest::PathExists(database + "-wal"));
  mkdir(home.file("pos").c_str(), 0755);
  mkdir(home.file("log").c_str(), 0700);
  toltest::WriteFile(home.file("log/tollomar-2024-01-01.log"), "an earlier day\n");
  ASSERT_EQ(0, link(database.c_str(), home.file("pos/db.png").c_str()));
  ASSERT_EQ(0, link((database + "-wal").c_str(), home.file("pos/wal.png").c_str()));
  toltest::WriteFile(home.file("pos/junk.png"), "no image at all");
  toltest::WriteFile(home.file("pos/stamp.png"),
                     toltest::ReadFile(toltest::TestDataDir() + "/config/appearance/stamp.png"));
  const struct {
    const char* name;
    std::string background;
    bool drawn;
    const char* why;  // in the event; null: none
  } cases[] = {
      {"the task database by its path", database, false, "one of the service's own files"},
      {"another name of it beside the position file", "db.png", false, "one of the service's own files"},
      {"another name of its WAL", "wal.png", false, "one of the service's own files"},
      {"an earlier diagnostic log", home.file("log/tollomar-2024-01-01.log"), false,
       "one of the service's own files"},
      {"the database through a descriptor of the process", DescriptorName(database), false,
       "one of the service's own files"},
      {"no image", "junk.png", false, "is neither a PNG, a JPEG nor a TIFF image"},
      {"the client's image", "stamp.png", true, nullptr},
  };
  long long id = 10;
  for (const auto& c : cases) {
    const std::string n = std::to_string(id);
    enginetest::WritePdf(home.file("doc-" + n + ".pdf"));
    WritePosition(home.file("pos/p-" + n + ".xml"), c.background);
    InsertTask(
        *db, id++, 1, 2,
        {{"localfilename", Lit("doc-" + n + ".pdf")}, {"signposfilename", Lit("pos/p-" + n + ".xml")}});
  }
  soap->GetWorker()->RunGuardedCycle();

  id = 10;
  int unusable = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(id++);
    EXPECT_EQ("6", db->Query("SELECT statusid FROM tasks WHERE id = " + n));
    EXPECT_EQ(1, PdfSignatureCount(home.file("doc-" + n + ".pdf")));
    EXPECT_EQ(c.drawn, DrawsAnImage(home.file("doc-" + n + ".pdf")));
    if (c.why == nullptr) continue;
    ++unusable;
    bool told = false;
    for (const Event& e : events.All())
      told |= e.message.rfind("The background image ", 0) == 0 &&
              e.message.find(c.why) != std::string::npos &&
              e.message.find("the signature is made invisible") != std::string::npos;
    EXPECT_TRUE(told);
  }
  int told = 0;
  for (const Event& e : events.All()) told += e.message.rfind("The background image ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(unusable, told);
  ExpectDatabaseIntact(*db, database);
}

// Second names of the files in the service's folders (the node's lease
// among the claims, an earlier diagnostic log, the outcome journal), as
// hard links and, where the test may make them, bind mounts in the task
// folder: a TOLPRO row naming one is refused like the files themselves,
// nothing is signed beside it, and the queue goes on.
TEST_F(OwnFiles, TolProRowsNamingSecondNamesOfTheServicesFiles) {
  db = MakeSqlite(home.path());
  CreateNodeTables(*db);
  db->Exec("INSERT INTO sites VALUES (1, 'Main')");
  db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
  ASSERT_EQ(0, StartTolPro(*db, 1));
  mkdir(home.file("log").c_str(), 0700);
  toltest::WriteFile(home.file("log/tollomar-2024-01-01.log"), "an earlier day\n");
  // The lease of this test's database: named after the file's identity.
  struct stat tasks {};
  ASSERT_EQ(0, stat(home.file("tasks.db").c_str(), &tasks));
  const std::string lease = std::string(std::getenv("TOLLOMAR_CLAIMS_DIR")) + "/tolpro-" +
                            std::to_string(tasks.st_dev) + "-" + std::to_string(tasks.st_ino) + "-node1.lock";
  ASSERT_TRUE(toltest::PathExists(lease));
  const std::string journal = FileIn(home.file("state"), "tolpro", ".journal");
  ASSERT_FALSE(journal.empty());
  mkdir(home.file("links").c_str(), 0755);
  const struct {
    const char* name;
    std::string target;
  } targets[] = {{"lease", lease}, {"log", home.file("log/tollomar-2024-01-01.log")}, {"journal", journal}};
  std::vector<std::string> names;
  std::vector<std::unique_ptr<toltest::BindMount>> mounts;
  for (const auto& t : targets) {
    const std::string hard = home.file(std::string("links/") + t.name);
    ASSERT_EQ(0, link(t.target.c_str(), hard.c_str())) << t.name;
    names.push_back(hard);
    const std::string mounted = home.file(std::string("links/mounted-") + t.name);
    toltest::WriteFile(mounted, "");
    mounts.emplace_back(new toltest::BindMount(t.target, mounted));
    if (mounts.back()->ok()) names.push_back(mounted);
  }
  // The lease through a descriptor of the process and through a linked
  // folder, and the journal by ".." from the task folder.
  ASSERT_FALSE(DescriptorName(lease).empty());
  names.push_back(DescriptorName(lease));
  ASSERT_EQ(0, symlink(Tollomar::FolderOf(lease).c_str(), home.file("links/claims").c_str()));
  names.push_back(home.file("links/claims/" + lease.substr(lease.rfind('/') + 1)));
  names.push_back(home.file("links/../state/" + journal.substr(journal.rfind('/') + 1)));
  long long id = 10;
  for (const std::string& name : names)
    db->Exec("INSERT INTO tasks VALUES (" + std::to_string(id++) + ", 1, 7, 1, " + Lit(name) + ")");
  enginetest::WritePdf(home.file("ok.pdf"));
  db->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(home.file("ok.pdf")) + ")");
  tolpro->GetWorker()->RunGuardedCycle();

  id = 10;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ("4", db->Query("SELECT statusid FROM tasks WHERE id = " + std::to_string(id++)));
    EXPECT_FALSE(toltest::PathExists(name + ".p7s"));
  }
  EXPECT_FALSE(toltest::PathExists(lease + ".p7s"));
  EXPECT_FALSE(toltest::PathExists(journal + ".p7s"));
  EXPECT_EQ("3", db->Query("SELECT statusid FROM tasks WHERE id = 1"));
  EXPECT_EQ(1, PdfSignatureCount(home.file("ok.pdf")));
}

// The same names in a SOAP row: as the document, as its settings and as
// its position file.
TEST_F(OwnFiles, SoapRowsNamingSecondNamesOfTheServicesFiles) {
  CreateProcessTables(*db, 14);
  InsertEngine(*db, 1, home.path());
  ASSERT_EQ(0, StartSoap(*db));
  mkdir(home.file("log").c_str(), 0700);
  toltest::WriteFile(home.file("log/tollomar-2024-01-01.log"), "an earlier day\n");
  const std::string journal = FileIn(home.file("state"), "soap", ".journal");
  ASSERT_FALSE(journal.empty());
  mkdir(home.file("links").c_str(), 0755);
  std::vector<std::string> names;
  std::vector<std::unique_ptr<toltest::BindMount>> mounts;
  for (const std::string& target : {home.file("log/tollomar-2024-01-01.log"), journal}) {
    const std::string base = "links/" + std::to_string(names.size());
    ASSERT_EQ(0, link(target.c_str(), home.file(base + "-hard").c_str()));
    names.push_back(base + "-hard");
    toltest::WriteFile(home.file(base + "-mounted"), "");
    mounts.emplace_back(new toltest::BindMount(target, home.file(base + "-mounted")));
    if (mounts.back()->ok()) names.push_back(base + "-mounted");
  }
  enginetest::WritePdf(home.file("ok.pdf"));
  long long id = 10;
  for (const char* column : {"localfilename", "settingsfile", "signposfilename"})
    for (const std::string& name : names) {
      std::map<std::string, std::string> columns = {{"localfilename", Lit("ok.pdf")}};
      columns[column] = Lit(name);
      InsertTask(*db, id++, 1, 2, columns);
    }
  soap->GetWorker()->RunGuardedCycle();

  id = 10;
  for (const char* column : {"localfilename", "settingsfile", "signposfilename"})
    for (const std::string& name : names) {
      SCOPED_TRACE(name + " as " + column);
      EXPECT_EQ("7|-1",
                db->Query("SELECT statusid, processresult FROM tasks WHERE id = " + std::to_string(id++)));
      EXPECT_FALSE(toltest::PathExists(home.file(name + ".p7s")));
    }
  EXPECT_EQ(0, PdfSignatureCount(home.file("ok.pdf")));
}

// The task database named relative to the working folder, as the driver
// opens it: it is one of the service's files all the same, a row naming it
// by its full path is refused and the engine keeps its locks.
TEST_F(OwnFiles, TolProDatabaseNamedRelativeToTheWorkingFolder) {
  db = MakeSqlite(home.path());
  CreateNodeTables(*db);
  db->Exec("INSERT INTO sites VALUES (1, 'Main')");
  db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
  // The engine's data source names the same file without a folder.
  class Relative : public TestDatabase {
   public:
    Relative(TestDatabase& real, const std::string& dsn) : real_(real) { dsn_ = dsn; }
    bool postgres() const override { return false; }
    void Exec(const std::string& sql) override { real_.Exec(sql); }
    std::string Query(const std::string& sql) override { return real_.Query(sql); }

   private:
    TestDatabase& real_;
  };
  Relative relative(*db, db->dsn() + "-relative");
  toltest::OdbcSetup::Get().AddSqliteDataSource(relative.dsn(), "tasks.db");
  struct WorkingFolder {
    explicit WorkingFolder(const std::string& folder) : before(getcwd(nullptr, 0)) {
      EXPECT_EQ(0, chdir(folder.c_str()));
    }
    ~WorkingFolder() {
      if (before != nullptr) {
        EXPECT_EQ(0, chdir(before));
      }
      free(before);
    }
    char* before;
  } workingFolder(home.path());
  ASSERT_EQ(0, StartTolPro(relative, 1));
  const std::string database = home.file("tasks.db");
  ASSERT_TRUE(toltest::PathExists(database + "-wal"));
  EXPECT_TRUE(tolpro->OwnFiles()->HoldsPath(W(database)));
  EXPECT_TRUE(tolpro->OwnFiles()->HoldsPath(W(database + "-wal")));
  db->Exec("INSERT INTO tasks VALUES (10, 1, 7, 1, " + Lit(database) + ")");
  enginetest::WritePdf(home.file("ok.pdf"));
  db->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(home.file("ok.pdf")) + ")");
  tolpro->GetWorker()->RunGuardedCycle();

  EXPECT_EQ("4", db->Query("SELECT statusid FROM tasks WHERE id = 10"));
  EXPECT_FALSE(toltest::PathExists(database + ".p7s"));
  EXPECT_EQ("3", db->Query("SELECT statusid FROM tasks WHERE id = 1"));
  ExpectDatabaseIntact(*db, database);
}

// The certificate a SOAP engine publishes for its clients is the
// service's: a row naming it, by its name or a hard link, as the document
// or a side file, is refused as one of the service's own files (told so),
// and nothing is signed beside it; the engine still writes it anew
// itself.
TEST_F(OwnFiles, SoapRowsNamingThePublishedCertificateAreRefusedAsOwn) {
  CreateProcessTables(*db, 14);
  InsertEngine(*db, 1, home.path());
  mkdir(home.file("pub").c_str(), 0755);
  const std::string certificate = home.file("pub/signer.cer");
  db->Exec("UPDATE engines SET signcertfile = " + Lit(certificate));
  ASSERT_EQ(0, StartSoap(*db));
  // As the engine's worker publishes it at its start; written anew by it.
  ASSERT_TRUE(soap->SaveSignCertToFile());
  ASSERT_TRUE(soap->SaveSignCertToFile());
  ASSERT_TRUE(toltest::PathExists(certificate));
  ASSERT_EQ(0, link(certificate.c_str(), home.file("pub/linked.cer").c_str()));
  enginetest::WritePdf(home.file("ok.pdf"));
  const struct {
    const char* name;
    const char* column;
    const char* entry;
  } cases[] = {
      {"the certificate", "localfilename", "pub/signer.cer"},
      {"a hard link to it", "localfilename", "pub/linked.cer"},
      {"the certificate as settings", "settingsfile", "pub/signer.cer"},
      {"a hard link as the position file", "signposfilename", "pub/linked.cer"},
  };
  long long id = 10;
  for (const auto& c : cases) {
    std::map<std::string, std::string> columns = {{"localfilename", Lit("ok.pdf")}};
    columns[c.column] = Lit(c.entry);
    InsertTask(*db, id++, 1, 2, columns);
  }
  soap->GetWorker()->RunGuardedCycle();

  id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ("7|-1", db->Query("SELECT statusid, processresult FROM tasks WHERE id = " + std::to_string(id)));
    int told = 0;
    for (const Event& e : events.Of(TaskQueueMessages::OWN_FILE_REFUSED))
      told += e.message.find("Task " + std::to_string(id) + " ") == 0 && e.message.find(c.column) != std::string::npos;
    EXPECT_EQ(1, told);
    ++id;
  }
  EXPECT_EQ(0, events.Count(TaskQueueMessages::PATH_REFUSED));
  for (const char* name : {"pub/signer.cer.p7s", "pub/linked.cer.p7s"}) EXPECT_FALSE(toltest::PathExists(home.file(name)));
  EXPECT_EQ(0, PdfSignatureCount(home.file("ok.pdf")));
}

// The task database named by a URI relative to the working folder, with a
// rollback journal the driver keeps between transactions: a TOLPRO row
// naming the journal, or a hard link to it, is refused as the service's
// own file, nothing is signed beside it and the queue goes on.
TEST_F(OwnFiles, TolProRowsNamingTheJournalOfADatabaseNamedByAUri) {
  db = MakeSqlite(home.path());
  CreateNodeTables(*db);
  db->Exec("INSERT INTO sites VALUES (1, 'Main')");
  db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
  toltest::OdbcSetup::Get().AddDataSource(
      db->dsn(), toltest::OdbcSetup::kSqliteDriver,
      {{"Database", "file:tasks.db?mode=rwc"}, {"JournalMode", "PERSIST"}, {"Timeout", "5000"}});
  char* before = getcwd(nullptr, 0);
  ASSERT_NE(nullptr, before);
  const std::shared_ptr<void> back(nullptr, [&](void*) {
    EXPECT_EQ(0, chdir(before));
    free(before);
  });
  ASSERT_EQ(0, chdir(home.path().c_str()));
  ASSERT_EQ(0, StartTolPro(*db, 1));
  // A first task written by the engine leaves the journal.
  enginetest::WritePdf(home.file("first.pdf"));
  db->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(home.file("first.pdf")) + ")");
  tolpro->GetWorker()->RunGuardedCycle();
  const std::string journal = home.file("tasks.db-journal");
  ASSERT_TRUE(toltest::PathExists(journal));
  EXPECT_FALSE(toltest::PathExists(home.file("file:tasks.db?mode=rwc")));
  mkdir(home.file("links").c_str(), 0755);
  ASSERT_EQ(0, link(journal.c_str(), home.file("links/journal").c_str()));
  enginetest::WritePdf(home.file("ok.pdf"));
  // Written keeping the journal as the engine does.
  db->Exec("PRAGMA journal_mode=PERSIST; INSERT INTO tasks VALUES (10, 1, 7, 1, " + Lit(journal) +
           "); INSERT INTO tasks VALUES (11, 1, 7, 1, " + Lit(home.file("links/journal")) +
           "); INSERT INTO tasks VALUES (2, 1, 7, 1, " + Lit(home.file("ok.pdf")) + ")");
  tolpro->GetWorker()->RunGuardedCycle();

  EXPECT_EQ("4|4", db->Query("SELECT group_concat(statusid, '|') FROM tasks WHERE id >= 10"));
  EXPECT_EQ(2, events.Count(TaskQueueMessages::OWN_FILE_REFUSED));
  EXPECT_FALSE(toltest::PathExists(journal + ".p7s"));
  EXPECT_FALSE(toltest::PathExists(home.file("links/journal.p7s")));
  EXPECT_EQ("3", db->Query("SELECT statusid FROM tasks WHERE id = 2"));
  EXPECT_EQ(1, PdfSignatureCount(home.file("ok.pdf")));
}

}  // namespace

namespace {

// A rolling diagnostic log guarded as the daemon guards it, rolling every
// second into `folder`; the name of its first rolled copy there.
std::string RollDiagnosticLogInto(const std::string& folder) {
  log4cxx::helpers::Pool pool;
  auto policy = std::make_shared<log4cxx::rolling::TimeBasedRollingPolicy>();
  LOG4CXX_DECODE_CHAR(pattern, folder + "/tollomar.%d{yyyy-MM-dd-HH-mm-ss}.log");
  LOG4CXX_DECODE_CHAR(active, folder + "/tollomar.log");
  policy->setFileNamePattern(pattern);
  auto appender = std::make_shared<log4cxx::rolling::RollingFileAppender>();
  appender->setName(LOG4CXX_STR("rolling"));
  appender->setLayout(std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n")));
  appender->setFile(active);
  appender->setRollingPolicy(policy);
  appender->activateOptions(pool);
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tollomar.OwnFilesTest.Rolling");
  logger->setAdditivity(false);
  logger->setLevel(log4cxx::Level::getInfo());
  logger->addAppender(appender);
  Tollomar::Logging::GuardDiagnosticLog([](const std::string&) {});
  std::string copy;
  toltest::WaitFor(
      [&] {
        LOG4CXX_INFO(logger, "a line");
        DIR* dir = opendir(folder.c_str());
        while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
          const std::string name = entry->d_name;
          if (name != "tollomar.log" && name.rfind("tollomar.", 0) == 0) copy = name;
        }
        if (dir != nullptr) closedir(dir);
        return !copy.empty();
      },
      std::chrono::seconds(30));
  logger->removeAllAppenders();
  return copy;
}

}  // namespace

// The diagnostic log's settings roll its file into a folder of the task
// folder: a SOAP row naming a rolled copy, by its name or by a hard link,
// as the document or as its position file, is refused as one of the
// service's own files, and nothing is signed beside it.
TEST_F(OwnFiles, SoapRowsNamingRolledDiagnosticLogCopiesAreRefusedAsOwn) {
  CreateProcessTables(*db, 14);
  InsertEngine(*db, 1, home.path());
  ASSERT_EQ(0, mkdir(home.file("diag").c_str(), 0700));
  const std::string copy = RollDiagnosticLogInto(home.file("diag"));
  ASSERT_FALSE(copy.empty());
  ASSERT_EQ(0, link(home.file("diag/" + copy).c_str(), home.file("copy.pdf").c_str()));
  ASSERT_EQ(0, StartSoap(*db));
  enginetest::WritePdf(home.file("ok.pdf"));
  const struct {
    const char* column;
    std::string entry;
  } cases[] = {
      {"localfilename", "diag/" + copy},
      {"localfilename", "copy.pdf"},
      {"signposfilename", "copy.pdf"},
  };
  long long id = 10;
  for (const auto& c : cases) {
    std::map<std::string, std::string> columns = {{"localfilename", Lit("ok.pdf")}};
    columns[c.column] = Lit(c.entry);
    InsertTask(*db, id++, 1, 2, columns);
  }
  soap->GetWorker()->RunGuardedCycle();

  id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry + " as " + c.column);
    EXPECT_EQ("7|-1", db->Query("SELECT statusid, processresult FROM tasks WHERE id = " + std::to_string(id++)));
    EXPECT_FALSE(toltest::PathExists(home.file(c.entry + ".p7s")));
  }
  EXPECT_EQ(3, events.Count(TaskQueueMessages::OWN_FILE_REFUSED));
  EXPECT_EQ(0, PdfSignatureCount(home.file("ok.pdf")));
}
