/*
 * Converts certificate type codes to words and back; both directions use CertTypeWord, so they
 * cannot drift apart.
 */
#include "remotesign/RemoteSignCertType.h"

#include "remotesign/CodeTable.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CRemoteSignCertType::logger = Tollomar::GetClassLogger("CRemoteSignCertType");

using Tollomar::RemoteSign::CertTypeWord;

namespace {

// The index is the type code. The spelling at index 3 is what decode matches, so "qualfied" gives
// 3 but "QUALIFIED" gives 0.
const char* const kWords[] = {"?", "BASE", "ADVANCED", "QUALFIED"};

}  // namespace

wxString Tollomar::RemoteSign::CertTypeWord(int code) { return WordOf(code, 0, kWords, 4); }

wxString CRemoteSignCertType::encode(int code) {
  return Tollomar::RemoteSign::TracedEncode(logger, code, CertTypeWord);
}

int CRemoteSignCertType::decode(wxString text) {
  return Tollomar::RemoteSign::TracedDecode(logger, text, 0, 3, 0, CertTypeWord, "found certtype");
}
