// The types of remote certificates: 0 "?", 1 "BASE", 2 "ADVANCED",
// 3 "QUALFIED" (sic: the word the peers use). No state; any thread.
#ifndef TOL_REMOTESIGN_REMOTESIGNCERTTYPE_H
#define TOL_REMOTESIGN_REMOTESIGNCERTTYPE_H

#include <log4cxx/logger.h>
#include <wx/string.h>

namespace Tollomar {
namespace RemoteSign {

// The word of a code without a trace; every table of certificate types
// reads this one list.
wxString CertTypeWord(int code);

}  // namespace RemoteSign
}  // namespace Tollomar

class CRemoteSignCertType {
 public:
  CRemoteSignCertType() {}
  ~CRemoteSignCertType() {}

  // The word of a code; empty outside 0 to 3.
  static wxString encode(int code);
  // The code of a word (ignoring case, untrimmed); 0 when none matches.
  static int decode(wxString text);

 private:
  static log4cxx::LoggerPtr logger;
};

#endif
