// Folder blocking: the engine's operations on its FolderBlocks.
#include "config/entities/CFilestoreProperties.h"
#include "engines/Filestore/FilestoreEngine.h"
#include "util/Logging.h"

// Forwards folder block and lock requests to m_blocks, which holds their state; the status check
// alone also needs the configured input and output directories.
bool FilestoreEngine::CheckBlockStatus(wxString folder) {
  LOG4CXX_DEBUG(logger, "checking block status for " << Tollomar::ToLog(folder));
  // Without properties there are no directories to pass on; the caller cannot tell this false from
  // one returned by Check.
  if (m_properties == nullptr) return false;
  return m_blocks.Check(m_properties->GetInputdir(), m_properties->GetOutputdir(), folder);
}

// Neither this nor the calls below read m_properties, so they reach m_blocks even while it is
// null.
bool FilestoreEngine::IsAlreadyLocked(wxString folder) { return m_blocks.IsLocked(folder); }

void FilestoreEngine::SetDirLock(wxString folder) { m_blocks.Lock(folder); }

void FilestoreEngine::RemoveDirLock(wxString folder) { m_blocks.Unlock(folder); }

void FilestoreEngine::ReportEngineBlocked() { m_blocks.ReportEngineBlocked(); }
