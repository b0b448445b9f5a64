#include "remotesign/signme/SignMeAction.h"

#include "remotesign/CodeTable.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CSignMeAction::m_logger = Tollomar::GetClassLogger("CSignMeAction");

namespace {

const char* const kWords[] = {"VERSION",     "SIGN_HASH",      "SIGN_DOCU", "TEST_LOGIN",
                              "GET_CERTS",   "GET_STATE",      "GET_SIGNEDDATA", "SEND_TAN",
                              "GET_SIGNCERT", "REQUEST_TAN", "CREATE_SIGN_PROCESS", "UPDATE_SIGN_PROCESS"};

wxString Word(int code) {
  if (code == CSignMeAction::UNDEFINED) return "?";
  return Tollomar::RemoteSign::WordOf(code, CSignMeAction::VERSION, kWords, 12);
}

}  // namespace

wxString CSignMeAction::encode(int code) {
  LOG4CXX_DEBUG(m_logger, "entering encode: " << code);
  const wxString word = Word(code);
  LOG4CXX_DEBUG(m_logger, "leaving encode: " << Tollomar::ToLog(word));
  return word;
}

int CSignMeAction::decode(wxString text) {
  LOG4CXX_DEBUG(m_logger, "entering decode: " << Tollomar::ToLog(text));
  const int code =
      Tollomar::RemoteSign::DecodeWord(text, VERSION, UPDATE_SIGN_PROCESS, UNDEFINED, Word, m_logger, "found action");
  LOG4CXX_DEBUG(m_logger, "leaving decode: " << code);
  return code;
}
