// The signing gateway's address: host and TCP port, stored exactly as set
// (the transport substitutes "localhost" and 1121 for empty values).
//
// A plain value; every holder keeps a copy of its own. No lock.
#ifndef TOL_REMOTESIGN_REMOTESIGNCONFIG_H
#define TOL_REMOTESIGN_REMOTESIGNCONFIG_H

#include <log4cxx/logger.h>
#include <wx/string.h>

class CRemoteSignConfig {
 public:
  CRemoteSignConfig();
  // The defaults, then host and port of `source` when it is not null.
  explicit CRemoteSignConfig(CRemoteSignConfig* source);
  ~CRemoteSignConfig();

  // Resets to the defaults, then takes host and port of `source` (null
  // leaves the defaults).
  void Copy(CRemoteSignConfig* source);
  void init();

  wxString GetHost() const { return m_host; }
  void SetHost(wxString host) { m_host = host; }
  int GetPort() const { return m_port; }
  void SetPort(int port) { m_port = port; }

 private:
  static log4cxx::LoggerPtr logger;

  wxString m_host;
  int m_port = 0;
};

#endif
