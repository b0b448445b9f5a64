#include "engines/Filestore/BaseMetaFile.h"

#include "config/entities/CConfiguration.h"
#include "config/entities/CPDFSignatureAttributes.h"

BaseMetaFile::BaseMetaFile() = default;

BaseMetaFile::~BaseMetaFile() = default;

bool BaseMetaFile::initialize(const Tollomar::Configuration::CConfiguration* configuration) {
  if (configuration == nullptr) return false;
  m_configuration = configuration;
  const CPDFSignatureAttributes* attributes = configuration->GetPDFSignatureAttributes();
  if (attributes != nullptr) {
    m_reason = attributes->GetReason();
    m_location = attributes->GetLocation();
  }
  return true;
}

bool BaseMetaFile::process(const std::string&) { return true; }
