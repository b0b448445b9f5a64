#include "config/reader/ConfigReaderFactory.h"

Tollomar::Configuration::IConfigReader* ConfigReaderFactory::GetConfigReader(int type) {
  // The XML reader of type 1 is not part of this library yet; the
  // configuration falls back to its factory defaults without it.
  (void)type;
  return nullptr;
}
