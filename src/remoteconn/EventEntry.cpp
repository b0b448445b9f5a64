/*
 * Defaulted constructor and destructor; the header's initializers set the numbers.
 */
#include "remoteconn/EventEntry.h"

EventEntry::EventEntry() = default;

EventEntry::~EventEntry() = default;
