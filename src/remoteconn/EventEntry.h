// One event kept by the command interface's event buffer.
#ifndef TOL_REMOTECONN_EVENTENTRY_H
#define TOL_REMOTECONN_EVENTENTRY_H

#include <wx/datetime.h>
#include <wx/object.h>
#include <wx/string.h>

// A plain value; no lock (the buffer guards its entries).
class EventEntry : public wxObject {
 public:
  // Texts empty, time stamp invalid, numbers 0.
  EventEntry();
  ~EventEntry() override;

  int getId() const { return m_id; }
  void setId(int id) { m_id = id; }
  int getSource() const { return m_source; }
  void setSource(int module) { m_source = module; }
  int getSeverity() const { return m_severity; }
  void setSeverity(int severity) { m_severity = severity; }
  wxDateTime getTimestamp() const { return m_timestamp; }
  void setTimestamp(wxDateTime timestamp) { m_timestamp = timestamp; }
  wxString getFile() const { return m_file; }
  void setFile(wxString file) { m_file = file; }
  wxString getMessage() const { return m_message; }
  void setMessage(wxString message) { m_message = message; }

 private:
  int m_id = 0;
  int m_source = 0;
  int m_severity = 0;
  wxDateTime m_timestamp;
  wxString m_file;
  wxString m_message;
};

#endif
