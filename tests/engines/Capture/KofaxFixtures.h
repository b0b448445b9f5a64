// The text-plus fixtures of tests/data/capture/kofax: hand-written index
// files whose document folder is the placeholder "@FOLDER@".
#ifndef TOL_TESTS_ENGINES_CAPTURE_KOFAXFIXTURES_H
#define TOL_TESTS_ENGINES_CAPTURE_KOFAXFIXTURES_H

#include <string>
#include <vector>

namespace kofaxtest {

// The fixture's bytes with "@FOLDER@" replaced by `folder`, re-encoded in
// the fixture's own encoding (UTF-8 keeps its byte-order mark, an
// ISO-8859-1 fixture stays ISO-8859-1).
std::string Fixture(const std::string& name, const std::string& folder = "/data/scans");

// Every fixture's name.
std::vector<std::string> FixtureNames();

// One record in the layout the engine writes: the 17 quoted fields, LF.
std::string Record(const std::string& batchClass, const std::string& docId, const std::string& batchName,
                   int size, const std::string& path, const std::string& op = "op",
                   const std::string& docClass = "Invoice");

}  // namespace kofaxtest

#endif
