/*
 * Tests a step against the four enumerators one by one, because a range test from 0 to 4 would
 * also accept 3.
 */
#include "engines/base/entities/SignResultDescriptor.h"

SignResultDescriptor::SignResultDescriptor() = default;

SignResultDescriptor::~SignResultDescriptor() = default;

bool SignResultDescriptor::IsKnownNextStep(int step) {
  return step == NEXT_STEP_NONE || step == NEXT_STEP_SEND_TAN || step == NEXT_STEP_WAITING_SIGN ||
         step == NEXT_STEP_TAN_REJECTED;
}
