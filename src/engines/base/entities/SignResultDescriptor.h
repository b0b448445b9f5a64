// The outcome of one signing call: the signing result, the document API's
// (or trust service's) result code and message, and for a remote signature
// the next step with the process data the next call needs.
//
// A plain value class, made by the engine right before one signing call
// and read after it; never reused for a second call and never copied.
// Accessors store and return values as given, unchecked and untraced.
//
// Threads: none; it belongs to the thread that signs the document.
#ifndef TOL_ENGINES_ENTITIES_SIGNRESULTDESCRIPTOR_H
#define TOL_ENGINES_ENTITIES_SIGNRESULTDESCRIPTOR_H

#include <wx/string.h>

class SignResultDescriptor {
 public:
  // Signing results (GetSigResult).
  enum SigResult {
    SIGRESULT_SIGNED = 12,           // any signature but a detached one
    SIGRESULT_SIGNED_DETACHED = 13,  // detached, also a digest signature
    SIGRESULT_NOT_SIGNED = 20,       // by configuration; a fresh record
    SIGRESULT_NOT_PROCESSED = 21,    // signing by name: session down, file missing or locked
    SIGRESULT_FAILED = 22
  };
  // Next remote steps (GetNextStep). 3 is never written.
  enum NextStep {
    NEXT_STEP_NONE = 0,          // done, or a local signature
    NEXT_STEP_SEND_TAN = 1,      // the signer got a TAN; the next call sends it
    NEXT_STEP_WAITING_SIGN = 2,  // not ready; the next call polls and fetches
    NEXT_STEP_TAN_REJECTED = 4   // the trust service rejected the TAN
  };

  // Signing result 20; result code, next step and process mode 0; texts
  // empty.
  SignResultDescriptor();
  ~SignResultDescriptor();

  SignResultDescriptor(const SignResultDescriptor&) = delete;
  SignResultDescriptor& operator=(const SignResultDescriptor&) = delete;

  // True for 0, 1, 2 and 4: the next steps a remote step may leave. A
  // remote signing road treats any other value as a failed call.
  static bool IsKnownNextStep(int step);

  int GetSigResult() const { return m_sigResult; }
  void SetSigResult(int result) { m_sigResult = result; }
  // 0 success, -1 not processed at all, else the API's error code.
  int GetOstrelApiResult() const { return m_ostrelApiResult; }
  void SetOstrelApiResult(int result) { m_ostrelApiResult = result; }
  wxString GetOstrelApiMessage() const { return m_ostrelApiMessage; }
  void SetOstrelApiMessage(wxString message) { m_ostrelApiMessage = message; }
  int GetNextStep() const { return m_nextStep; }
  void SetNextStep(int step) { m_nextStep = step; }
  wxString GetProcessID() const { return m_processID; }
  void SetProcessID(wxString id) { m_processID = id; }
  // CRemoteSignProcessMode: 0 none, 1 DOCU, 2 HASH.
  int GetProcessMode() const { return m_processMode; }
  void SetProcessMode(int mode) { m_processMode = mode; }
  wxString GetProcessURL() const { return m_processURL; }
  void SetProcessURL(wxString url) { m_processURL = url; }
  // Opaque session data of the trust service, passed on unchanged.
  wxString GetUserSessionSalt() const { return m_userSessionSalt; }
  void SetUserSessionSalt(wxString salt) { m_userSessionSalt = salt; }
  wxString GetUserSessionContent() const { return m_userSessionContent; }
  void SetUserSessionContent(wxString content) { m_userSessionContent = content; }

 private:
  int m_sigResult = SIGRESULT_NOT_SIGNED;
  int m_ostrelApiResult = 0;
  wxString m_ostrelApiMessage;
  int m_nextStep = NEXT_STEP_NONE;
  wxString m_processID;
  int m_processMode = 0;
  wxString m_processURL;
  wxString m_userSessionSalt;
  wxString m_userSessionContent;
};

#endif
