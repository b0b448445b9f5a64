// The reader of Swisscom reply documents: the bytes as the gateway sends
// them, and the same bytes as text (Latin-1), into a reply record whose
// every field is then read; an accepted reply is then judged and copied
// into a result for every action, as the connector does, and given the
// locally described signer certificate. An accepted document must read
// again the same way, and a refused one must leave the record untouched.
#include <wx/mstream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignResult.h"
#include "remotesign/SwisscomConnector.h"
#include "remotesign/swisscom/SwisscomCertInfo.h"
#include "remotesign/swisscom/SwisscomResponse.h"
#include "remotesign/swisscom/SwisscomXMLResponseParser.h"

namespace {

void Touch(CSwisscomCertInfo* info) {
  if (info == nullptr) return;
  info->GetSubject();
  info->GetValidfrom().IsValid();
  if ((info->GetCertdataLen() > 0) != (info->GetCertdata() != nullptr)) abort();
}

void ReadAll(CSwisscomResponse& reply) {
  reply.GetErrormessage();
  reply.GetStatiCertSubjectName();
  if (reply.GetSigndataLen() > 0 && reply.GetSigndata() == nullptr) abort();
  Touch(reply.GetSignerCertificate());
  Touch(reply.GetSignerTSCertificate());
  Touch(reply.GetSignerOCSPCertificate());
  if (wxList* list = reply.GetCertificates())
    for (wxList::compatibility_iterator node = list->GetFirst(); node; node = node->GetNext())
      Touch(static_cast<CSwisscomCertInfo*>(node->GetData()));
}

// What the connector makes of the reply, for every action argument.
void Judge(CSwisscomResponse& reply) {
  CSwisscomConnector connector;
  for (int action = -10; action <= 5; ++action) {
    CRemoteSignResult result;
    connector.processResponse(&reply, &result, 1, action);
    if (result.IsSuccess() != (reply.IsSuccess() &&
                               CSwisscomConnector::validProcessResultType(action, reply.GetResulttype())))
      abort();
  }
  connector.processError(&reply);
  CRemoteSignInput input;
  if (!connector.buildSignCert(&reply, &input, reply.GetSigningTimeOffsetSeconds()) || !reply.IsSuccess() ||
      reply.GetCertificates() == nullptr || reply.GetCertificates()->GetCount() != 1)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  CSwisscomXMLResponseParser parser;
  CSwisscomResponse reply;
  reply.SetErrorcode(4711);
  wxMemoryInputStream stream(data, size);
  const bool accepted = parser.ParseResponse(&stream, &reply);
  if (!accepted && reply.GetErrorcode() != 4711) abort();
  ReadAll(reply);
  if (accepted) {
    CSwisscomResponse again;
    again.SetErrorcode(4711);
    wxMemoryInputStream second(data, size);
    if (!parser.ParseResponse(&second, &again) || again.GetErrorcode() != reply.GetErrorcode() ||
        again.GetSigndataLen() != reply.GetSigndataLen() ||
        again.GetSigningTimeOffsetSeconds() != reply.GetSigningTimeOffsetSeconds())
      abort();
    Judge(reply);
  }
  CSwisscomResponse fromText;
  parser.ParseResponse(tolfuzz::Latin1(data, size), &fromText);
  ReadAll(fromText);
  return 0;
}
