// Makes the log target of a target type (the configuration's LoggerType).
#ifndef TOL_LOGGING_CLOGTARGETFACTORY_H
#define TOL_LOGGING_CLOGTARGETFACTORY_H

#include <functional>

class ILogTarget;

// Threads: GetLogger may be called from any thread; SetMakerForTest only
// while no other thread uses the factory.
class CLogTargetFactory {
 public:
  // A new target, constructed but not initialised, owned by the caller:
  // 1 rolling file, 2 e-mail, 3 database, 4 syslog. Null for any other
  // type.
  static ILogTarget* GetLogger(int type);

  // Test seam: while set, GetLogger returns what `maker` returns for the
  // type. An empty function restores the built-in table.
  using Maker = std::function<ILogTarget*(int type)>;
  static void SetMakerForTest(Maker maker);
};

#endif
