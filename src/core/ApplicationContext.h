// Identity and file locations of one service instance: application name,
// version, instance id, host name, application and settings homes, the
// configuration file, the reader-list file, the resource directory with the
// algorithm-suitability policy's file name, and the document API's language.
//
// Filled by the daemon on its main thread before other threads exist, then
// only read (every getter returns a copy). Owns only its texts.
#ifndef TOL_CORE_APPLICATIONCONTEXT_H
#define TOL_CORE_APPLICATIONCONTEXT_H

#include <wx/string.h>

class ApplicationContext {
 public:
  // Application home and settings home are both `home`.
  ApplicationContext(wxString applicationName, wxString version, wxString home);
  ApplicationContext(wxString applicationName, wxString version, wxString applicationHome,
                     wxString settingsHome);
  // Version and homes empty: the derived paths come out relative.
  explicit ApplicationContext(wxString applicationName);
  // Ignores its arguments; both homes are $APPDATA/halvorn/tollomar (the
  // relative halvorn/tollomar when APPDATA is not set).
  ApplicationContext(wxString unused1, wxString unused2);
  virtual ~ApplicationContext();
  // A copy would forget the files the original notes.
  ApplicationContext(const ApplicationContext&) = delete;
  ApplicationContext& operator=(const ApplicationContext&) = delete;

  wxString GetInstanceId() const { return m_instanceId; }
  void SetInstanceId(wxString id) { m_instanceId = id; }
  wxString GetConfigfile() const { return m_configFile; }
  // Noted as a file the service may write (Tollomar::NoteConfiguredFile),
  // in place of the file it replaces, while the context names it; set
  // before a configuration is built from the context (it keeps the name).
  void SetConfigfile(wxString file);
  wxString GetApplicationHome() const { return m_applicationHome; }
  void SetApplicationHome(wxString home) { m_applicationHome = home; }
  wxString GetSettingsHome() const { return m_settingsHome; }
  void SetSettingsHome(wxString home) { m_settingsHome = home; }
  wxString GetVersion() const { return m_version; }
  wxString GetApplicationName() const { return m_applicationName; }
  wxString GetAppname() const { return m_applicationName; }
  void SetHostname(wxString hostname) { m_hostname = hostname; }
  // Language code of the document API's texts ("DE" unless set).
  wxString GetLanguage() const { return m_language; }
  void SetLanguage(wxString language) { m_language = language; }
  wxString GetReaderConfigLocation() const { return m_readerConfigLocation; }
  // Noted as SetConfigfile notes its file.
  void SetReaderConfigLocation(wxString location);
  // Ends with "/" when derived from the application home.
  wxString GetRessourcePath() const { return m_ressourcePath; }
  void SetRessourcePath(wxString path) { m_ressourcePath = path; }
  // The logging settings the daemon read (empty when none).
  wxString GetLoggingConfigfile() const { return m_loggingConfigfile; }
  void SetLoggingConfigfile(wxString path) { m_loggingConfigfile = path; }
  wxString GetAlgorithmSuitability() const { return m_algorithmSuitability; }
  void SetAlgorithmSuitability(wxString file) { m_algorithmSuitability = file; }
  wxString GetSignMeServiceName() const { return m_signMeServiceName; }
  void SetSignMeServiceName(wxString name) { m_signMeServiceName = name; }

  // Path joining with "/" only, without touching the file system: empty,
  // leading, doubled and trailing separators collapse; "." and ".." stay.
  // The file `name` (only its last component) in `directory`.
  wxString BuildFullPath(wxString directory, wxString name) const;
  // `subdirectory` inside `directory`, ending with "/"; an empty
  // subdirectory or one with a "/" is not appended.
  wxString AppendDir(wxString directory, wxString subdirectory) const;
  // Recomputes the reader-list file, the resource path and the
  // configuration file (by CSetup::APPLICATION_MODE: "config3.xml" for
  // edition 4, else "config2.xml") from the two homes.
  void SetDefaultLocations();

 private:
  void InitFields();
  void Renote(wxString& current, const wxString& file);

  wxString m_instanceId;
  wxString m_configFile;
  wxString m_applicationHome;
  wxString m_version;
  wxString m_hostname;
  wxString m_applicationName;
  wxString m_settingsHome;
  wxString m_language;
  wxString m_readerConfigLocation;
  wxString m_ressourcePath;
  wxString m_loggingConfigfile;
  wxString m_algorithmSuitability;
  wxString m_signMeServiceName;
};

#endif
