// The states of a sign process at the trust service: 0 "UNKNOWN",
// 1 "WAITING", 2 "FINISHED", 3 "CANCELLED", 4 "SEND_TAN", 5 "WRONG_TAN".
// No state; any thread.
#ifndef TOL_REMOTESIGN_REMOTESIGNPROCESSSTATE_H
#define TOL_REMOTESIGN_REMOTESIGNPROCESSSTATE_H

#include <log4cxx/logger.h>
#include <wx/string.h>

class CRemoteSignProcessState {
 public:
  enum Code { UNKNOWN = 0, WAITING = 1, FINISHED = 2, CANCELLED = 3, SEND_TAN = 4, WRONG_TAN = 5 };

  CRemoteSignProcessState() {}
  ~CRemoteSignProcessState() {}

  // The word of a code; empty outside 0 to 5.
  static wxString encode(int code);
  // 1 to 5 for their words (ignoring case, untrimmed); 0 else, also for
  // "UNKNOWN".
  static int decode(wxString text);

 private:
  static log4cxx::LoggerPtr logger;
};

#endif
