#include "remotesign/RemoteSignCertType.h"

#include "remotesign/CodeTable.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CRemoteSignCertType::logger = Tollomar::GetClassLogger("CRemoteSignCertType");

namespace {

const char* const kWords[] = {"?", "BASE", "ADVANCED", "QUALFIED"};

wxString Word(int code) { return Tollomar::RemoteSign::WordOf(code, 0, kWords, 4); }

}  // namespace

wxString CRemoteSignCertType::encode(int code) {
  LOG4CXX_DEBUG(logger, "entering encode: " << code);
  const wxString word = Word(code);
  LOG4CXX_DEBUG(logger, "leaving encode: " << Tollomar::ToLog(word));
  return word;
}

int CRemoteSignCertType::decode(wxString text) {
  LOG4CXX_DEBUG(logger, "entering decode: " << Tollomar::ToLog(text));
  const int code = Tollomar::RemoteSign::DecodeWord(text, 0, 3, 0, Word, logger, "found certtype");
  LOG4CXX_DEBUG(logger, "leaving decode: " << code);
  return code;
}
