# Only the database unit reaches the database driver: no file of src/ or
# daemon/ but those of ALLOWED includes soci or SociOdbc.h or names
# soci::, so that every statement, cursor and session of the driver lives
# inside one bounded call (Tollomar::Odbc::Session::Run, its Call).
#   cmake -DROOT=<tree> -P CheckDatabaseUnit.cmake
# Fails naming each file (and its lines) that does.
cmake_minimum_required(VERSION 3.16)
set(ALLOWED src/util/OdbcConnection.cpp src/util/SociOdbc.h)
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/src/* ${ROOT}/daemon/*)
set(refused "")
foreach(file IN LISTS files)
  if(NOT file MATCHES "\\.(h|hh|hpp|hxx|c|cc|cpp|cxx|inc|inl|ipp|tcc)$" OR file IN_LIST ALLOWED)
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} lines REGEX "soci/|soci::|SociOdbc|namespace +soci")
  if(lines)
    string(APPEND refused "\n  ${file}: ${lines}")
  endif()
endforeach()
if(refused)
  message(FATAL_ERROR "the database driver is reached outside the database unit "
                      "(src/util/OdbcConnection.cpp):${refused}")
endif()
