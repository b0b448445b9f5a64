#include "core/CSetup.h"

int CSetup::APPLICATION_MODE = 1;
