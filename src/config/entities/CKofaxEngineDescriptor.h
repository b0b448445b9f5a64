// Settings of operation mode KOFAX (text-plus index files): the settings
// every text-index engine has (IndexEngineSettings.h), nothing more.
//
// A plain holder: setters store unchanged, without any clamp. Owns its
// document types. Filled while a configuration is built, then only read.
#ifndef TOL_CONFIG_ENTITIES_CKOFAXENGINEDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CKOFAXENGINEDESCRIPTOR_H

#include "config/entities/IndexEngineSettings.h"

class CKofaxEngineDescriptor : public IndexEngineSettings {
 public:
  CKofaxEngineDescriptor();
  // A deep copy of *source; null gives the defaults.
  explicit CKofaxEngineDescriptor(const CKofaxEngineDescriptor* source);
  ~CKofaxEngineDescriptor() override;
  CKofaxEngineDescriptor(const CKofaxEngineDescriptor&) = delete;
  CKofaxEngineDescriptor& operator=(const CKofaxEngineDescriptor&) = delete;
};

#endif
