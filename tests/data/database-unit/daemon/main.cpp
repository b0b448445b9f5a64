// A program that reaches the driver's headers through the unit's.
#include "util/SociOdbc.h"
int main() { return 0; }
