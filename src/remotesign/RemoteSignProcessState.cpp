/*
 * Translates sign-process states between code and word, both ways through one word table indexed
 * by code.
 */
#include "remotesign/RemoteSignProcessState.h"

#include "remotesign/CodeTable.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CRemoteSignProcessState::logger = Tollomar::GetClassLogger("CRemoteSignProcessState");

namespace {

const char* const kWords[] = {"UNKNOWN", "WAITING", "FINISHED", "CANCELLED", "SEND_TAN", "WRONG_TAN"};

}  // namespace

wxString CRemoteSignProcessState::encode(int code) {
  return Tollomar::RemoteSign::WordOf(code, 0, kWords, 6);
}

int CRemoteSignProcessState::decode(wxString text) {
  // The words looked for start at WAITING; UNKNOWN is only the fallback, so "finished" gives 2 and
  // an unlisted word 0.
  return Tollomar::RemoteSign::DecodeWord(text, WAITING, WRONG_TAN, UNKNOWN, encode, logger,
                                          "found processstate");
}
