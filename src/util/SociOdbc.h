// The parts of soci that the database unit needs (OdbcConnection.cpp, the
// one file of the service that includes this; tests that look into a
// database on a session of their own may too). soci.h and bind-values.h
// pull in Boost.Fusion when soci was built with Boost support; the service
// uses none of soci's Boost bindings, so that support is left out here (it
// lives in header templates only and changes no library symbol). Include
// this header instead of soci's own.
//
// Run statements through soci::statement (exchange, alloc, prepare,
// define_and_bind, execute/fetch), not through `session << ...` or
// `session.prepare << ...`: the library does not export the type
// information of the helper classes behind those, which the sanitizer
// build's vptr check needs at link time.
#ifndef TOL_UTIL_SOCIODBC_H
#define TOL_UTIL_SOCIODBC_H

#include <soci/soci-config.h>
#undef SOCI_HAVE_BOOST
#undef SOCI_HAVE_BOOST_DATE_TIME

#include <soci/connection-parameters.h>
#include <soci/error.h>
#include <soci/into.h>
#include <soci/odbc/soci-odbc.h>
#include <soci/session.h>
#include <soci/statement.h>
#include <soci/use.h>

#endif
