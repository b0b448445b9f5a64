// What the trust service signs in a sign process: 0 none (""), 1 "DOCU"
// the document, 2 "HASH" a hash of it. No state; any thread.
#ifndef TOL_REMOTESIGN_REMOTESIGNPROCESSMODE_H
#define TOL_REMOTESIGN_REMOTESIGNPROCESSMODE_H

#include <log4cxx/logger.h>
#include <wx/string.h>

class CRemoteSignProcessMode {
 public:
  enum Code { NONE = 0, DOCU = 1, HASH = 2 };

  CRemoteSignProcessMode() {}
  ~CRemoteSignProcessMode() {}

  // The word of a code; empty for 0 and outside the table.
  static wxString encode(int code);
  // 1 or 2 for their words (ignoring case, untrimmed); 0 else.
  static int decode(wxString text);

 private:
  static log4cxx::LoggerPtr logger;
};

#endif
