/*
 * Translates signature levels to words and back through the shared code table.
 */
#include "remotesign/RemoteSignSignMode.h"

#include "remotesign/CodeTable.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CRemoteSignSignMode::logger = Tollomar::GetClassLogger("CRemoteSignSignMode");

namespace {

// Ordered by code from DEFAULT = 0, so code 2 finds "ADVANCED"; a new level needs its place here
// and in the count passed below.
const char* const kWords[] = {"DEFAULT", "BASE", "ADVANCED", "QUALIFIED"};

}  // namespace

wxString CRemoteSignSignMode::encode(int code) {
  if (code == UNDEFINED) return "?";
  return Tollomar::RemoteSign::WordOf(code, DEFAULT, kWords, 4);
}

int CRemoteSignSignMode::decode(wxString text) {
  return Tollomar::RemoteSign::DecodeWord(text, DEFAULT, QUALIFIED, UNDEFINED, encode, logger, "found signmode");
}
