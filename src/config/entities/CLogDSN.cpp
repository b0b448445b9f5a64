/*
 * Leaves construction and copying, null included, to the OdbcSource base.
 */
#include "config/entities/CLogDSN.h"

CLogDSN::CLogDSN() = default;

CLogDSN::CLogDSN(const CLogDSN* source) : OdbcSource(source) {}

CLogDSN::~CLogDSN() = default;
