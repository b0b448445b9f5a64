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

wxString CSignMeAction::encode(int code) { return Tollomar::RemoteSign::TracedEncode(m_logger, code, Word); }

int CSignMeAction::decode(wxString text) {
  return Tollomar::RemoteSign::TracedDecode(m_logger, text, VERSION, UPDATE_SIGN_PROCESS, UNDEFINED, Word,
                                            "found action");
}
