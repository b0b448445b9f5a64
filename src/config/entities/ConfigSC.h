// An empty placeholder for smart-card settings kept elsewhere; it holds
// nothing and every operation does nothing. Nothing creates it.
#ifndef TOL_CONFIG_ENTITIES_CONFIGSC_H
#define TOL_CONFIG_ENTITIES_CONFIGSC_H

class ConfigSC {
 public:
  ConfigSC();
  // Ignores its argument.
  explicit ConfigSC(const ConfigSC* source);
  virtual ~ConfigSC();

  // Each returns 0.
  int readLMConfigSC();
  int readLUConfigSC();
  int writeLUConfigSC();
};

#endif
