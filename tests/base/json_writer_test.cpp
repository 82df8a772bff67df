/*
 * Checks a streaming JSON writer and the string quoting that goes with it. The caller issues
 * Begin, Key, value and End calls in document order, and Take hands over the finished text;
 * commas, line breaks and two-space indentation come from the writer, which has to track nesting
 * for that.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(JsonWriterTest, WritesIndentedObjectsAndArrays) {
  JsonWriter w;
  w.BeginObject();
  w.Key("version");
  w.Int(1);
  w.Key("ok");
  w.Bool(true);
  w.Key("chunks");
  w.BeginArray();
  for (int i = 0; i < 2; ++i) {
    w.BeginObject();
    w.Key("start");
    w.Int(i * 10);
    w.Key("end");
    w.Int(-1);
    w.EndObject();
  }
  w.EndArray();
  w.Key("empty");
  // An empty array or object closes on the same line, without a line break between its brackets.
  w.BeginArray();
  w.EndArray();
  w.Key("none");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
  EXPECT_EQ(w.Take(),
            "{\n"
            "  \"version\": 1,\n"
            "  \"ok\": true,\n"
            "  \"chunks\": [\n"
            "    {\n"
            "      \"start\": 0,\n"
            "      \"end\": -1\n"
            "    },\n"
            "    {\n"
            "      \"start\": 10,\n"
            "      \"end\": -1\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": {}\n"
            "}");
}

TEST(JsonWriterTest, QuoteEscapesHtmlControlsSeparatorsAndInvalidBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"http://a/b?x=1&y=<2>", R"("http://a/b?x=1\u0026y=\u003c2\u003e")"},
      {"C:\\dl\\a.zip", R"("C:\\dl\\a.zip")"},
      {"say \"hi\"\n\t\r", R"("say \"hi\"\n\t\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"报告\xFF.pdf", "\"报告\\ufffd.pdf\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonQuote(c.in), c.out);
}

}  // namespace
}  // namespace kelto
