/*
 * Builds, copies and resets the record of one signing job and answers questions about it. Both
 * constructors end with m_document pointing at a record allocated here, which the destructor
 * deletes, so processFile passes its path on without a null check. The remote-signing queries keep
 * no answer of their own: they derive it from m_remoteSignAction at each call. signatureTypeFor
 * stores nothing; its result has to be handed to setSignatureType to be kept.
 */
#include "engines/base/entities/CTaskDescriptor.h"

#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "remotesign/RemoteSignAction.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CTaskDescriptor::logger = Tollomar::GetClassLogger("CTaskDescriptor");

CTaskDescriptor::CTaskDescriptor() {
  LOG4CXX_DEBUG(logger, "entering CTaskDescriptor::ctor()");
  init();
}

// The fields are copied by hand, so a field added to the class needs a line here too, or the copy
// keeps that field's default.
CTaskDescriptor::CTaskDescriptor(const CTaskDescriptor* source) {
  if (source == nullptr) {
    init();
    return;
  }
  m_signatureType = source->m_signatureType;
  m_convertedDocument = source->m_convertedDocument;
  m_detached = source->m_detached;
  m_reason = source->m_reason;
  m_location = source->m_location;
  // A record of its own, not the source's pointer: both destructors delete their m_document, and a
  // shared one would be deleted twice.
  m_document = new TaskDocumentDescriptor(source->m_document);
  m_signPosFilename = source->m_signPosFilename;
  m_remoteFilename = source->m_remoteFilename;
  m_remoteSignLogin = source->m_remoteSignLogin;
  m_remoteSignPWData = source->m_remoteSignPWData;
  m_remoteSignPWSalt = source->m_remoteSignPWSalt;
  m_remoteSignAction = source->m_remoteSignAction;
  m_remoteSignTAN = source->m_remoteSignTAN;
  m_remoteSignTANSalt = source->m_remoteSignTANSalt;
  m_remoteSignProcessID = source->m_remoteSignProcessID;
  m_remoteSignProcessMode = source->m_remoteSignProcessMode;
  m_tanReceived = source->m_tanReceived;
  m_userSessionSalt = source->m_userSessionSalt;
  m_userSessionContent = source->m_userSessionContent;
  m_remoteSignEMail = source->m_remoteSignEMail;
  m_digestAlgorithm = source->m_digestAlgorithm;
  m_settingsFilename = source->m_settingsFilename;
  m_taskToken = source->m_taskToken;
}

CTaskDescriptor::~CTaskDescriptor() { delete m_document; }

void CTaskDescriptor::init() {
  LOG4CXX_DEBUG(logger, "entering CTaskDescriptor::init()");
  m_signatureType = SIGTYPE_UNDECIDED;
  m_convertedDocument = false;
  m_detached = false;
  m_tanReceived = false;
  m_remoteSignAction = 0;
  m_remoteSignProcessMode = 0;
  m_reason.clear();
  m_location.clear();
  m_signPosFilename.clear();
  m_remoteFilename.clear();
  m_remoteSignLogin.clear();
  m_remoteSignPWData.clear();
  m_remoteSignPWSalt.clear();
  m_remoteSignTAN.clear();
  m_remoteSignTANSalt.clear();
  m_remoteSignProcessID.clear();
  m_userSessionSalt.clear();
  m_userSessionContent.clear();
  m_remoteSignEMail.clear();
  m_digestAlgorithm.clear();
  m_settingsFilename.clear();
  m_taskToken.clear();
  // During construction m_document is still null from its member initializer and the delete does
  // nothing; on a record already in use it frees the old document first.
  delete m_document;
  m_document = new TaskDocumentDescriptor();
}

void CTaskDescriptor::processFile(wxString path) { m_document->processFilename(path); }

int CTaskDescriptor::signatureTypeFor(bool ignore, bool timestamped, bool embedded, bool tiffEmbedded,
                                      bool enveloped) {
  if (ignore) return SIGTYPE_NONE;
  // A time stamp that is also embedded falls through to the next test and gives 2. Time-stamped
  // with only the TIFF flag set gives 5, since this line is reached first.
  if (timestamped && !embedded) return SIGTYPE_TIMESTAMP;
  if (embedded) return SIGTYPE_EMBEDDED;
  if (tiffEmbedded) return SIGTYPE_TIFF_EMBEDDED;
  if (enveloped) return SIGTYPE_ENVELOPED;
  return SIGTYPE_DETACHED;
}

bool CTaskDescriptor::isRemoteSignature() const { return CRemoteSignAction::isValidAction(m_remoteSignAction); }

bool CTaskDescriptor::isDocumentRequired() const {
  return !isRemoteSignature() || CRemoteSignAction::isActionNeedsData(m_remoteSignAction);
}

bool CTaskDescriptor::isRemoteSignSignature() const {
  return !isRemoteSignature() || CRemoteSignAction::isActionSign(m_remoteSignAction);
}

// Differs from isRemoteSignSignature only for an action that isValidAction turns down: the answer
// is false here and true there.
bool CTaskDescriptor::isRemoteSignWithTAN() const {
  return isRemoteSignature() && CRemoteSignAction::isActionSign(m_remoteSignAction);
}

// 0 is a real result (SHA-1), so callers must test for -1 and not for zero. "sha-256" gives 1, but
// "SHA256" without the hyphen matches no entry and gives -1.
int CTaskDescriptor::getDigestAlgorithmID() const {
  if (m_digestAlgorithm.empty()) return -1;
  static const struct {
    const char* name;
    int id;
  } kDigests[] = {{"SHA-1", 0}, {"SHA-256", 1}, {"SHA-384", 2}, {"SHA-512", 3}, {"RIPEMD-160", 4}};
  for (const auto& d : kDigests) {
    if (m_digestAlgorithm.CmpNoCase(d.name) == 0) return d.id;
  }
  return -1;
}
