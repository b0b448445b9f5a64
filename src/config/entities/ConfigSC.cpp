/*
 * The three operations touch no storage, so their 0 says nothing about any settings.
 */
#include "config/entities/ConfigSC.h"

ConfigSC::ConfigSC() = default;
ConfigSC::ConfigSC(const ConfigSC*) {}
ConfigSC::~ConfigSC() = default;

int ConfigSC::readLMConfigSC() { return 0; }
int ConfigSC::readLUConfigSC() { return 0; }
int ConfigSC::writeLUConfigSC() { return 0; }
