// Makes the writer of the main configuration file.
#ifndef TOL_CONFIG_WRITER_CONFIGWRITERFACTORY_H
#define TOL_CONFIG_WRITER_CONFIGWRITERFACTORY_H

#include "config/writer/IConfigWriter.h"

class ConfigWriterFactory {
 public:
  // A new writer for type 1 (the XML configuration file), null for any
  // other type. The caller owns the writer.
  static Tollomar::Configuration::IConfigWriter* GetConfigWriter(int type);
};

#endif
