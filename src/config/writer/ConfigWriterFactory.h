// Makes the writer of the main configuration file.
#ifndef TOL_CONFIG_WRITER_CONFIGWRITERFACTORY_H
#define TOL_CONFIG_WRITER_CONFIGWRITERFACTORY_H

#include "config/writer/IConfigWriter.h"

class ConfigWriterFactory {
 public:
  // A new XMLConfigWriter (with no path yet) for type 1, null for any other
  // type. The caller owns the writer and deletes it through the interface.
  static Tollomar::Configuration::IConfigWriter* GetConfigWriter(int type);
};

#endif
