/*
 * Translates between numeric codes and words for the Swisscom dialect. For each table one word
 * function serves both directions: encode calls it for a single code, decode tries a range of
 * codes with it and compares the results. The shared helpers do the searching and tracing, so the
 * tables and their bounds are what differs here.
 */
#include "remotesign/swisscom/SwisscomCodes.h"

#include "core/CMsg.h"
#include "remotesign/CodeTable.h"
#include "remotesign/RemoteSignCertType.h"
#include "util/Logging.h"

using Tollomar::RemoteSign::CertTypeWord;
using Tollomar::RemoteSign::TracedDecode;
using Tollomar::RemoteSign::TracedEncode;
using Tollomar::RemoteSign::WordOf;

log4cxx::LoggerPtr CSwisscomAction::logger = Tollomar::GetClassLogger("CSwisscomAction");
log4cxx::LoggerPtr CSwisscomCertType::logger = Tollomar::GetClassLogger("CSwisscomCertType");
log4cxx::LoggerPtr CSwisscomResultType::logger = Tollomar::GetClassLogger("CSwisscomResultType");
log4cxx::LoggerPtr CSwisscomReturnCodes::logger = Tollomar::GetClassLogger("CSwisscomReturnCodes");

namespace {

// A word's index is its code, so the order is fixed. A new action needs an enum value, a larger
// count in ActionWord and a new upper bound in decode.
const char* const kActions[] = {"VERSION", "SIGN_HASH", "GET_STATE", "GET_SIGNEDDATA"};
const char* const kResultTypes[] = {"NONE", "VERSION", "SIGNDATA", "PROCESSSTATE", "PROCESSID"};

wxString ActionWord(int code) {
  // -10 lies outside the array and needs its own word; code 2, by contrast, gives index 2,
  // "GET_STATE".
  if (code == CSwisscomAction::UNDEFINED) return "?";
  return WordOf(code, CSwisscomAction::VERSION, kActions, 4);
}

wxString ResultTypeWord(int code) { return WordOf(code, 0, kResultTypes, 5); }

// Maps a return code to its catalogue message, with 0 standing for no message: -304 gives 13184,
// while -303 falls to the default.
unsigned int ReturnCodeMessage(int code) {
  switch (code) {
    case 0: return 13180;
    case -300: return 13181;
    case -301: return 13182;
    case -302: return 13183;
    case -304: return 13184;
    case -305: return 13185;
    case -306: return 13186;
    case -309: return 13187;
    case -400: return 13188;
    case -500: return 13189;
    default: return 0;
  }
}

wxString ReturnCodeWord(int code) {
  const unsigned int id = ReturnCodeMessage(code);
  // Message 0 is never looked up; such a code gets the empty text.
  return id == 0 ? wxString() : wxString(CMsg(id));
}

}  // namespace

wxString CSwisscomAction::encode(int code) { return TracedEncode(logger, code, ActionWord); }

int CSwisscomAction::decode(wxString text) {
  return TracedDecode(logger, text, VERSION, GET_SIGNEDDATA, UNDEFINED, ActionWord, "found action");
}

wxString CSwisscomCertType::encode(int code) { return TracedEncode(logger, code, CertTypeWord); }

int CSwisscomCertType::decode(wxString text) {
  // UNKNOWN is both the first code tried and the fallback, so a result of 0 does not tell "?" from
  // an unrecognised word.
  return TracedDecode(logger, text, UNKNOWN, QUALIFIED, UNKNOWN, CertTypeWord, "found certtype");
}

wxString CSwisscomResultType::encode(int code) { return TracedEncode(logger, code, ResultTypeWord); }

int CSwisscomResultType::decode(wxString text) {
  return TracedDecode(logger, text, NONE, PROCESSID, NONE, ResultTypeWord, "found restype");
}

wxString CSwisscomReturnCodes::encode(int code) { return TracedEncode(logger, code, ReturnCodeWord); }

int CSwisscomReturnCodes::decode(wxString text) {
  // The range runs downwards from 0 to -500, and its last code is also the fallback. The
  // comparison uses catalogue texts, so a text produced in one language may end as -500 after the
  // language changes.
  return TracedDecode(logger, text, SUCCESS, OTHER_ERROR, OTHER_ERROR, ReturnCodeWord, "found resultcode");
}
