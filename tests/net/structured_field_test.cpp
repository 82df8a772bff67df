#include "net/structured_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelto {
namespace {

// "key" for a member whose value is not a byte sequence, "key=bytes" else.
std::string describe(const std::optional<std::vector<DictionaryMember>>& members) {
  if (!members) return "invalid";
  std::string out;
  for (const DictionaryMember& m : *members) {
    if (!out.empty()) out += " ";
    out += m.key;
    if (m.bytes) out += "=" + *m.bytes;
  }
  return out;
}

TEST(StructuredFieldTest, Dictionaries) {
  const struct {
    const char* text;
    const char* members;
  } cases[] = {
      {"a=:YWJj:", "a=abc"},
      {"  a=:YWJj:, b=:eA==:  ", "a=abc b=x"},
      {"a=:YWJj:,\tb=:eA:", "a=abc b=x"},  // tab around the comma, padding left out
      {"a=::", "a="},
      {"a=:YWJj:, a=1", "a"},           // a key given twice keeps its last value
      {"b=1, a=:YWJj:, b=:eA==:", "b=x a=abc"},  // in the order of first appearance
      {"a, b;p, c=?0", "a b c"},        // bare keys are true
      {"*x-1.y_z=:YWJj:", "*x-1.y_z=abc"},
      {"a=-12, b=1.5, c=123456789012.123, d=\"t \\\\ \\\" x\", e=tok/en:1, f=?1", "a b c d e f"},
      {"a=:YWJj:;p=1;q, b=(1 \"x\" :YWJj:);r=?0, c=()", "a=abc b c"},
      {"", ""},
      {"A=:YWJj:", "invalid"},           // keys are lower case
      {"a=:YWJj", "invalid"},            // an unclosed byte sequence
      {"a=:YW*j:", "invalid"},           // not base64
      {"a=:Y:", "invalid"},              // base64 of an impossible length
      {"a=:YW=j:", "invalid"},           // padding in the middle
      {"a=:YWJj:,", "invalid"},          // a trailing comma
      {"a=:YWJj: b=1", "invalid"},       // members without a comma
      {"a=\"unterminated", "invalid"},
      {"a=\"bad \\escape\"", "invalid"},
      {"a=1234567890123456", "invalid"},  // an integer of 16 digits
      {"a=1.2345", "invalid"},            // four fraction digits
      {"a=1.", "invalid"},
      {"a=-", "invalid"},
      {"a=?2", "invalid"},
      {"a=(1 2", "invalid"},
      {"a=(1,2)", "invalid"},
      {"a=@12", "invalid"},
      {"a=:YWJj:;P=1", "invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(ParseDictionary(c.text)), c.members) << c.text;
  }
}

}  // namespace
}  // namespace kelto
