/*
 * Tests SplitCommandWords with a table that maps each command text to its expected words, or to no
 * result when a quote is left open.
 */
#include "app/event_command.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using Words = std::vector<std::string>;

// Single quotes keep everything literally. Inside double quotes, a backslash escapes only a double
// quote or '$', so "\x" stays as written. Outside quotes, a backslash escapes the next character.
// Quoted pieces that touch join into one word, empty quotes give empty words, and '$', '~',
// backticks, '*' and ';' stay plain text.
TEST(EventCommand, SplitsLikeAShellAndExpandsNothing) {
  struct Case {
    std::string command;
    std::optional<Words> words;
  };
  const Case cases[] = {
      {"/usr/bin/logger -t vantrel dead air", Words{"/usr/bin/logger", "-t", "vantrel", "dead", "air"}},
      {"  spaced\t\tout  ", Words{"spaced", "out"}},
      {"echo '$HOME and \"quotes\"'", Words{"echo", "$HOME and \"quotes\""}},
      {"echo \"a \\\"b\\\" \\$HOME \\x\"", Words{"echo", "a \"b\" $HOME \\x"}},
      {"echo a\\ b c\\'d", Words{"echo", "a b", "c'd"}},
      {"echo 'joined'\"together\"x", Words{"echo", "joinedtogetherx"}},
      {"echo '' \"\"", Words{"echo", "", ""}},
      {"echo ~ $PATH `id` $(id) *; rm", Words{"echo", "~", "$PATH", "`id`", "$(id)", "*;", "rm"}},
      {"", Words{}},
      {"echo 'open", std::nullopt},
      {"echo \"open", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandWords(c.command), c.words) << c.command;
}

}  // namespace
}  // namespace vantrel
