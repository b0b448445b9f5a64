// Reads a reply document of the gateway into a dialect's reply record.
// Made by the connector, used for one exchange and deleted by the
// transport; keeps nothing between documents. One thread.
#ifndef TOL_REMOTESIGN_IREMOTESIGNRESPONSEPARSER_H
#define TOL_REMOTESIGN_IREMOTESIGNRESPONSEPARSER_H

#include <wx/string.h>

#include <functional>

class IRemoteSignResponse;
class TollomarCore;
class wxInputStream;

class IRemoteSignResponseParser {
 public:
  virtual ~IRemoteSignResponseParser() {}

  virtual void Initialize(TollomarCore* core) = 0;
  // From a text (characters, whatever the document declares). False, with
  // the record untouched, when the text is no readable reply of the
  // dialect or the record is of another dialect; true says nothing about
  // the operation's success.
  virtual bool ParseResponse(wxString text, IRemoteSignResponse* reply) = 0;
  // From the bytes of a stream, decoded as the document declares (UTF-8
  // without a declaration); bytes that do not decode give false.
  virtual bool ParseResponse(wxInputStream* stream, IRemoteSignResponse* reply) = 0;
  // Asked while a document is read: true ends the reading, which then
  // gives false. None by default.
  virtual void SetCancelCheck(std::function<bool()> cancelled) {}
};

#endif
