/*
 * Maps action codes to words and back through one table, and sorts codes into groups by plain
 * comparison.
 */
#include "remotesign/RemoteSignAction.h"

#include "remotesign/CodeTable.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CRemoteSignAction::logger = Tollomar::GetClassLogger("CRemoteSignAction");

namespace {

// The position is the code, so the order must follow the enum: index 9 is REQUEST_TAN. A new word
// also needs the count 12 in encode raised.
const char* const kWords[] = {"NONE",         "SIGN",     "VERSION",      "LOGIN_TEST",
                              "GET_CERTS",    "GET_STATE", "GET_SIGNEDDATA", "SEND_TAN",
                              "GET_SIGNCERT", "REQUEST_TAN", "CREATE_SIGN_PROCESS", "UPDATE_SIGN_PROCESS"};

}  // namespace

wxString CRemoteSignAction::encode(int code) { return Tollomar::RemoteSign::WordOf(code, 0, kWords, 12); }

// Codes 10 and 11 do not survive a round trip: encode(10) gives CREATE_SIGN_PROCESS, which decodes
// to NONE.
int CRemoteSignAction::decode(wxString text) {
  // CREATE_SIGN_PROCESS and UPDATE_SIGN_PROCESS are never read back.
  return Tollomar::RemoteSign::DecodeWord(text, NONE, REQUEST_TAN, NONE, encode, logger, "found action");
}

bool CRemoteSignAction::isValidAction(int code) { return code >= SIGN && code <= REQUEST_TAN; }

bool CRemoteSignAction::isActionNeedsData(int code) { return code == SIGN; }

bool CRemoteSignAction::isActionSign(int code) {
  return code == SIGN || code == GET_SIGNEDDATA || code == SEND_TAN;
}
