// The state of one document's remote signature between its steps: who
// signs, the task's remote-signing action, the TAN and its salt, the
// trust service's process id and mode, the step to run now, the hash the
// first step sent and the session data of a signer who confirms in an app.
//
// A plain value class: accessors store and return values as given,
// unchecked and untraced. The engine builds one record per signing call
// from its own store, hands it to the remote signing road and deletes it;
// the remote-signing processor adds the hash algorithm and hash text at
// step 0. Nothing advances the step here: the next step comes back in the
// SignResultDescriptor.
//
// Password data, TAN and salts are secrets: never log them.
//
// Threads: none; a record is made, used and deleted on one engine thread.
#ifndef TOL_ENGINES_ENTITIES_CREMOTESIGNTASKDESCRIPTOR_H
#define TOL_ENGINES_ENTITIES_CREMOTESIGNTASKDESCRIPTOR_H

#include <log4cxx/logger.h>
#include <wx/string.h>

class CRemoteSignTaskDescriptor {
 public:
  // The steps a record may name (GetStep).
  enum Step {
    TASK_STEP_PROCESS_SIGN = 0,  // prepare, hash and request the signature
    TASK_STEP_TAN_RECIEVED = 1,  // send the TAN the signer entered
    TASK_STEP_WAITING_SIGN = 2,  // ask for the state and fetch the signature
    TASK_STEP_REQUEST_TAN = 3    // ask the trust service for a new TAN
  };

  // Texts empty; action, process mode and step 0.
  CRemoteSignTaskDescriptor();
  // The initial state, then, for a non-null source, a copy of its fields.
  explicit CRemoteSignTaskDescriptor(const CRemoteSignTaskDescriptor* source);
  ~CRemoteSignTaskDescriptor();

  CRemoteSignTaskDescriptor(const CRemoteSignTaskDescriptor&) = delete;
  CRemoteSignTaskDescriptor& operator=(const CRemoteSignTaskDescriptor&) = delete;

  // Back to the initial state.
  void init();

  // "%s [%d]" with the step's name and number; "TASK_STEP_UNKNOWN" names
  // any number outside 0 to 3. For diagnostic traces.
  static wxString EncodeRemoteSignTaskSet(int step);
  // True for the steps 0 to 3. A remote signing road treats any other step
  // as a failed call rather than handing it on.
  static bool IsKnownStep(int step);
  bool HasKnownStep() const { return IsKnownStep(m_step); }

  wxString GetLogin() const { return m_login; }
  void SetLogin(wxString login) { m_login = login; }
  wxString GetEMail() const { return m_email; }
  void SetEMail(wxString email) { m_email = email; }
  wxString GetPassworddata() const { return m_passworddata; }
  void SetPassworddata(wxString data) { m_passworddata = data; }
  wxString GetPasswordsalt() const { return m_passwordsalt; }
  void SetPasswordsalt(wxString salt) { m_passwordsalt = salt; }
  // CRemoteSignAction code; -1 is stored as given (no value in the store).
  int GetAction() const { return m_action; }
  void SetAction(int action) { m_action = action; }
  wxString GetSignTAN() const { return m_signTAN; }
  void SetSignTAN(wxString tan) { m_signTAN = tan; }
  wxString GetSignTANSalt() const { return m_signTANSalt; }
  void SetSignTANSalt(wxString salt) { m_signTANSalt = salt; }
  wxString GetProcessid() const { return m_processid; }
  void SetProcessid(wxString id) { m_processid = id; }
  // CRemoteSignProcessMode: 0 none, 1 DOCU, 2 HASH.
  int GetProcessmode() const { return m_processmode; }
  void SetProcessmode(int mode) { m_processmode = mode; }
  int GetStep() const { return m_step; }
  void SetStep(int step) { m_step = step; }
  // "SHA-256", "SHA-384" or "SHA-512", written at step 0.
  wxString GetHashAlgo() const { return m_hashAlgo; }
  void SetHashAlgo(wxString algo) { m_hashAlgo = algo; }
  wxString GetHashHexStr() const { return m_hashHexStr; }
  void SetHashHexStr(wxString hex) { m_hashHexStr = hex; }
  wxString GetUserSessionSalt() const { return m_userSessionSalt; }
  void SetUserSessionSalt(wxString salt) { m_userSessionSalt = salt; }
  wxString GetUserSessionContent() const { return m_userSessionContent; }
  void SetUserSessionContent(wxString content) { m_userSessionContent = content; }

 private:
  static log4cxx::LoggerPtr logger;

  wxString m_login;
  wxString m_email;
  wxString m_passworddata;
  wxString m_passwordsalt;
  int m_action = 0;
  wxString m_signTAN;
  wxString m_signTANSalt;
  wxString m_processid;
  int m_processmode = 0;
  int m_step = TASK_STEP_PROCESS_SIGN;
  wxString m_hashAlgo;
  wxString m_hashHexStr;
  wxString m_userSessionSalt;
  wxString m_userSessionContent;
};

#endif
