/*
 * Pins how CToken cuts text at a separator when MoreTokens() is asked before each GetNextToken(),
 * and what happens when it is not. Pieces() runs that loop and gathers the results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/CToken.h"

namespace {

// A null separator keeps the class's default. The bound of 100 ends the loop should MoreTokens()
// never turn false.
std::vector<std::string> Pieces(const char* text, const char* separator) {
  CToken token(text);
  if (separator != nullptr) token.m_separator = separator;
  std::vector<std::string> pieces;
  while (token.MoreTokens() && pieces.size() < 100) pieces.push_back(std::string(token.GetNextToken().utf8_str()));
  EXPECT_FALSE(token.MoreTokens());
  return pieces;
}

TEST(CToken, Pieces) {
  using V = std::vector<std::string>;
  // Empty pieces are kept, so "a||b" gives three and "|" gives two. Text without the separator
  // gives none, and so does an empty separator.
  struct {
    const char* text;
    const char* separator;
    V pieces;
  } cases[] = {
      {"a|b", "|", V{"a", "b"}},
      {"a||b", "|", V{"a", "", "b"}},
      {"a|", "|", V{"a", ""}},
      {"|a", "|", V{"", "a"}},
      {"|", "|", V{"", ""}},
      {"abc", "|", V{}},  // no separator: no piece at all
      {"", "|", V{}},
      {"x  y", nullptr, V{"x", "", "y"}},  // the default separator is one blank
      {"in.pdf| out dir |3", "|", V{"in.pdf", " out dir ", "3"}},
      {"a::b", "::", V{"a", "b"}},
      {"a|b", "", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.pieces, Pieces(c.text, c.separator)) << c.text;
}

TEST(CToken, CallWithoutMoreTokensRepeatsRestOnce) {
  // With no separator in the text, the unasked call returns all of it and leaves it to be returned
  // once more.
  CToken token("abc");
  token.m_separator = "|";
  EXPECT_EQ("abc", token.GetNextToken());
  EXPECT_TRUE(token.MoreTokens());
  EXPECT_EQ("abc", token.GetNextToken());
  EXPECT_FALSE(token.MoreTokens());
}

}  // namespace
