// The layout rule of an instance's folders, decided once at the start from
// the configuration and the logging settings, the same for every engine.
//
// Two sets of folders: those the service writes its own files in (the
// home's state and work folders, the claims folders, the work folders
// below the temporary directory, the event-log folder, the folders of the
// diagnostic log's files and of the names its rolling patterns make,
// capture spools, the folder of the syslog file and of a SQLite database
// a data source names, the resource folder, the ODBC files' folders) and
// those the engine of the operation mode scans or places documents in (in,
// out, error, backup, index and network folders). The service home as a whole is neither. The rule: no own
// folder is, lies in or holds a document folder (an own folder that only
// holds named files of the service, such as a log file's folder, may hold
// one), and no document folder lies inside another where one of the two
// is read from (the same folder twice is left to the engines, which say
// which copy would go onto itself).
//
// Folders are compared as the file system holds them: where a folder
// exists, by the device and inode of it and of every folder above it (a
// link or a ".." hides nothing); where it does not exist yet, by the names
// below the deepest folder of its path that does. A relative path is
// taken from the working folder, as the service would open it.
//
// Threads: a FolderLayout is used by one thread. NoteDiagnosticLog runs on
// the start-up thread; Of there and on the thread of a session start that
// reads the file anew (TollomarCore::ReloadConfig).
#ifndef TOL_CORE_FOLDERLAYOUT_H
#define TOL_CORE_FOLDERLAYOUT_H

#include <wx/string.h>

#include <string>
#include <vector>

class ApplicationContext;

namespace Tollomar {
namespace Configuration {
class CConfiguration;
}

class FolderLayout {
 public:
  // How much of an own folder is the service's.
  enum class Reach {
    // The folder and all it holds (state, spool, the event-log folder).
    Whole,
    // Only the files the service names in it (a log file and its rolled
    // copies, a database and its side files).
    Named,
  };
  // What an engine does with the documents of a folder.
  enum class Role {
    // Scans it, or reads the documents outside input names there.
    Read,
    // Places documents in it (out, error, backup).
    Placed,
  };
  // Where folder `a` lies with respect to folder `b`.
  enum class Relation { Apart, Same, Inside, Holds };

  // `setting` names what put the folder there (a setting of the
  // configuration, the logging settings or the environment). Empty
  // folders are left out.
  void AddOwn(const wxString& setting, const wxString& folder, Reach reach);
  // An own folder the service users share by design (the claims folder),
  // under its own rule of who may write it.
  void AddShared(const wxString& setting, const wxString& folder);
  void AddDocuments(const wxString& setting, const wxString& folder, Role role);

  // One ERROR text per pair that breaks the rule, in the catalogue's
  // language, naming both folders and both settings; `folder` is the
  // first folder the text names.
  struct Fault {
    wxString folder;
    wxString text;
  };
  std::vector<Fault> Faults() const;

  // Notes the document folders as those of `owner`'s layout
  // (Tollomar::NoteDocumentFolders): no own file is changed by path there
  // while it runs.
  void NoteDocumentFolders(const void* owner) const;
  // Holds the own folders as `owner`'s (OwnFolder::Of gives them and what
  // lies in the whole ones), in place of those it held, until
  // Forget(owner). One ERROR text per existing folder that
  // is not the service user's or root's, or that others may write (the
  // rule of TrustedFile); such a folder is not held.
  std::vector<Fault> Hold(const void* owner) const;
  // Lets go of what the layout of `owner` noted and held.
  static void Forget(const void* owner);
  // `process` holds, until Forget(process), the folders of `owner`'s held
  // layout that the process's own logs write in (the diagnostic log's, the
  // syslog file's) and notes its document folders, in place of what it
  // held: the logs go on after the core that held the layout has ended.
  // Nothing changes while `owner` holds no layout.
  static void KeepLogFolders(const void* owner, const void* process);

  static Relation Compare(const wxString& a, const wxString& b);

  // The layout of an instance running `config` with the home of `context`
  // (may be null): its own folders and the document folders of the engine
  // of its operation mode. The diagnostic log's folders are those noted by
  // NoteDiagnosticLog.
  static FolderLayout Of(const Configuration::CConfiguration& config, const ApplicationContext* context);

  // A folder the diagnostic log's appenders write in, as the logging
  // settings name it (UTF-8 setting, file-name bytes of the folder);
  // `whole` when all it holds is the log's.
  struct DiagnosticFolder {
    std::string setting;
    std::string folder;
    bool whole = false;
  };
  // Notes the folders the logging settings' file appenders write in (their
  // files, and what their rolling patterns name), read from the settings
  // before log4cxx is configured.
  static void NoteDiagnosticLog(const std::vector<DiagnosticFolder>& folders);

 private:
  struct Own {
    wxString setting;
    wxString folder;
    Reach reach;
    bool shared;
  };
  struct Documents {
    wxString setting;
    wxString folder;
    Role role;
  };
  std::vector<Own> m_own;
  std::vector<Documents> m_documents;
};

}  // namespace Tollomar

#endif
