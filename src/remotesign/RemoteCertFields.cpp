/*
 * Keeps the three byte buffers of a certificate description and resets, copies or replaces its
 * fields. Bytes enter only through AssignBytes, which sets a pointer and its length together and
 * frees the old array. ResetFields instead drops the pointers, so it has to run before any bytes
 * are stored.
 */
#include "remotesign/RemoteCertFields.h"

#include "remotesign/RemoteSignBytes.h"

using Tollomar::RemoteSign::AssignBytes;

CRemoteCertFields::~CRemoteCertFields() {
  delete[] m_certData;
  delete[] m_ocspData;
  delete[] m_crlData;
}

// The two validity dates are left out, so they keep whatever value they had before the call.
void CRemoteCertFields::ResetFields() {
  m_certId.clear();
  m_certType = 0;
  m_serialnum.clear();
  m_subject.clear();
  m_issuer.clear();
  m_subjectCountry.clear();
  m_subjectOrganisation.clear();
  m_subjectEmail.clear();
  m_issuerCountry.clear();
  m_issuerOrganisation.clear();
  m_issuerEmail.clear();
  m_fingerprintSha1.clear();
  m_usage.clear();
  // Plain overwriting without delete[]: on an object that already holds bytes, the arrays would
  // leak.
  m_certData = m_ocspData = m_crlData = nullptr;
  m_certLen = m_ocspLen = m_crlLen = 0;
}

void CRemoteCertFields::CopyFields(const CRemoteCertFields& source) {
  m_certId = source.m_certId;
  m_certType = source.m_certType;
  m_serialnum = source.m_serialnum;
  m_subject = source.m_subject;
  m_issuer = source.m_issuer;
  m_validFrom = source.m_validFrom;
  m_validTo = source.m_validTo;
  m_subjectCountry = source.m_subjectCountry;
  m_subjectOrganisation = source.m_subjectOrganisation;
  m_subjectEmail = source.m_subjectEmail;
  m_issuerCountry = source.m_issuerCountry;
  m_issuerOrganisation = source.m_issuerOrganisation;
  m_issuerEmail = source.m_issuerEmail;
  m_fingerprintSha1 = source.m_fingerprintSha1;
  m_usage = source.m_usage;
  // Each buffer gets its own array, so both objects can be destroyed independently. An absent
  // source buffer also clears the target's.
  AssignBytes(m_certData, m_certLen, source.m_certData, source.m_certLen);
  AssignBytes(m_ocspData, m_ocspLen, source.m_ocspData, source.m_ocspLen);
  AssignBytes(m_crlData, m_crlLen, source.m_crlData, source.m_crlLen);
}

// With 900 bytes held, a call with length 0 frees them and leaves null and 0.
void CRemoteCertFields::SetCertdata(unsigned char* data, int length) {
  AssignBytes(m_certData, m_certLen, data, length);
}

void CRemoteCertFields::SetOCSPRespdata(unsigned char* data, int length) {
  AssignBytes(m_ocspData, m_ocspLen, data, length);
}

void CRemoteCertFields::SetX509CRLdata(unsigned char* data, int length) {
  AssignBytes(m_crlData, m_crlLen, data, length);
}
