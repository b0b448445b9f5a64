// The signature level an operation asks for: -10 "?" (none), 0 "DEFAULT",
// 1 "BASE", 2 "ADVANCED", 3 "QUALIFIED". No state; any thread.
#ifndef TOL_REMOTESIGN_REMOTESIGNSIGNMODE_H
#define TOL_REMOTESIGN_REMOTESIGNSIGNMODE_H

#include <log4cxx/logger.h>
#include <wx/string.h>

class CRemoteSignSignMode {
 public:
  enum Code { UNDEFINED = -10, DEFAULT = 0, BASE = 1, ADVANCED = 2, QUALIFIED = 3 };

  CRemoteSignSignMode() {}
  ~CRemoteSignSignMode() {}

  // The word of a code; empty for -9 to -1 and outside the table.
  static wxString encode(int code);
  // 0 to 3 for their words (ignoring case, untrimmed); -10 else.
  static int decode(wxString text);

 private:
  static log4cxx::LoggerPtr logger;
};

#endif
