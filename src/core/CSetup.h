// Process-wide edition number of the core library.
#ifndef TOL_CORE_CSETUP_H
#define TOL_CORE_CSETUP_H

class CSetup {
 public:
  // The edition before the daemon sets one.
  static constexpr int EDITION_DEFAULT = 1;
  // This service's edition.
  static constexpr int EDITION_SERVICE = 4;

  // EDITION_DEFAULT until the daemon sets it (EDITION_SERVICE) before it
  // creates the ApplicationContext, which picks its default
  // configuration-file name by it. Written once on the main thread before
  // any other thread exists.
  static int APPLICATION_MODE;
};

#endif
