// A parameter text "/NAME=value /NAME2=value2 ..." read into name/value
// pairs, with the five known parameters CONFIGFILE, READERS, PROFILES, ID
// and LOGGING picked out at construction.
#ifndef TOL_UTIL_CCMDLINE_H
#define TOL_UTIL_CCMDLINE_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/object.h>
#include <wx/string.h>

namespace Tollomar {
namespace Cmdline {

// Built and read on one thread. Owns its pairs.
class CCmdLine : public wxObject {
 public:
  // data must not be null; appId is the identifier unless "ID" gives one.
  CCmdLine(const char* data, wxString appId);
  virtual ~CCmdLine();

  // Appends the pairs of text: each "/" starts a token up to the next "/"
  // (not the one right after it), trimmed at its end, split at its first
  // "="; tokens without "=" are dropped.
  void parse(wxString text);
  // Value of the first pair whose name equals parameter ignoring case, one
  // pair of enclosing double quotes removed; empty when there is none.
  wxString getValue(wxString parameter);

  wxString getConfigFilename() const { return m_configFile; }
  wxString getReaderList() const { return m_readerList; }
  wxString GetProfile() const { return m_profile; }
  wxString GetAppId() const { return m_appId; }
  bool IsExtendedLogging() const { return m_extendedLogging; }

  static log4cxx::LoggerPtr m_logger;

 private:
  wxString m_configFile;
  wxString m_appId;
  wxString m_profile;
  wxString m_readerList;
  bool m_extendedLogging;
  wxList* m_elements;
};

}  // namespace Cmdline
}  // namespace Tollomar

#endif
