// Settings of the smart-card device (CSP mode 1): the reader's alias in the
// reader list, the reader, slot and certificate ids, the stored PIN and the
// card module's own logging.
//
// A plain holder: setters store unchanged, negative numbers included. The
// PIN is held in clear text; never log it. Filled while a configuration is
// built, then only read; no lock.
#ifndef TOL_CONFIG_ENTITIES_CCSPMODULEDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CCSPMODULEDESCRIPTOR_H

#include <wx/string.h>

class CCSPModuleDescriptor {
 public:
  CCSPModuleDescriptor();
  // A copy of *source; null gives the defaults.
  explicit CCSPModuleDescriptor(const CCSPModuleDescriptor* source);
  virtual ~CCSPModuleDescriptor();

  // The reader's alias in the reader list; empty selects the first reader.
  wxString GetName() const { return m_name; }
  void SetName(wxString name) { m_name = name; }
  int GetReaderId() const { return m_readerId; }
  void SetReaderId(int id) { m_readerId = id; }
  int GetSlotId() const { return m_slotId; }
  void SetSlotId(int id) { m_slotId = id; }
  int GetCertId() const { return m_certId; }
  void SetCertId(int id) { m_certId = id; }
  wxString GetAdvancedPin() const { return m_advancedPin; }
  void SetAdvancedPin(wxString pin) { m_advancedPin = pin; }
  // Seconds between signing attempts after a lost card; 0 = the default.
  int GetAdvancedPinAutoRestart() const { return m_advancedPinAutoRestart; }
  void SetAdvancedPinAutoRestart(int seconds) { m_advancedPinAutoRestart = seconds; }
  wxString GetLogfile() const { return m_logfile; }
  void SetLogfile(wxString file) { m_logfile = file; }
  // 0 (no logging) to 9; passed on unchecked.
  int GetLogdetail() const { return m_logdetail; }
  void SetLogdetail(int detail) { m_logdetail = detail; }

 private:
  wxString m_name;
  int m_readerId = 0;
  int m_slotId = 0;
  int m_certId = 0;
  wxString m_advancedPin;
  int m_advancedPinAutoRestart = 0;
  wxString m_logfile;
  int m_logdetail = 0;
};

#endif
