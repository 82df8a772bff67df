/*
 * Checks the decoding of JSON objects into structs that already hold values. A callback names each
 * key with the field it fills, and DecodeJsonObject reports a bad value through its Result. The
 * tests start from a Record with distinctive defaults, so a field left alone can be told from one
 * that was reset.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

struct Item {
  int64_t n = 0;
};

struct Record {
  // None of these defaults is the type's zero value; otherwise a decoder that cleared absent
  // fields would go unnoticed.
  std::string s = "keep";
  int i = 7;
  int64_t w = 8;
  bool b = true;
  std::vector<Item> items{{1}, {2}};
};

void readItem(JsonFields& f, Item& it) { f.Int64("n", it.n); }

Result<void> decode(std::string_view text, Record& r) {
  return DecodeJsonObject(text, [&](JsonFields& f) {
    f.String("s", r.s);
    f.Int("i", r.i);
    f.Int64("w", r.w);
    f.Bool("b", r.b);
    f.ObjectList("items", r.items, &readItem);
  });
}

TEST(JsonReadTest, MissingKeysAndNullsLeaveFieldsAsTheyWere) {
  // A top-level null counts as an object without keys, and the unknown key x is ignored.
  for (const char* text : {"{}", "null", R"({"s": null, "i": null, "w": null, "b": null, "items": null, "x": 1})"}) {
    Record r;
    ASSERT_TRUE(decode(text, r).ok()) << text;
    EXPECT_EQ(r.s, "keep") << text;
    EXPECT_EQ(r.i, 7) << text;
    EXPECT_EQ(r.w, 8) << text;
    EXPECT_TRUE(r.b) << text;
    ASSERT_EQ(r.items.size(), 2u) << text;
  }
}

TEST(JsonReadTest, ReadListReplacesTheOldOne) {
  Record r;
  ASSERT_TRUE(decode(R"({"items": [{"n": 5}, null, {"N": 6}]})", r).ok());
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].n, 5);
  // A null element still takes its place in the list, as a fresh Item with n = 0 rather than the
  // old second item's 2.
  EXPECT_EQ(r.items[1].n, 0);
  EXPECT_EQ(r.items[2].n, 6);

  ASSERT_TRUE(decode(R"({"items": []})", r).ok());
  EXPECT_TRUE(r.items.empty());
}

TEST(JsonReadTest, AFailingElementLeavesTheListAlone) {
  Record r;
  // The first element is fine and the second is not, yet the old list survives: new elements must
  // not reach the field until all of them have been read.
  EXPECT_FALSE(decode(R"({"items": [{"n": 5}, {"n": 0.5}]})", r).ok());
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].n, 1);
}

TEST(JsonReadTest, ExactKeyWinsOverFoldedOnes) {
  // Both orders are tried, so neither "first wins" nor "last wins" could pass.
  for (const char* text : {R"({"S": "folded", "s": "exact"})", R"({"s": "exact", "S": "folded"})"}) {
    Record r;
    ASSERT_TRUE(decode(text, r).ok());
    EXPECT_EQ(r.s, "exact") << text;
  }
  Record r;
  ASSERT_TRUE(decode(R"({"I": 3, "\u212a": 1})", r).ok());  // the Kelvin sign folds only to k
  EXPECT_EQ(r.i, 3);
}

TEST(JsonReadTest, IntegerFieldsKeepTheirRange) {
  Record r;
  EXPECT_TRUE(decode(R"({"i": -2147483648, "w": 9223372036854775807})", r).ok());
  EXPECT_EQ(r.i, INT32_MIN);
  EXPECT_FALSE(decode(R"({"i": 2147483648})", r).ok());
  EXPECT_FALSE(decode(R"({"w": 1.5})", r).ok());
  // An exponent is refused even though 1E2 is the whole number 100.
  EXPECT_FALSE(decode(R"({"i": 1E2})", r).ok());
}

}  // namespace
}  // namespace kelto
