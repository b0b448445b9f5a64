// What the reply-reader targets check of a filled reply record of either
// dialect: every field can be read, and no byte buffer contradicts its
// length (abort otherwise).
#ifndef TOL_FUZZ_REPLYCHECKS_H
#define TOL_FUZZ_REPLYCHECKS_H

#include <wx/list.h>
#include <wx/mstream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "FuzzSupport.h"

namespace tolfuzz {

template <typename CertInfo>
void TouchCertificate(CertInfo* info) {
  if (info == nullptr) return;
  info->GetSubject();
  info->GetValidfrom().IsValid();
  if ((info->GetCertdataLen() > 0) != (info->GetCertdata() != nullptr)) abort();
}

template <typename Reply>
void ReadReply(Reply& reply) {
  reply.GetErrormessage();
  if (reply.GetSigndataLen() > 0 && reply.GetSigndata() == nullptr) abort();
  TouchCertificate(reply.GetSignerCertificate());
  TouchCertificate(reply.GetSignerTSCertificate());
  TouchCertificate(reply.GetSignerOCSPCertificate());
  if (wxList* list = reply.GetCertificates())
    for (wxList::compatibility_iterator node = list->GetFirst(); node; node = node->GetNext())
      TouchCertificate(static_cast<decltype(reply.GetSignerCertificate())>(node->GetData()));
}

// The bytes through a Parser into a Reply, from a stream and as Latin-1
// text, every field read. An accepted document must read again alike
// (and then goes to `accepted`); a refused one leaves the record
// untouched.
template <typename Parser, typename Reply>
void CheckReplyReader(const uint8_t* data, size_t size, const std::function<void(Reply&)>& accepted) {
  Parser parser;
  Reply reply;
  reply.SetErrorcode(4711);
  wxMemoryInputStream stream(data, size);
  const bool taken = parser.ParseResponse(&stream, &reply);
  if (!taken && reply.GetErrorcode() != 4711) abort();
  ReadReply(reply);
  if (taken) {
    Reply again;
    again.SetErrorcode(4711);
    wxMemoryInputStream second(data, size);
    if (!parser.ParseResponse(&second, &again) || again.GetErrorcode() != reply.GetErrorcode() ||
        again.GetSigndataLen() != reply.GetSigndataLen())
      abort();
    if (accepted) accepted(reply);
  }
  Reply fromText;
  parser.ParseResponse(Latin1(data, size), &fromText);
  ReadReply(fromText);
}

}  // namespace tolfuzz

#endif
