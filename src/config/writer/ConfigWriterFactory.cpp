/*
 * Maps the type number to a writer, which needs Initialize before writing.
 */
#include "config/writer/ConfigWriterFactory.h"

#include "config/writer/XMLConfigWriter.h"

Tollomar::Configuration::IConfigWriter* ConfigWriterFactory::GetConfigWriter(int type) {
  if (type != 1) return nullptr;
  return new Tollomar::Configuration::XMLConfigWriter();
}
