// The action codes of remote-signing calls: 0 NONE, then one code per
// connector operation (1 SIGN ... 11 UPDATE_SIGN_PROCESS), with the
// predicates that classify a task by its action. No state; any thread.
#ifndef TOL_REMOTESIGN_REMOTESIGNACTION_H
#define TOL_REMOTESIGN_REMOTESIGNACTION_H

#include <log4cxx/logger.h>
#include <wx/string.h>

class CRemoteSignAction {
 public:
  enum Code {
    NONE = 0,
    SIGN = 1,
    VERSION = 2,
    LOGIN_TEST = 3,
    GET_CERTS = 4,
    GET_STATE = 5,
    GET_SIGNEDDATA = 6,
    SEND_TAN = 7,
    GET_SIGNCERT = 8,
    REQUEST_TAN = 9,
    CREATE_SIGN_PROCESS = 10,
    UPDATE_SIGN_PROCESS = 11
  };

  CRemoteSignAction() {}
  ~CRemoteSignAction() {}

  // The word of a code; empty outside 0 to 11.
  static wxString encode(int code);
  // The code of a word among 0 to 9 (ignoring case, untrimmed); 0 else.
  static int decode(wxString text);

  // 1 to 9: the task is a remote signature.
  static bool isValidAction(int code);
  // Only SIGN needs the document.
  static bool isActionNeedsData(int code);
  // SIGN, GET_SIGNEDDATA and SEND_TAN produce a signature.
  static bool isActionSign(int code);

 private:
  static log4cxx::LoggerPtr logger;
};

#endif
