// Settings of operation mode NETWORK: the working directory in which the
// documents a remote client names are signed, backing up, and the
// signature-file extension (always "p7s": no file carries it). No lock.
#ifndef TOL_CONFIG_ENTITIES_NETWORKCONNECTORENGINEPROPERTIES_H
#define TOL_CONFIG_ENTITIES_NETWORKCONNECTORENGINEPROPERTIES_H

#include <wx/string.h>

class NetworkConnectorEngineProperties {
 public:
  NetworkConnectorEngineProperties();
  // A copy of *source; null gives the defaults.
  explicit NetworkConnectorEngineProperties(const NetworkConnectorEngineProperties* source);
  virtual ~NetworkConnectorEngineProperties();

  wxString GetInputdir() const { return m_inputdir; }
  void SetInputdir(wxString dir) { m_inputdir = dir; }
  wxString GetBackupdir() const { return m_backupdir; }
  void SetBackupdir(wxString dir) { m_backupdir = dir; }
  bool IsBackupDocuments() const { return m_backupDocuments; }
  void SetBackupDocuments(bool backup) { m_backupDocuments = backup; }
  wxString GetPKCS7Ext() const { return m_pkcs7Ext; }
  void SetPKCS7Ext(wxString ext) { m_pkcs7Ext = ext; }

 private:
  wxString m_inputdir;
  wxString m_backupdir;
  bool m_backupDocuments = false;
  wxString m_pkcs7Ext = "p7s";
};

#endif
