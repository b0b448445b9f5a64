// Makes the reader of the main configuration file.
#ifndef TOL_CONFIG_READER_CONFIGREADERFACTORY_H
#define TOL_CONFIG_READER_CONFIGREADERFACTORY_H

#include "config/reader/IConfigReader.h"

class ConfigReaderFactory {
 public:
  // A new reader for type 1 (the XML configuration file), null for any
  // other type. The caller owns the reader.
  static Tollomar::Configuration::IConfigReader* GetConfigReader(int type);
};

#endif
