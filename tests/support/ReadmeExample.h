// The examples of README.md that tests run as they stand: the code block
// that follows a line "<!-- example: NAME -->".
#ifndef TOL_TESTS_SUPPORT_READMEEXAMPLE_H
#define TOL_TESTS_SUPPORT_READMEEXAMPLE_H

#include <string>

namespace toltest {

// The block's lines, each ended by "\n"; throws std::runtime_error when
// README.md has no example of that name.
std::string ReadmeExample(const std::string& name);

// `text` with every `from` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

}  // namespace toltest

#endif
