// The action codes of sign-me requests and the words the request carries:
// -10 "?", 0 "VERSION", 1 "SIGN_HASH", 2 "SIGN_DOCU", 3 "TEST_LOGIN",
// 4 "GET_CERTS", 5 "GET_STATE", 6 "GET_SIGNEDDATA", 7 "SEND_TAN",
// 8 "GET_SIGNCERT", 9 "REQUEST_TAN", 10 "CREATE_SIGN_PROCESS",
// 11 "UPDATE_SIGN_PROCESS". A table of its own, not CRemoteSignAction's
// codes. No state; any thread.
#ifndef TOL_REMOTESIGN_SIGNME_SIGNMEACTION_H
#define TOL_REMOTESIGN_SIGNME_SIGNMEACTION_H

#include <log4cxx/logger.h>
#include <wx/string.h>

class CSignMeAction {
 public:
  enum Code {
    UNDEFINED = -10,
    VERSION = 0,
    SIGN_HASH = 1,
    SIGN_DOCU = 2,
    TEST_LOGIN = 3,
    GET_CERTS = 4,
    GET_STATE = 5,
    GET_SIGNEDDATA = 6,
    SEND_TAN = 7,
    GET_SIGNCERT = 8,
    REQUEST_TAN = 9,
    CREATE_SIGN_PROCESS = 10,
    UPDATE_SIGN_PROCESS = 11
  };

  CSignMeAction() {}
  ~CSignMeAction() {}

  // The word of a code; empty for any code not in the table.
  static wxString encode(int code);
  // The code among 0 to 11 whose word equals the text (ignoring case);
  // -10 when none does, "?" included.
  static int decode(wxString text);

  static log4cxx::LoggerPtr m_logger;
};

#endif
