// Process-wide edition number of the core library.
#ifndef TOL_CORE_CSETUP_H
#define TOL_CORE_CSETUP_H

class CSetup {
 public:
  // 1 until the daemon sets it (4 for this service) before it creates the
  // ApplicationContext, which picks its default configuration-file name by
  // it. Written once on the main thread before any other thread exists.
  static int APPLICATION_MODE;
};

#endif
