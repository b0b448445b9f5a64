/*
 * Gathers the folders of the service's own files and those of documents, from the configuration,
 * the environment and the noted diagnostic log, and finds the pairs that overlap. Of fills a
 * layout; Faults then resolves each path to a device and inode plus the names that do not exist
 * yet, so that links and different spellings compare alike, and gives a text per conflict. Hold
 * and NoteDocumentFolders register the same lists under an owner key, which Forget and
 * KeepLogFolders need again. The diagnostic log's folders are the state shared between layouts: a
 * mutex guards them, and NoteDiagnosticLog must run before Of for them to be included.
 */
#include "core/FolderLayout.h"

#include <fcntl.h>
#include <odbcinst.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "config/entities/CConfiguration.h"
#include "config/entities/CFilestoreProperties.h"
#include "config/entities/CKodakEngineDescriptor.h"
#include "config/entities/CKofaxEngineDescriptor.h"
#include "config/entities/CKofaxXmlEngineDescriptor.h"
#include "config/entities/CLogDSN.h"
#include "config/entities/CSOAPNodeDescriptor.h"
#include "config/entities/CTolProNodeDescriptor.h"
#include "config/entities/IndexEngineSettings.h"
#include "config/entities/NetworkConnectorEngineProperties.h"
#include "config/entities/OperationMode.h"
#include "core/ApplicationContext.h"
#include "core/TextPair.h"
#include "engines/base/WorkFolder.h"
#include "engines/base/common/FolderCheck.h"
#include "engines/base/common/InputClaim.h"
#include "logging/ILogTarget.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderAncestors.h"
#include "util/FolderEntry.h"
#include "util/InputRootLock.h"
#include "util/UniqueFd.h"

// odbcinst.h maps the name to the wide form under UNICODE; the data-source
// names here are UTF-8.
#undef SQLGetPrivateProfileString

