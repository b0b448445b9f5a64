/*
 * Turns a reader type number into a newly created configuration parser or null.
 */
#include "config/reader/ConfigReaderFactory.h"

#include "config/reader/ConfigurationParser.h"

Tollomar::Configuration::IConfigReader* ConfigReaderFactory::GetConfigReader(int type) {
  if (type == 1) return new Tollomar::Configuration::CConfigurationParser();
  return nullptr;
}
