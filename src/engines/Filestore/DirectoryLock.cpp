#include "engines/Filestore/DirectoryLock.h"

DirectoryLock::DirectoryLock(wxString directory)
    : m_directory(directory), m_lockTimestamp(new wxDateTime(wxDateTime::Now())) {
  m_lockTimestamp->SetMillisecond(0);
}

DirectoryLock::~DirectoryLock() { delete m_lockTimestamp; }
