/*
 * Creates, deep-copies and releases the input record of a signing operation. The base class looks
 * after the document bytes, while this class owns the hash array and the settings object. doInit
 * puts both pointers at null, after which the copy constructor and the setters can replace them.
 */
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
  // Copies the base part, including a separate array for the document bytes; the fields below
  // belong to this class alone.
  CRemoteSignFields::operator=(*source);
  m_action = source->m_action;
  AssignBytes(m_hash, m_hashLen, source->m_hash, source->m_hashLen);
  m_hashAlgo = source->m_hashAlgo;
  m_processId = source->m_processId;
  m_processMode = source->m_processMode;
  m_settingsFilename = source->m_settingsFilename;
  // A plain assignment is enough because doInit has just set the pointer to null; with no settings
  // in the source it stays null.
  if (source->m_signSettings != nullptr) m_signSettings = new CFileSignSettings(source->m_signSettings);
  m_requestId = source->m_requestId;
}

// The document bytes are not released here; the base destructor does that afterwards.
CRemoteSignInput::~CRemoteSignInput() {
  delete[] m_hash;
  delete m_signSettings;
}

void CRemoteSignInput::doInit() {
  TOL_TRACE_ENTER(m_logger, "CRemoteSignInput::doInit()");
  // Assigning an empty temporary clears the base fields and frees any document bytes, unlike the
  // hash and settings below, whose pointers are merely overwritten.
  CRemoteSignFields::operator=(CRemoteSignFields());
  m_action = 0;
  m_hash = nullptr;
  m_hashLen = 0;
  m_hashAlgo.clear();
  m_processId.clear();
  m_processMode = 0;
  m_settingsFilename.clear();
  m_signSettings = nullptr;
  m_requestId.clear();
}

void CRemoteSignInput::SetHashvalue(unsigned char* data, int length) {
  AssignBytes(m_hash, m_hashLen, data, length);
}

void CRemoteSignInput::SetSignSettings(CFileSignSettings* settings) {
  // Copies first: `settings` may be the record's own.
  CFileSignSettings* copy = settings != nullptr ? new CFileSignSettings(settings) : nullptr;
  // Deleting before the copy was made would leave `settings` dangling when the caller passes the
  // result of GetSignSettings.
  delete m_signSettings;
  m_signSettings = copy;
}
