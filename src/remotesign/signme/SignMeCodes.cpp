#include "remotesign/signme/SignMeCodes.h"

#include "core/CMsg.h"
#include "remotesign/CodeTable.h"
#include "remotesign/RemoteSignCertType.h"
#include "remotesign/RemoteSignSignMode.h"
#include "util/Logging.h"

using Tollomar::RemoteSign::CertTypeWord;
using Tollomar::RemoteSign::DecodeWord;
using Tollomar::RemoteSign::TracedDecode;
using Tollomar::RemoteSign::TracedEncode;
using Tollomar::RemoteSign::WordOf;

log4cxx::LoggerPtr CSignMeCertType::logger = Tollomar::GetClassLogger("CSignMeCertType");
log4cxx::LoggerPtr CSignMeResultType::logger = Tollomar::GetClassLogger("CSignMeResultType");
log4cxx::LoggerPtr CSignMeReturnCodes::logger = Tollomar::GetClassLogger("CSignMeReturnCodes");
log4cxx::LoggerPtr CSignMeSignMode::logger = Tollomar::GetClassLogger("CSignMeSignMode");

namespace {

const char* const kResultTypes[] = {"NONE",     "VERSION",  "LOGINTEST", "CERTINFOS",
                                    "SIGNDATA", "SIGNFILE", "PROCESSID", "PROCESSSTATE"};

wxString ResultTypeWord(int code) { return WordOf(code, 0, kResultTypes, 8); }

unsigned int ReturnCodeMessage(int code) {
  if (code == 0) return 13150;
  if (code <= -300 && code >= -309) return static_cast<unsigned int>(13151 + (-300 - code));
  if (code == -400) return 13161;
  if (code == -500) return 13162;
  return 0;
}

wxString ReturnCodeWord(int code) {
  const unsigned int id = ReturnCodeMessage(code);
  return id == 0 ? wxString() : wxString(CMsg(id));
}

}  // namespace

wxString CSignMeCertType::encode(int code) { return TracedEncode(logger, code, CertTypeWord); }

int CSignMeCertType::decode(wxString text) {
  return TracedDecode(logger, text, 0, 3, 0, CertTypeWord, "found certtype");
}

wxString CSignMeResultType::encode(int code) { return TracedEncode(logger, code, ResultTypeWord); }

int CSignMeResultType::decode(wxString text) {
  return TracedDecode(logger, text, NONE, PROCESSSTATE, NONE, ResultTypeWord, "found restype");
}

wxString CSignMeReturnCodes::encode(int code) { return TracedEncode(logger, code, ReturnCodeWord); }

int CSignMeReturnCodes::decode(wxString text) {
  return TracedDecode(logger, text, SUCCESS, OTHER_ERROR, OTHER_ERROR, ReturnCodeWord, "found resultcode");
}

wxString CSignMeSignMode::encode(int code) { return CRemoteSignSignMode::encode(code); }

int CSignMeSignMode::decode(wxString text) {
  return DecodeWord(text, CRemoteSignSignMode::DEFAULT, CRemoteSignSignMode::QUALIFIED,
                    CRemoteSignSignMode::UNDEFINED, CRemoteSignSignMode::encode, logger, "found signmode");
}
