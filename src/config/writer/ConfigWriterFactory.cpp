#include "config/writer/ConfigWriterFactory.h"

Tollomar::Configuration::IConfigWriter* ConfigWriterFactory::GetConfigWriter(int type) {
  // The XML writer of type 1 is not part of this library yet; storing the
  // configuration fails without it.
  (void)type;
  return nullptr;
}
