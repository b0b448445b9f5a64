// The reply of one exchange with the signing gateway, as the transport
// and the reply readers see it; each dialect's reply record implements it
// and adds its own fields.
//
// Ownership: made by a connector operation for that operation only; the
// reply reader fills it, the transport records failures in it (SetError).
// SetSigndata keeps a copy. One thread.
#ifndef TOL_REMOTESIGN_IREMOTESIGNRESPONSE_H
#define TOL_REMOTESIGN_IREMOTESIGNRESPONSE_H

#include <wx/string.h>

class IRemoteSignResponse {
 public:
  virtual ~IRemoteSignResponse() {}

  virtual bool IsSuccess() = 0;
  virtual int GetErrorcode() = 0;
  virtual wxString GetErrormessage() = 0;
  // The dialect's result type.
  virtual int GetResulttype() = 0;
  // The record's own signature bytes, or null.
  virtual unsigned char* GetSigndata() = 0;
  virtual int GetSigndataLen() = 0;
  virtual wxString GetInformation() = 0;
  virtual wxString GetSignProcessID() = 0;
  // A CRemoteSignProcessState code.
  virtual int GetSignProcessState() = 0;
  virtual wxString GetSignProcessURL() = 0;
  virtual bool IsSynchronRequest() = 0;
  virtual void SetSuccess(bool success) = 0;
  virtual void SetErrorcode(int code) = 0;
  virtual void SetErrormessage(wxString message) = 0;
  // Code and message; success exactly when the code is 0.
  virtual void SetError(int code, wxString message) = 0;
  virtual void SetResulttype(int type) = 0;
  virtual void SetSigndata(unsigned char* data, int length) = 0;
  virtual void SetInformation(wxString information) = 0;
  virtual void SetSignProcessID(wxString id) = 0;
  virtual void SetSignProcessState(int state) = 0;
  virtual void SetSignProcessURL(wxString url) = 0;
  virtual void SetSynchronRequest(bool synchron) = 0;
};

#endif