namespace Tollomar {
// Named, not anonymous: the unity build puts other files' helpers beside these.
namespace layout_detail {

using Reach = FolderLayout::Reach;
using Role = FolderLayout::Role;
using Relation = FolderLayout::Relation;

// The setting that names the daemon's syslog file.
const char kSyslogSetting[] = "TOLLOMAR_SYSLOG_FILE";

// --- Texts ---------------------------------------------------------------------------------

const TextPair kOwnIsDocuments = {
    "The folder %s (setting %s), in which the service keeps its own files, is the document folder %s "
    "(setting %s): its files could be taken as documents, and documents as its files. The service does not "
    "start.",
    "Der Ordner %s (Einstellung %s), in dem der Dienst seine eigenen Dateien ablegt, ist der Dokumentordner "
    "%s (Einstellung %s): seine Dateien könnten als Dokumente genommen werden und Dokumente als seine "
    "Dateien. Der Dienst startet nicht."};
// Both languages must keep the same order of placeholders, as layout_detail::Text fills either
// with folder, setting, other folder, other setting.
const TextPair kOwnInDocuments = {
    "The folder %s (setting %s), in which the service keeps its own files, lies in the document folder %s "
    "(setting %s): its files could be taken as documents, and documents as its files. The service does not "
    "start.",
    "Der Ordner %s (Einstellung %s), in dem der Dienst seine eigenen Dateien ablegt, liegt im Dokumentordner "
    "%s (Einstellung %s): seine Dateien könnten als Dokumente genommen werden und Dokumente als seine "
    "Dateien. Der Dienst startet nicht."};
// Used for folders of Reach::Whole alone: where the service owns just a named file, documents in a
// folder below it do not get mixed up with that file.
const TextPair kOwnHoldsDocuments = {
    "The folder %s (setting %s), in which the service keeps its own files, holds the document folder %s "
    "(setting %s): the documents there would be taken as its own files. The service does not start.",
    "Der Ordner %s (Einstellung %s), in dem der Dienst seine eigenen Dateien ablegt, enthält den "
    "Dokumentordner %s (Einstellung %s): die Dokumente dort würden als seine eigenen Dateien genommen. Der "
    "Dienst startet nicht."};
// The first pair of arguments is the inner folder, the second the outer one; Faults swaps its
// arguments to keep this so.
const TextPair kDocumentsInside = {
    "The document folder %s (setting %s) lies inside the document folder %s (setting %s): what is placed in "
    "the one could be taken from the other again. The service does not start.",
    "Der Dokumentordner %s (Einstellung %s) liegt im Dokumentordner %s (Einstellung %s): was im einen "
    "abgelegt wird, könnte aus dem anderen erneut genommen werden. Der Dienst startet nicht."};

// Takes three arguments: folder, setting and the reason OwnFolder::Hold gave for refusing the
// folder.
const TextPair kOwnUntrusted = {
    "The folder %s (setting %s), in which the service keeps its own files, may be changed by others than the "
    "service user: %s. The service does not start.",
    "Der Ordner %s (Einstellung %s), in dem der Dienst seine eigenen Dateien ablegt, kann von anderen als dem "
    "Dienstbenutzer geändert werden: %s. Der Dienst startet nicht."};

// Takes just the folder and its setting, so it is formatted directly and not through
// layout_detail::Text, which passes four arguments.
const TextPair kOwnGoesUp = {
    "The folder %s (setting %s), in which the service keeps its own files, is named by a path that goes up "
    "through \"..\". The service does not start.",
    "Der Ordner %s (Einstellung %s), in dem der Dienst seine eigenen Dateien ablegt, ist mit einem Pfad "
    "angegeben, der über \"..\" nach oben führt. Der Dienst startet nicht."};

// Whether a name of the path is "..": a folder held by such a path would
// not be the one its text names once a link changes.
bool GoesUp(const wxString& path) {
  // Compares whole names between slashes: "/srv/../log" goes up, while "/srv/..log" and
  // "/srv/a..b" do not. The text alone decides; nothing is looked up in the file system.
  const std::string bytes = PathBytes(path);
  size_t begin = 0;
  // `<=` lets the empty name after a trailing slash pass through once; begin then becomes size + 1
  // and the loop ends.
  while (begin <= bytes.size()) {
    size_t end = bytes.find('/', begin);
    if (end == std::string::npos) end = bytes.size();
    if (bytes.compare(begin, end - begin, "..") == 0) return true;
    begin = end + 1;
  }
  return false;
}

// --- Where a folder lies -------------------------------------------------------------------

// A folder as the file system holds it: the deepest folder of its path
// that exists, every folder above that one, and the names below it that
// do not exist (yet).
struct Located {
  // Set last in Locate, so each early return leaves it false; Compare answers Apart for such a
  // folder.
  bool known = false;
  // Device and inode, which stay the same whichever link or spelling led to the folder.
  FolderId anchor{};
  std::set<FolderId> above;
  // Outermost first; empty when the whole path exists. Within compares these names as text, since
  // they have no inode yet.
  std::vector<std::string> rest;
};

// Walks the path name by name, holding a descriptor of the folder reached so far. Names that open
// move the descriptor on; from the first that does not, names are collected in `rest`. With /srv
// present and /srv/in missing, "/srv/in/a" gives the anchor /srv and the rest {in, a}.
Located Locate(const wxString& path) {
  Located place;
  const std::string bytes = PathBytes(path);
  if (bytes.empty()) return place;
  FileSystem* fs = CurrentFileSystem();
  const ReadOpen how = ReadOpen::Folder | ReadOpen::Name;
  // A relative path is resolved from the current directory, so its result changes when the process
  // changes directory.
  UniqueFd folder(fs->OpenForReading(bytes[0] == '/' ? "/" : ".", how));
  if (!folder.ok()) return place;
  size_t begin = 0;
  while (begin <= bytes.size()) {
    size_t end = bytes.find('/', begin);
    if (end == std::string::npos) end = bytes.size();
    const std::string name = bytes.substr(begin, end - begin);
    begin = end + 1;
    if (name.empty() || name == ".") continue;
    // Below a missing folder there is nothing to open, so ".." cancels the last missing name
    // instead. In "/srv/new/../in" with "new" missing, the rest goes back to empty and "in" is
    // looked up in /srv again.
    if (name == ".." && !place.rest.empty()) {
      place.rest.pop_back();
      continue;
    }
    // Names are opened only while nothing is missing; otherwise a name below a missing folder
    // would be looked up in the wrong parent.
    if (place.rest.empty()) {
      // Links followed, ".." too: where the service's own open would get.
      UniqueFd next(name == ".." ? fs->OpenParentFolder(folder.get(), how)
                                 : fs->OpenForReadingAt(folder.get(), EntryName::Of(name), how));
      if (next.ok()) {
        // The assignment gives up the previous folder's descriptor, so one is held at a time,
        // however deep the path is.
        folder = std::move(next);
        continue;
      }
      // A parent that cannot be opened is not a name that may be created later, so the place stays
      // unknown rather than getting ".." into its rest.
      if (name == "..") return place;
    }
    place.rest.push_back(name);
  }
  // Identity and ancestors are taken from the descriptor held, not from the path again, so both
  // describe the same folder even if a link is changed meanwhile.
  struct stat info;
  if (fstat(folder.get(), &info) != 0) return place;
  place.anchor = FolderId(info.st_dev, info.st_ino);
  place.above = FolderAncestors(folder.get());
  place.known = true;
  return place;
}

// Whether `a` is `b` or lies in it.
bool Within(const Located& a, const Located& b) {
  // When `b` exists in full, `a` lies in it if b's folder is a's anchor, whatever a's missing
  // names are, or is above that anchor.
  if (b.rest.empty()) return a.anchor == b.anchor || a.above.count(b.anchor) != 0;
  // When `b` has missing names, nothing can exist below it, so `a` must hang from the same anchor
  // and begin with the same missing names: {in, a} lies in {in}, but {input} does not. The size
  // check also keeps std::equal from reading past the end of a.rest.
  if (a.anchor != b.anchor || a.rest.size() < b.rest.size()) return false;
  return std::equal(b.rest.begin(), b.rest.end(), a.rest.begin());
}

// The result is told from the side of `a`: Inside means `a` lies in `b`, Holds that `b` lies in
// `a`. Each lying in the other means they are the same folder, also when neither exists yet.
Relation Compare(const Located& a, const Located& b) {
  if (!a.known || !b.known) return Relation::Apart;
  const bool aInB = Within(a, b);
  const bool bInA = Within(b, a);
  if (aInB && bInA) return Relation::Same;
  if (aInB) return Relation::Inside;
  return bInA ? Relation::Holds : Relation::Apart;
}

// Chooses the language at the time of the call, so a fault keeps the language it was made in.
wxString Text(const TextPair& text, const wxString& folder, const wxString& setting, const wxString& other,
              const wxString& otherSetting) {
  return wxString::Format(InCatalogueLanguage(text), folder, setting, other, otherSetting);
}

// --- The diagnostic log --------------------------------------------------------------------

struct DiagnosticFolder {
  wxString setting;
  wxString folder;
  Reach reach;
};

// The folder a file of `path` lies in.
wxString FolderOf(const wxString& path) {
  // "/var/log/x.log" gives "/var/log", "/x.log" gives "/" (cutting at the slash would leave
  // nothing), and "x.log" gives ".", the current directory.
  const size_t slash = path.rfind('/');
  if (slash == wxString::npos) return ".";
  return slash == 0 ? wxString("/") : path.Left(slash);
}

// A static inside the function is built at the first call, so the mutex is ready even if code that
// runs before main notes a folder.
std::mutex& NotedMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference to the shared list: hold NotedMutex for as long as the reference or an
// element of it is used.
std::vector<DiagnosticFolder>& Noted() {
  static std::vector<DiagnosticFolder> noted;
  return noted;
}

// --- Databases -----------------------------------------------------------------------------

std::string Lower(std::string text) {
  // The parameter is an unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 have where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A missing section or key gives the empty default, which the callers take as "not set".
std::string OdbcValue(const std::string& section, const char* key, const char* file) {
  char value[4096] = "";
  SQLGetPrivateProfileString(section.c_str(), key, "", value, sizeof value, file);
  return value;
}

// The database file of the data source `dsn` when its driver is SQLite's
// (by the driver's name or library), as its settings name it; empty
// otherwise.
wxString SqliteFile(const wxString& dsn) {
  const std::string source(dsn.utf8_str());
  if (source.empty()) return wxString();
  // The driver entry of a data source may be a library path or the name of a section in
  // odbcinst.ini. Both are searched for "sqlite" regardless of case: first the entry itself, then
  // the library that section names.
  const std::string driver = OdbcValue(source, "Driver", "odbc.ini");
  if (driver.empty()) return wxString();
  if (Lower(driver).find("sqlite") == std::string::npos &&
      Lower(OdbcValue(driver, "Driver", "odbcinst.ini")).find("sqlite") == std::string::npos)
    return wxString();
  std::string database = OdbcValue(source, "Database", "odbc.ini");
  if (database.rfind("file:", 0) == 0) {
    database = database.substr(
        5, database.find('?') == std::string::npos ? std::string::npos : database.find('?') - 5);
    if (database.rfind("//", 0) == 0) {
      const size_t path = database.find('/', 2);
      database = path == std::string::npos ? std::string() : database.substr(path);
    }
  }
  // A database in memory has no folder to guard. The test comes after the URI is reduced, so
  // "file::memory:" is recognised as well.
  if (database.empty() || database == ":memory:") return wxString();
  return wxString(database.c_str(), wxConvFile);
}

// The setting shown in a fault also names the data source, as in "queuedatabase/dsn (Queue:
// Database)", because the path itself stands in the ODBC settings and not in the service's
// configuration. Data sources of other drivers add nothing.
void AddDatabase(FolderLayout* layout, const wxString& setting, const wxString& dsn) {
  const wxString file = SqliteFile(dsn);
  if (!file.empty()) layout->AddOwn(setting + " (" + dsn + ": Database)", FolderOf(file), Reach::Named);
}

// --- Document folders ----------------------------------------------------------------------

void AddIndexEngine(FolderLayout* layout, const IndexEngineSettings* d) {
  // A configuration may lack the descriptor of its mode; the layout then gets no folders from it.
  if (d == nullptr) return;
  // The spool is the service's own folder although it stands among the index settings, so it must
  // not overlap any of the document folders below.
  layout->AddOwn("index/spool", d->GetIdxSpoolDir(), Reach::Whole);
  layout->AddDocuments("index/in", d->GetIdxSrcDir(), Role::Read);
  layout->AddDocuments("index/out", d->GetIdxOutDir(), Role::Placed);
  layout->AddDocuments("index/error", d->GetIdxErrDir(), Role::Placed);
  // A backup folder counts only while backups are switched on; a leftover path of a disabled
  // backup cannot cause a fault.
  if (d->IsBackupIndex()) layout->AddDocuments("index/backup", d->GetIdxBkupDir(), Role::Placed);
  layout->AddDocuments("documents/in", d->GetDocSrcDir(), Role::Read);
  layout->AddDocuments("documents/out", d->GetDocOutDir(), Role::Placed);
  layout->AddDocuments("documents/error", d->GetDocErrDir(), Role::Placed);
  if (d->IsBackupEnabled()) layout->AddDocuments("documents/backup", d->GetDocBkupDir(), Role::Placed);
}

void AddDocumentFolders(FolderLayout* layout, const Configuration::CConfiguration& config) {
  namespace Mode = Configuration::OperationMode;
  // Only the folders of the mode in force are added, so settings kept for other modes do not stop
  // the start. A new mode with folders or a queue database needs a case here, or its folders go
  // unchecked.
  switch (config.GetOperationMode()) {
    case Mode::kFilestore:
      if (const CFilestoreProperties* d = config.GetFilestoreProperties()) {
        layout->AddDocuments("folders/in", d->GetInputdir(), Role::Read);
        layout->AddDocuments("folders/out", d->GetOutputdir(), Role::Placed);
        layout->AddDocuments("folders/error", d->GetErrordir(), Role::Placed);
        if (d->IsBackupDocuments()) layout->AddDocuments("folders/backup", d->GetBackupdir(), Role::Placed);
      }
      break;
    case Mode::kKofax:
      AddIndexEngine(layout, config.GetKofaxEngineDescriptor());
      break;
    case Mode::kKofaxXml:
      AddIndexEngine(layout, config.GetKofaxXmlEngineDescriptor());
      break;
    // These modes add no document folders, just the folder of their queue database, and that only
    // if it is an SQLite file.
    case Mode::kSoap:
    case Mode::kSmtp:
      if (const CSOAPNodeDescriptor* d = config.GetSOAPDescriptor())
        AddDatabase(layout, "queuedatabase/dsn", d->GetDSN());
      break;
    case Mode::kTolPro:
      if (const CTolProNodeDescriptor* d = config.GetTolProDescriptor())
        AddDatabase(layout, "queuedatabase/dsn", d->GetDSN());
      break;
    case Mode::kNetwork:
      if (const NetworkConnectorEngineProperties* d = config.GetNetworkConnectorEngineProperties()) {
        layout->AddDocuments("basedir", d->GetInputdir(), Role::Read);
        if (d->IsBackupDocuments()) layout->AddDocuments("backupdir", d->GetBackupdir(), Role::Placed);
      }
      break;
    case Mode::kKodak:
      if (const CKodakEngineDescriptor* d = config.GetKodakEngineDescriptor()) {
        layout->AddDocuments("documents/in", d->GetDocInDir(), Role::Read);
        layout->AddDocuments("documents/out", d->GetDocOutDir(), Role::Placed);
        layout->AddDocuments("documents/error", d->GetDocErrorDir(), Role::Placed);
        if (d->IsBackupEnabled())
          layout->AddDocuments("documents/backup", d->GetDocBackupDir(), Role::Placed);
      }
      break;
    default:
      break;
  }
}

}  // namespace layout_detail

// An entry is a duplicate only if setting, folder and reach all match. The same folder under
// another setting stays, so that each setting is named in its own fault.
void FolderLayout::AddOwn(const wxString& setting, const wxString& folder, Reach reach) {
  if (folder.empty()) return;
  // The same appender may be seen noted and held.
  for (const Own& own : m_own)
    if (own.setting == setting && own.folder == folder && own.reach == reach) return;
  m_own.push_back({setting, folder, reach, false});
}

// Adds the entry first and marks it afterwards, so an entry that AddOwn found already present is
// marked as well. An empty folder adds nothing and marks nothing.
void FolderLayout::AddShared(const wxString& setting, const wxString& folder) {
  AddOwn(setting, folder, Reach::Whole);
  for (Own& own : m_own)
    if (own.setting == setting && own.folder == folder) own.shared = true;
}

void FolderLayout::AddDocuments(const wxString& setting, const wxString& folder, Role role) {
  if (!folder.empty()) m_documents.push_back({setting, folder, role});
}

// Folders of both roles are noted, those of Role::Placed a second time as placement roots. The
// qualified call is needed, as the member of the same name hides the function in the namespace.
void FolderLayout::NoteDocumentFolders(const void* owner) const {
  std::vector<wxString> folders;
  std::vector<wxString> placed;
  for (const Documents& documents : m_documents) {
    folders.push_back(documents.folder);
    if (documents.role == Role::Placed) placed.push_back(documents.folder);
  }
  Tollomar::NoteDocumentFolders(owner, folders);
  NotePlacementRoots(owner, placed);
}

// Builds `wanted` in the order of m_own without leaving any out, since a refusal comes back as an
// index that is used on m_own. Skipping an entry here would blame the wrong folder.
std::vector<FolderLayout::Fault> FolderLayout::Hold(const void* owner) const {
  std::vector<OwnFolder::Wanted> wanted;
  for (const Own& own : m_own)
    wanted.push_back({PathBytes(own.setting), PathBytes(own.folder), own.reach == Reach::Whole, own.shared});
  std::vector<Fault> faults;
  for (const auto& refused : OwnFolder::Hold(owner, wanted)) {
    const Own& own = m_own[refused.first];
    faults.push_back({own.folder, wxString::Format(InCatalogueLanguage(layout_detail::kOwnUntrusted), own.folder,
                                                   own.setting, wxString::FromUTF8(refused.second.c_str()))});
  }
  return faults;
}

// Takes back both notes made by NoteDocumentFolders, so it needs the same owner key.
void FolderLayout::Forget(const void* owner) {
  Tollomar::ForgetDocumentFolders(owner);
  ForgetPlacementRoots(owner);
}

// The log outlives a single owner's use, so its folders are shared with `process`. They are picked
// by the setting's text, which must match what Of put into the layout and Hold passed on.
void FolderLayout::KeepLogFolders(const void* owner, const void* process) {
  std::vector<std::string> settings{layout_detail::kSyslogSetting};
  {
    // The names are copied under the lock, which is released before OwnFolder is called, so the
    // two modules' locks are not nested here.
    std::lock_guard<std::mutex> lock(layout_detail::NotedMutex());
    for (const layout_detail::DiagnosticFolder& d : layout_detail::Noted()) settings.push_back(PathBytes(d.setting));
  }
  OwnFolder::Share(owner, process, settings);
  ShareDocumentFolders(owner, process);
}

// Resolves both paths anew at each call, so the answer reflects the folders and links present at
// that moment.
FolderLayout::Relation FolderLayout::Compare(const wxString& a, const wxString& b) {
  return layout_detail::Compare(layout_detail::Locate(a), layout_detail::Locate(b));
}

// Checks own folders against document folders first, then document folders against each other. An
// empty result means that no conflict was found.
std::vector<FolderLayout::Fault> FolderLayout::Faults() const {
  std::vector<layout_detail::Located> documents;
  // Each document folder is located once, at the index it has in m_documents; both loops below
  // rely on that.
  for (const Documents& d : m_documents) documents.push_back(layout_detail::Locate(d.folder));
  std::vector<Fault> faults;
  for (const Own& own : m_own) {
    const size_t before = faults.size();
    const layout_detail::Located place = layout_detail::Locate(own.folder);
    for (size_t i = 0; i < m_documents.size(); ++i) {
      const Documents& d = m_documents[i];
      const Relation relation = layout_detail::Compare(place, documents[i]);
      // An own folder that holds documents is a fault only with Reach::Whole. A log file
      // /srv/tol.log makes /srv a Named folder, so documents in /srv/in are accepted; a work
      // folder /srv would be refused.
      const TextPair* text = relation == Relation::Same     ? &layout_detail::kOwnIsDocuments
                             : relation == Relation::Inside ? &layout_detail::kOwnInDocuments
                             : relation == Relation::Holds && own.reach == Reach::Whole
                                 ? &layout_detail::kOwnHoldsDocuments
                                 : nullptr;
      if (text != nullptr)
        faults.push_back(
            {own.folder, layout_detail::Text(*text, own.folder, own.setting, d.folder, d.setting)});
    }
    // Told only when this folder has no other fault yet, so that one folder is not reported for
    // its overlap and for its spelling too.
    if (faults.size() == before && layout_detail::GoesUp(own.folder))
      faults.push_back({own.folder, wxString::Format(InCatalogueLanguage(layout_detail::kOwnGoesUp), own.folder,
                                                     own.setting)});
  }
  for (size_t i = 0; i < m_documents.size(); ++i) {
    // Starting at i + 1 visits each pair once; both directions are covered by Inside and Holds.
    for (size_t j = i + 1; j < m_documents.size(); ++j) {
      const Documents& a = m_documents[i];
      const Documents& b = m_documents[j];
      // Without a folder that is read, nothing placed can be taken again, so an error folder
      // inside an output folder is accepted.
      if (a.role != Role::Read && b.role != Role::Read) continue;
      const Relation relation = layout_detail::Compare(documents[i], documents[j]);
      if (relation == Relation::Inside)
        faults.push_back({a.folder, layout_detail::Text(layout_detail::kDocumentsInside, a.folder, a.setting,
                                                        b.folder, b.setting)});
      else if (relation == Relation::Holds)
        faults.push_back({b.folder, layout_detail::Text(layout_detail::kDocumentsInside, b.folder, b.setting,
                                                        a.folder, a.setting)});
    }
  }
  return faults;
}

// Own folders are collected whatever the operation mode is; the mode decides about the document
// folders and the queue database. A variable that is not set or a path that is empty adds no
// entry.
FolderLayout FolderLayout::Of(const Configuration::CConfiguration& config,
                              const ApplicationContext* context) {
  FolderLayout layout;
  // Without a context the home counts as empty, and neither its folders nor the resource path are
  // added.
  const wxString home = context != nullptr ? context->GetApplicationHome() : wxString();
  if (!home.empty()) {
    layout.AddOwn("--svchome", home + "/state", Reach::Whole);
    layout.AddOwn("--svchome", home + "/work", Reach::Whole);
  }
  // Every file there is taken as the service's own (ServiceFiles).
  if (context != nullptr) layout.AddOwn("--resourcepath", context->GetRessourcePath(), Reach::Whole);
  // ODBCSYSINI names a folder, taken whole; ODBCINI below names a file, so its folder is added
  // with Reach::Named.
  if (const char* odbc = std::getenv("ODBCSYSINI"))
    layout.AddOwn("ODBCSYSINI", wxString(odbc, wxConvFile), Reach::Whole);
  if (const char* odbc = std::getenv("ODBCINI"))
    layout.AddOwn("ODBCINI", layout_detail::FolderOf(wxString(odbc, wxConvFile)), Reach::Named);
  // Every instance's work folders lie in it.
  layout.AddShared("TMPDIR", WorkFolder::TempRoot() + "/Tollomar");
  layout.AddShared("TOLLOMAR_CLAIMS_DIR", wxString(SharedClaimsFolder().c_str(), wxConvFile));
  layout.AddOwn("HOME", wxString(InputRootLock::OwnClaimsBase().c_str(), wxConvFile), Reach::Whole);
  layout.AddOwn("logging/logger/location", config.GetLogLocation(), Reach::Whole);
  {
    // Held while the noted entries are copied into the layout, as NoteDiagnosticLog may replace
    // the list from another thread.
    std::lock_guard<std::mutex> lock(layout_detail::NotedMutex());
    for (const layout_detail::DiagnosticFolder& d : layout_detail::Noted())
      layout.AddOwn(d.setting, d.folder, d.reach);
  }
  if (const char* syslog = std::getenv("TOLLOMAR_SYSLOG_FILE"))
    layout.AddOwn(layout_detail::kSyslogSetting, layout_detail::FolderOf(wxString(syslog, wxConvFile)),
                  Reach::Named);
  // Written while the engine runs (a card's end of validity).
  if (config.UseSignCertInfoFile())
    layout.AddOwn("signcertinfofile", layout_detail::FolderOf(config.GetSignCertInfoFile()), Reach::Named);
  // The data source matters only while events are logged to a database; with another logger type
  // its folder is not in use.
  if (config.GetLoggerTypeId() == LOGGER_DATABASE && config.GetLogDSN() != nullptr)
    layout_detail::AddDatabase(&layout, "logging/logger/dsn", config.GetLogDSN()->GetDSN());
  layout_detail::AddDocumentFolders(&layout, config);
  return layout;
}

// Replaces the whole list rather than adding to it, so a call must name all folders of the
// diagnostic log; an empty vector clears it. Layouts already made by Of keep what they copied.
void FolderLayout::NoteDiagnosticLog(const std::vector<DiagnosticFolder>& folders) {
  std::vector<layout_detail::DiagnosticFolder> noted;
  for (const DiagnosticFolder& d : folders)
    noted.push_back({wxString::FromUTF8(d.setting.c_str()), wxString(d.folder.c_str(), wxConvFile),
                     d.whole ? Reach::Whole : Reach::Named});
  // Taken after the conversions, so the lock covers just the exchange of the list.
  std::lock_guard<std::mutex> lock(layout_detail::NotedMutex());
  layout_detail::Noted() = std::move(noted);
}

}  // namespace Tollomar
