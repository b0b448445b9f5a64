/*
 * Translates sign-process modes between code and word, both ways through one word table and the
 * shared code-table helpers.
 */
#include "remotesign/RemoteSignProcessMode.h"

#include "remotesign/CodeTable.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CRemoteSignProcessMode::logger = Tollomar::GetClassLogger("CRemoteSignProcessMode");

namespace {

// Indexed by code, so the order must follow enum Code.
const char* const kWords[] = {"", "DOCU", "HASH"};

}  // namespace

wxString CRemoteSignProcessMode::encode(int code) { return Tollomar::RemoteSign::WordOf(code, 0, kWords, 3); }

int CRemoteSignProcessMode::decode(wxString text) {
  return Tollomar::RemoteSign::DecodeWord(text, DOCU, HASH, NONE, encode, logger, "found processmode");
}
