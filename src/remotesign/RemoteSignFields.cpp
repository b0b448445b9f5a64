/*
 * Gives the shared signing fields value semantics: the copy constructor relies on assignment, and
 * each object frees its own document bytes.
 */
#include "remotesign/RemoteSignFields.h"

#include "remotesign/RemoteSignBytes.h"

using Tollomar::RemoteSign::AssignBytes;

// Works because the in-class initialisers have already set m_document to null, so the assignment
// finds no stray pointer to delete.
CRemoteSignFields::CRemoteSignFields(const CRemoteSignFields& other) { *this = other; }

// Lists the fields by hand: a new member must be added here or copies will silently lose it.
// Self-assignment keeps the document, since AssignBytes copies before it frees.
CRemoteSignFields& CRemoteSignFields::operator=(const CRemoteSignFields& other) {
  m_signmode = other.m_signmode;
  m_documentName = other.m_documentName;
  m_documentPath = other.m_documentPath;
  AssignBytes(m_document, m_documentLen, other.m_document, other.m_documentLen);
  m_documentReason = other.m_documentReason;
  m_documentLocation = other.m_documentLocation;
  m_tan = other.m_tan;
  m_tanSalt = other.m_tanSalt;
  m_signCertId = other.m_signCertId;
  m_userSessionSalt = other.m_userSessionSalt;
  m_userSessionContent = other.m_userSessionContent;
  m_taskToken = other.m_taskToken;
  return *this;
}

CRemoteSignFields::~CRemoteSignFields() { delete[] m_document; }

void CRemoteSignFields::SetDocumentdata(unsigned char* data, int length) {
  AssignBytes(m_document, m_documentLen, data, length);
}
