/*
 * Defines the edition number, initialised from a constant before any dynamic initialiser runs.
 */
#include "core/CSetup.h"

int CSetup::APPLICATION_MODE = EDITION_DEFAULT;
