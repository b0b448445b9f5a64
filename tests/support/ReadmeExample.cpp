/*
 * Scans README.md line by line: to the marker, on to the next fence, then collects up to the
 * closing fence.
 */
#include "support/ReadmeExample.h"

#include <sstream>
#include <stdexcept>

#include "support/TestSupport.h"

namespace toltest {

std::string ReadmeExample(const std::string& name) {
  std::istringstream readme(ReadFile(SourceDir() + "/README.md"));
  const std::string mark = "<!-- example: " + name + " -->";
  std::string line;
  while (std::getline(readme, line) && line != mark) {
  }
  while (readme && line.rfind("```", 0) != 0) std::getline(readme, line);
  std::string block;
  while (std::getline(readme, line) && line.rfind("```", 0) != 0) block += line + "\n";
  // A missing marker and an unclosed fence both make getline fail at the end of the file, so one
  // check covers them.
  if (!readme) throw std::runtime_error("README.md has no example " + name);
  return block;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // Resumes behind the inserted text, so "a" to "aa" ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace toltest
