// The part of a request record that the interface names, shared by the
// dialects' records: action, hash bytes and algorithm, process id and
// mode. A record owns its hash bytes; SetHashvalue keeps a copy (taken
// before the old bytes go). Never copied. One thread.
#ifndef TOL_REMOTESIGN_REQUESTRECORD_H
#define TOL_REMOTESIGN_REQUESTRECORD_H

#include "remotesign/IRemoteSignRequest.h"
#include "remotesign/RemoteSignBytes.h"

class CRequestRecord : public IRemoteSignRequest {
 public:
  ~CRequestRecord() override { delete[] m_hash; }
  CRequestRecord(const CRequestRecord&) = delete;
  CRequestRecord& operator=(const CRequestRecord&) = delete;

  int GetAction() override { return m_action; }
  unsigned char* getHashvalue() override { return m_hash; }
  int getHashvalueLen() override { return m_hashLen; }
  wxString GetHashalgo() override { return m_hashAlgo; }
  wxString GetSignprocessid() override { return m_processId; }
  int GetSignprocessmode() override { return m_processMode; }
  void SetAction(int action) override { m_action = action; }
  void SetHashvalue(unsigned char* data, int length) override {
    Tollomar::RemoteSign::AssignBytes(m_hash, m_hashLen, data, length);
  }
  void SetHashalgo(wxString value) override { m_hashAlgo = value; }
  void SetSignprocessid(wxString value) override { m_processId = value; }
  void SetSignprocessmode(int mode) override { m_processMode = mode; }

 protected:
  CRequestRecord() {}

 private:
  int m_action = 0;
  unsigned char* m_hash = nullptr;
  int m_hashLen = 0;
  wxString m_hashAlgo;
  wxString m_processId;
  int m_processMode = 0;
};

#endif
