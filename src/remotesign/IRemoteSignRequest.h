// The request of one exchange with the signing gateway, as the transport
// and the dialect-neutral code see it; each dialect's request record
// implements it and adds its own fields.
//
// Ownership: made by a connector operation for that operation only. Byte
// setters keep a copy (a null pointer or a length below 1 leaves none).
// One thread.
#ifndef TOL_REMOTESIGN_IREMOTESIGNREQUEST_H
#define TOL_REMOTESIGN_IREMOTESIGNREQUEST_H

#include <wx/string.h>

class IRemoteSignRequest {
 public:
  virtual ~IRemoteSignRequest() {}

  // The dialect's action code.
  virtual int GetAction() = 0;
  // The record's own hash bytes, or null.
  virtual unsigned char* getHashvalue() = 0;
  virtual int getHashvalueLen() = 0;
  virtual wxString GetHashalgo() = 0;
  virtual wxString GetSignprocessid() = 0;
  // A CRemoteSignProcessMode code.
  virtual int GetSignprocessmode() = 0;
  virtual void SetAction(int action) = 0;
  virtual void SetHashvalue(unsigned char* data, int length) = 0;
  virtual void SetHashalgo(wxString algorithm) = 0;
  virtual void SetSignprocessid(wxString id) = 0;
  virtual void SetSignprocessmode(int mode) = 0;
};

#endif
