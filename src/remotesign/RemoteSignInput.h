// What one remote-signing connector operation sends: action, sign mode,
// hash, document, TAN, process and session data, per-document sign
// settings, request id and task token.
//
// A plain value record: the caller creates it, fills it, hands it to one
// connector operation and destroys it. Setters of bytes and objects copy
// them (the caller keeps its own). Nothing is checked. No lock.
#ifndef TOL_REMOTESIGN_REMOTESIGNINPUT_H
#define TOL_REMOTESIGN_REMOTESIGNINPUT_H

#include <log4cxx/logger.h>
#include <wx/string.h>

namespace Tollomar {
namespace Configuration {
class CFileSignSettings;
}
}  // namespace Tollomar

class CRemoteSignInput {
 public:
  CRemoteSignInput();
  // A deep copy; null gives the defaults.
  explicit CRemoteSignInput(CRemoteSignInput* source);
  ~CRemoteSignInput();
  CRemoteSignInput(const CRemoteSignInput&) = delete;
  CRemoteSignInput& operator=(const CRemoteSignInput&) = delete;

  // The defaults of a new record (releases nothing).
  void doInit();

  int GetAction() const { return m_action; }
  void SetAction(int value) { m_action = value; }
  // 0 DEFAULT, 1 BASE, 2 ADVANCED, 3 QUALIFIED.
  int GetSignmode() const { return m_signmode; }
  void SetSignmode(int value) { m_signmode = value; }
  // Byte fields: the record's own array or null; a setter copies `length`
  // bytes, a null pointer or a length below 1 empties the field.
  unsigned char* GetHashvalue() const { return m_hash; }
  int GetHashvalueLen() const { return m_hashLen; }
  void SetHashvalue(unsigned char* data, int length);
  wxString GetHashalgo() const { return m_hashAlgo; }
  void SetHashalgo(wxString value) { m_hashAlgo = value; }
  wxString GetDocumentname() const { return m_documentName; }
  void SetDocumentname(wxString value) { m_documentName = value; }
  wxString GetDocumentpath() const { return m_documentPath; }
  void SetDocumentpath(wxString value) { m_documentPath = value; }
  unsigned char* GetDocumentdata() const { return m_document; }
  int GetDocumentdataLen() const { return m_documentLen; }
  void SetDocumentdata(unsigned char* data, int length);
  wxString GetDocumentreason() const { return m_documentReason; }
  void SetDocumentreason(wxString value) { m_documentReason = value; }
  wxString GetDocumentlocation() const { return m_documentLocation; }
  void SetDocumentlocation(wxString value) { m_documentLocation = value; }
  wxString GetSigntan() const { return m_tan; }
  void SetSigntan(wxString value) { m_tan = value; }
  wxString GetSigntansalt() const { return m_tanSalt; }
  void SetSigntansalt(wxString value) { m_tanSalt = value; }
  wxString GetSigncertid() const { return m_signCertId; }
  void SetSigncertid(wxString value) { m_signCertId = value; }
  wxString GetSignprocessid() const { return m_processId; }
  void SetSignprocessid(wxString value) { m_processId = value; }
  int GetSignprocessmode() const { return m_processMode; }
  void SetSignprocessmode(int value) { m_processMode = value; }
  wxString GetUsersessionsalt() const { return m_userSessionSalt; }
  void SetUsersessionsalt(wxString value) { m_userSessionSalt = value; }
  wxString GetUsersessioncontent() const { return m_userSessionContent; }
  void SetUsersessioncontent(wxString value) { m_userSessionContent = value; }
  wxString GetSettingsFilename() const { return m_settingsFilename; }
  void SetSettingsFilename(wxString value) { m_settingsFilename = value; }
  // The record's own copy, or null; the setter deletes the held copy and
  // keeps a deep copy of `settings` (null clears).
  Tollomar::Configuration::CFileSignSettings* GetSignSettings() const { return m_signSettings; }
  void SetSignSettings(Tollomar::Configuration::CFileSignSettings* settings);
  wxString GetRequestid() const { return m_requestId; }
  void SetRequestid(wxString value) { m_requestId = value; }
  wxString GetTaskToken() const { return m_taskToken; }
  void SetTaskToken(wxString value) { m_taskToken = value; }

 private:
  static log4cxx::LoggerPtr m_logger;

  int m_action = 0;
  int m_signmode = 0;
  unsigned char* m_hash = nullptr;
  int m_hashLen = 0;
  wxString m_hashAlgo;
  wxString m_documentName;
  wxString m_documentPath;
  unsigned char* m_document = nullptr;
  int m_documentLen = 0;
  wxString m_documentReason;
  wxString m_documentLocation;
  wxString m_tan;
  wxString m_tanSalt;
  wxString m_signCertId;
  wxString m_processId;
  int m_processMode = 0;
  wxString m_userSessionSalt;
  wxString m_userSessionContent;
  wxString m_settingsFilename;
  Tollomar::Configuration::CFileSignSettings* m_signSettings = nullptr;
  wxString m_requestId;
  wxString m_taskToken;
};

#endif
