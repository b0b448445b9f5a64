// The reader of sign-me reply documents: the bytes as the gateway sends
// them, and the same bytes as text (Latin-1), into a reply record whose
// every field is then read. An accepted document must read again the same
// way, and a refused one must leave the record untouched.
#include <wx/mstream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "remotesign/signme/SignMeCertInfo.h"
#include "remotesign/signme/SignMeResponse.h"
#include "remotesign/signme/SignMeXMLResponseParser.h"

namespace {

void Touch(CSignMeCertInfo* info) {
  if (info == nullptr) return;
  info->GetSubject();
  info->GetValidfrom().IsValid();
  if ((info->GetCertdataLen() > 0) != (info->GetCertdata() != nullptr)) abort();
}

void ReadAll(CSignMeResponse& reply) {
  reply.GetErrormessage();
  if (reply.GetSigndataLen() > 0 && reply.GetSigndata() == nullptr) abort();
  Touch(reply.GetSignerCertificate());
  Touch(reply.GetSignerTSCertificate());
  Touch(reply.GetSignerOCSPCertificate());
  if (wxList* list = reply.GetCertificates())
    for (wxList::compatibility_iterator node = list->GetFirst(); node; node = node->GetNext())
      Touch(static_cast<CSignMeCertInfo*>(node->GetData()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  CSignMeXMLResponseParser parser;
  CSignMeResponse reply;
  reply.SetErrorcode(4711);
  wxMemoryInputStream stream(data, size);
  const bool accepted = parser.ParseResponse(&stream, &reply);
  if (!accepted && reply.GetErrorcode() != 4711) abort();
  ReadAll(reply);
  if (accepted) {
    CSignMeResponse again;
    again.SetErrorcode(4711);
    wxMemoryInputStream second(data, size);
    if (!parser.ParseResponse(&second, &again) || again.GetErrorcode() != reply.GetErrorcode() ||
        again.GetSigndataLen() != reply.GetSigndataLen())
      abort();
  }
  CSignMeResponse fromText;
  parser.ParseResponse(tolfuzz::Latin1(data, size), &fromText);
  ReadAll(fromText);
  return 0;
}
