/*
 * Decides by the CI environment variable whether missing software fails a test or just prints a
 * note.
 */
#include "support/MissingSoftware.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace toltest {

bool MissingSoftwareFails() {
  const char* ci = std::getenv("CI");
  // The match is exact: CI=1 or CI=TRUE still counts as a skip.
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::string MissingSoftwareMessage(const std::string& why) {
  if (!MissingSoftwareFails()) return why;
  return "software missing, which CI=true does not skip: " + why;
}

void MissingSoftware(const std::string& why) {
  if (MissingSoftwareFails())
    ADD_FAILURE() << MissingSoftwareMessage(why);
  else
    std::cout << "skipped: " << why << "\n";
}

}  // namespace toltest
