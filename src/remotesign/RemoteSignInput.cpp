#include "remotesign/RemoteSignInput.h"

#include "config/entities/FileSignSettings.h"
#include "remotesign/RemoteSignBytes.h"
#include "util/Logging.h"

using Tollomar::Configuration::CFileSignSettings;
using Tollomar::RemoteSign::AssignBytes;

log4cxx::LoggerPtr CRemoteSignInput::m_logger = Tollomar::GetClassLogger("CRemoteSignInput");

CRemoteSignInput::CRemoteSignInput() {
  TOL_TRACE_ENTER(m_logger, "CRemoteSignInput::ctor()");
  doInit();
}

CRemoteSignInput::CRemoteSignInput(CRemoteSignInput* source) {
  TOL_TRACE_ENTER(m_logger, "CRemoteSignInput::copy()");
  doInit();
  if (source == nullptr) return;
  m_action = source->m_action;
  m_signmode = source->m_signmode;
  AssignBytes(m_hash, m_hashLen, source->m_hash, source->m_hashLen);
  m_hashAlgo = source->m_hashAlgo;
  m_documentName = source->m_documentName;
  m_documentPath = source->m_documentPath;
  AssignBytes(m_document, m_documentLen, source->m_document, source->m_documentLen);
  m_documentReason = source->m_documentReason;
  m_documentLocation = source->m_documentLocation;
  m_tan = source->m_tan;
  m_tanSalt = source->m_tanSalt;
  m_signCertId = source->m_signCertId;
  m_processId = source->m_processId;
  m_processMode = source->m_processMode;
  m_userSessionSalt = source->m_userSessionSalt;
  m_userSessionContent = source->m_userSessionContent;
  m_settingsFilename = source->m_settingsFilename;
  if (source->m_signSettings != nullptr) m_signSettings = new CFileSignSettings(source->m_signSettings);
  m_requestId = source->m_requestId;
  m_taskToken = source->m_taskToken;
}

CRemoteSignInput::~CRemoteSignInput() {
  delete[] m_hash;
  delete[] m_document;
  delete m_signSettings;
}

void CRemoteSignInput::doInit() {
  TOL_TRACE_ENTER(m_logger, "CRemoteSignInput::doInit()");
  m_action = 0;
  m_signmode = 0;
  m_hash = nullptr;
  m_hashLen = 0;
  m_hashAlgo.clear();
  m_documentName.clear();
  m_documentPath.clear();
  m_document = nullptr;
  m_documentLen = 0;
  m_documentReason.clear();
  m_documentLocation.clear();
  m_tan.clear();
  m_tanSalt.clear();
  m_signCertId.clear();
  m_processId.clear();
  m_processMode = 0;
  m_userSessionSalt.clear();
  m_userSessionContent.clear();
  m_settingsFilename.clear();
  m_signSettings = nullptr;
  m_requestId.clear();
  m_taskToken.clear();
}

void CRemoteSignInput::SetHashvalue(unsigned char* data, int length) {
  AssignBytes(m_hash, m_hashLen, data, length);
}

void CRemoteSignInput::SetDocumentdata(unsigned char* data, int length) {
  AssignBytes(m_document, m_documentLen, data, length);
}

void CRemoteSignInput::SetSignSettings(CFileSignSettings* settings) {
  // Copies first: `settings` may be the record's own.
  CFileSignSettings* copy = settings != nullptr ? new CFileSignSettings(settings) : nullptr;
  delete m_signSettings;
  m_signSettings = copy;
}
