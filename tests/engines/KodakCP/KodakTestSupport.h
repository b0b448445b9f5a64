// Fixtures of the Kodak tests: the index files of tests/data/capture/kodak
// with their home folder filled in, and small batch trees.
#ifndef TOL_TESTS_ENGINES_KODAKCP_KODAKTESTSUPPORT_H
#define TOL_TESTS_ENGINES_KODAKCP_KODAKTESTSUPPORT_H

#include <string>
#include <vector>

namespace kodaktest {

// The fixture's bytes with "@HOME@" replaced by `home`: decoded first and
// encoded again as the fixture was (UTF-16LE or UTF-8, with or without
// its byte-order mark; the line ends are kept).
std::string Fixture(const std::string& name, const std::string& home);

// A simple UTF-8 index file (LF) naming batch `name` at `location`.
std::string IndexText(const std::string& name, const std::string& location);

// Makes `folder` (with its parents) and writes each file into it with the
// content "document <name>\n".
void MakeFiles(const std::string& folder, const std::vector<std::string>& names);

}  // namespace kodaktest

#endif
