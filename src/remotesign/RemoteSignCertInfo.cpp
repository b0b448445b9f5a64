/*
 * Builds the neutral certificate description from another one or from a dialect's description, and
 * turns it into a document-API certificate. Each constructor first sets the defaults and then
 * copies, so a null source simply leaves those defaults. Dialect sources pass through Convert,
 * which narrows the type code; a copy of the class's own kind does not.
 */
#include "remotesign/RemoteSignCertInfo.h"

#include "ostrelapi/core/CRemoteSignCertificate.h"
#include "remotesign/signme/SignMeCertInfo.h"
#include "remotesign/swisscom/SwisscomCertInfo.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CRemoteSignCertInfo::m_logger = Tollomar::GetClassLogger("CRemoteSignCertInfo");

CRemoteSignCertInfo::CRemoteSignCertInfo() {
  TOL_TRACE_ENTER(m_logger, "CRemoteSignCertInfo::cror");
  doInit();
}

CRemoteSignCertInfo::CRemoteSignCertInfo(CRemoteSignCertInfo* source) {
  TOL_TRACE_ENTER(m_logger, "CRemoteSignCertInfo::copy");
  doInit();
  if (source == nullptr) return;
  // The type code is taken over as it is, even outside 0 to 3, because this path does not use
  // Convert.
  CopyFields(*source);
  m_signingTimeOffset = source->m_signingTimeOffset;
}

CRemoteSignCertInfo::CRemoteSignCertInfo(CSignMeCertInfo* source) {
  LOG4CXX_DEBUG(m_logger, "entering CRemoteSignCertInfo copy SignMe");
  doInit();
  if (source != nullptr) Convert(*source);
}

CRemoteSignCertInfo::CRemoteSignCertInfo(CSwisscomCertInfo* source) {
  LOG4CXX_DEBUG(m_logger, "entering CRemoteSignCertInfo copy Swisscom");
  doInit();
  if (source == nullptr) return;
  Convert(*source);
  // The offset is not among the shared fields that Convert copies, so it has to be fetched
  // separately.
  m_signingTimeOffset = source->GetSigningTimeOffsetSeconds();
}

CRemoteSignCertInfo::~CRemoteSignCertInfo() { TOL_TRACE_ENTER(m_logger, "CRemoteSignCertInfo::dtor"); }

// Must come before any copying in a constructor: run afterwards, it would wipe the copied texts
// and drop the copied byte arrays without freeing them.
void CRemoteSignCertInfo::doInit() {
  TOL_TRACE_ENTER(m_logger, "CRemoteSignCertInfo::oInit");
  ResetFields();
  m_signingTimeOffset = 0;
}

void CRemoteSignCertInfo::Convert(const CRemoteCertFields& source) {
  CopyFields(source);
  const int type = source.GetCertType();
  // Overwrites the raw code that CopyFields has just stored, so the order matters. Type 2 stays 2,
  // while 7 or -1 becomes CERTTYPE_UNKNOWN.
  SetCertType(type >= CERTTYPE_BASE && type <= CERTTYPE_QUALIFIED ? type : CERTTYPE_UNKNOWN);
}

// Type code, certificate id, usage, and the OCSP and CRL bytes are not carried over; a caller that
// needs them must read them from this object.
ostrelapi::core::CRemoteSignCertificate* CRemoteSignCertInfo::buildRemoteSignCertificate() const {
  auto* certificate = new ostrelapi::core::CRemoteSignCertificate();
  certificate->setDisplayName(GetSubject());
  certificate->setCommonName(GetSubject());
  certificate->setEmail(GetSubjectEmail());
  certificate->setCountry(GetSubjectCountry());
  certificate->setOrganization(GetSubjectOrganisation());
  certificate->setIssuerName(GetIssuer());
  certificate->setSerialNumber(GetSerialnum());
  certificate->setFingerPrint(GetFingerprintSha1());
  certificate->setValidFrom(GetValidfrom());
  certificate->setValidTo(GetValidto());
  // The bytes are labelled as DER without inspection, so whoever fills this description must
  // supply that encoding. Without certificate bytes the call passes null and length 0.
  certificate->setCertRaw(GetCertdata(), GetCertdataLen(), ostrelapi::core::CRemoteSignCertificate::ENCODING_DER);
  certificate->setSigningTimeOffsetSecs(m_signingTimeOffset);
  return certificate;
}
