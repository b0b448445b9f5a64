/*
 * Works out where a service instance finds its files and keeps the file registry in step with the
 * names it holds. Each constructor resets the fields, stores the homes and then calls
 * SetDefaultLocations, which needs the homes in place. The paths are plain text joined by
 * DirectoryPart. Both configured file names change through Renote, and the destructor forgets
 * whichever two are current at the end.
 */
#include "core/ApplicationContext.h"

#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "core/CSetup.h"
#include "util/FolderEntry.h"

namespace {

// "/" for an absolute text, then every non-empty component followed by "/".
wxString DirectoryPart(const wxString& directory) {
  wxString result = directory.StartsWith("/") ? "/" : "";
  // wxTOKEN_STRTOK drops empty tokens, so "//srv//data" becomes "/srv/data/", while an empty text
  // stays empty and does not turn into the root.
  wxStringTokenizer tokens(directory, "/", wxTOKEN_STRTOK);
  while (tokens.HasMoreTokens()) result += tokens.GetNextToken() + "/";
  return result;
}

}  // namespace

ApplicationContext::ApplicationContext(wxString applicationName, wxString version, wxString home) {
  InitFields();
  m_applicationName = applicationName;
  m_version = version;
  m_applicationHome = home;
  m_settingsHome = home;
  SetDefaultLocations();
}

ApplicationContext::ApplicationContext(wxString applicationName, wxString version,
                                       wxString applicationHome, wxString settingsHome) {
  InitFields();
  m_applicationName = applicationName;
  m_version = version;
  m_applicationHome = applicationHome;
  m_settingsHome = settingsHome;
  SetDefaultLocations();
}

ApplicationContext::ApplicationContext(wxString applicationName) {
  InitFields();
  m_applicationName = applicationName;
  SetDefaultLocations();
}

ApplicationContext::ApplicationContext(wxString, wxString) {
  InitFields();
  wxString appData;
  wxString home = "halvorn/tollomar";
  if (wxGetEnv("APPDATA", &appData) && !appData.empty()) home = appData + "/" + home;
  m_applicationHome = home;
  m_settingsHome = home;
  SetDefaultLocations();
}

ApplicationContext::~ApplicationContext() {
  Tollomar::ForgetConfiguredFile(m_configFile);
  Tollomar::ForgetConfiguredFile(m_readerConfigLocation);
}

void ApplicationContext::InitFields() {
  m_instanceId.clear();
  m_hostname.clear();
  m_language = "DE";
  m_algorithmSuitability = "AlgorithmSuitabilityPolicy.xml";
  m_signMeServiceName.clear();
}

wxString ApplicationContext::BuildFullPath(wxString directory, wxString name) const {
  // AfterLast returns the whole name if it has no "/"; "/srv/app" with "etc/readers.xml" gives
  // "/srv/app/readers.xml".
  return DirectoryPart(directory) + name.AfterLast('/');
}

wxString ApplicationContext::AppendDir(wxString directory, wxString subdirectory) const {
  const wxString base = DirectoryPart(directory);
  if (subdirectory.empty() || subdirectory.Find('/') != wxNOT_FOUND) return base;
  return base + subdirectory + "/";
}

// The home setters do not call this, so derived paths stay as they were until it is called again.
// Calling it replaces any locations set by hand.
void ApplicationContext::SetDefaultLocations() {
  SetReaderConfigLocation(BuildFullPath(m_settingsHome, "readers.xml"));
  m_ressourcePath = AppendDir(m_applicationHome, "xml");
  const wxString configName =
      CSetup::APPLICATION_MODE == CSetup::EDITION_SERVICE ? "config3.xml" : "config2.xml";
  SetConfigfile(BuildFullPath(m_settingsHome, configName));
}

// `file` in place of `current`: a context keeps noted only the files it
// names now (an empty name is never noted).
void ApplicationContext::Renote(wxString& current, const wxString& file) {
  Tollomar::NoteConfiguredFile(file);
  Tollomar::ForgetConfiguredFile(current);
  // Assigned last, because the call above still needs the old name.
  current = file;
}

void ApplicationContext::SetConfigfile(wxString file) { Renote(m_configFile, file); }

void ApplicationContext::SetReaderConfigLocation(wxString location) { Renote(m_readerConfigLocation, location); }
