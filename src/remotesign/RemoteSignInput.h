// What one remote-signing connector operation sends: action, hash,
// process id and mode, per-document sign settings and request id, and the
// fields a sign-me request carries as they are (CRemoteSignFields: sign
// mode 0 DEFAULT, 1 BASE, 2 ADVANCED or 3 QUALIFIED, document, TAN,
// session data, task token).
//
// A plain value record: the caller creates it, fills it, hands it to one
// connector operation and destroys it. Setters of bytes and objects copy
// them (the caller keeps its own). Nothing is checked. No lock.
#ifndef TOL_REMOTESIGN_REMOTESIGNINPUT_H
#define TOL_REMOTESIGN_REMOTESIGNINPUT_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include "remotesign/RemoteSignFields.h"

namespace Tollomar {
namespace Configuration {
class CFileSignSettings;
}
}  // namespace Tollomar

class CRemoteSignInput : public CRemoteSignFields {
 public:
  CRemoteSignInput();
  // A deep copy; null gives the defaults.
  explicit CRemoteSignInput(CRemoteSignInput* source);
  ~CRemoteSignInput();
  CRemoteSignInput(const CRemoteSignInput&) = delete;
  CRemoteSignInput& operator=(const CRemoteSignInput&) = delete;

  // The defaults of a new record (for the constructors: the hash and
  // settings held are not released).
  void doInit();

  int GetAction() const { return m_action; }
  void SetAction(int value) { m_action = value; }
  // The hash bytes: the record's own array or null; the setter copies
  // `length` bytes, a null pointer or a length below 1 empties the field.
  unsigned char* GetHashvalue() const { return m_hash; }
  int GetHashvalueLen() const { return m_hashLen; }
  void SetHashvalue(unsigned char* data, int length);
  wxString GetHashalgo() const { return m_hashAlgo; }
  void SetHashalgo(wxString value) { m_hashAlgo = value; }
  wxString GetSignprocessid() const { return m_processId; }
  void SetSignprocessid(wxString value) { m_processId = value; }
  int GetSignprocessmode() const { return m_processMode; }
  void SetSignprocessmode(int value) { m_processMode = value; }
  wxString GetSettingsFilename() const { return m_settingsFilename; }
  void SetSettingsFilename(wxString value) { m_settingsFilename = value; }
  // The record's own copy, or null; the setter deletes the held copy and
  // keeps a deep copy of `settings` (null clears).
  Tollomar::Configuration::CFileSignSettings* GetSignSettings() const { return m_signSettings; }
  void SetSignSettings(Tollomar::Configuration::CFileSignSettings* settings);
  wxString GetRequestid() const { return m_requestId; }
  void SetRequestid(wxString value) { m_requestId = value; }

 private:
  static log4cxx::LoggerPtr m_logger;

  int m_action = 0;
  unsigned char* m_hash = nullptr;
  int m_hashLen = 0;
  wxString m_hashAlgo;
  wxString m_processId;
  int m_processMode = 0;
  wxString m_settingsFilename;
  Tollomar::Configuration::CFileSignSettings* m_signSettings = nullptr;
  wxString m_requestId;
};

#endif
