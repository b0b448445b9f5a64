// The reader of Swisscom reply documents: the bytes as the gateway sends
// them, and the same bytes as text (Latin-1), into a reply record whose
// every field is then read; an accepted reply is then judged and copied
// into a result for every action, as the connector does, and given the
// locally described signer certificate. An accepted document must read
// again the same way, and a refused one must leave the record untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "ReplyChecks.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignResult.h"
#include "remotesign/SwisscomConnector.h"
#include "remotesign/swisscom/SwisscomCertInfo.h"
#include "remotesign/swisscom/SwisscomResponse.h"
#include "remotesign/swisscom/SwisscomXMLResponseParser.h"

namespace {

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
  tolfuzz::CheckReplyReader<CSwisscomXMLResponseParser, CSwisscomResponse>(data, size, Judge);
  return 0;
}
