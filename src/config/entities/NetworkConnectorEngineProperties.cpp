/*
 * Builds the network settings from the member defaults or from another object; the copy fetches
 * each value by its getter, so a newly added setting needs its own line there.
 */
#include "config/entities/NetworkConnectorEngineProperties.h"

NetworkConnectorEngineProperties::NetworkConnectorEngineProperties() = default;

NetworkConnectorEngineProperties::NetworkConnectorEngineProperties(
    const NetworkConnectorEngineProperties* source) {
  if (source == nullptr) return;
  m_inputdir = source->GetInputdir();
  m_backupdir = source->GetBackupdir();
  m_backupDocuments = source->IsBackupDocuments();
  m_pkcs7Ext = source->GetPKCS7Ext();
}

NetworkConnectorEngineProperties::~NetworkConnectorEngineProperties() = default;
