/*
 * Checks the JSON that web answers are written in: number and string text, the layout of a node
 * tree, a streaming writer that must match the tree byte for byte, the sharing of nodes, and fixed
 * date formats.
 */
#include "web/PersistentJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "web/JsonTextWriter.h"
#include "web/WebDateFormats.h"

namespace velloran::web {
namespace {

// Up to 15 significant digits are written in plain form, with an upper-case E exponent from 1e15
// up and from 1E-6 down. Negative zero loses its sign, and NaN or infinity become null because
// JSON has no word for them.
TEST(PersistentJsonTest, NumberText) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {12.0, "12"},
      {-3.0, "-3"},
      {-23.45, "-23.45"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {-2.5e-7, "-2.5E-7"},
      {0.00001, "0.00001"},
      {0.000001, "1E-6"},
      {1.5e300, "1.5E300"},
      {4294967295.0, "4294967295"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatJsonNumber(c.value), c.text) << c.value;
    std::string appended = "[";
    // The appending form must add exactly the same text after what the string already holds.
    AppendJsonNumber(appended, c.value);
    EXPECT_EQ(appended, "[" + std::string(c.text)) << c.value;
  }
}

TEST(PersistentJsonTest, StringEscapes) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"a/b", "\"a\\/b\""},
      {"caf\xC3\xA9", "\"caf\\u00e9\""},
      {"\b\t\n\f\r\"\\", "\"\\b\\t\\n\\f\\r\\\"\\\\\""},
      {std::string("\x01\x1F", 2), "\"\\u0001\\u001f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x7F", "\"\x7F\""},                           // DEL is printable ASCII here
      {"\xE2\x82\xAC", "\"\\u20ac\""},                // euro sign
      {"\xF0\x9F\x8E\xB5", "\"\\ud83c\\udfb5\""},     // outside the basic plane
      {"\xE9t\xC3", "\"\\ufffdt\\ufffd\""},           // bytes that are not UTF-8
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},             // overlong slash
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteJsonString(c.text, true), c.json) << c.text;
  }
  // Without the flag, the slash and UTF-8 bytes stay as they are.
  EXPECT_EQ(QuoteJsonString("a/b\xC3\xA9", false), "\"a/b\xC3\xA9\"");
}

TEST(PersistentJsonTest, LayoutOfNestedNodes) {
  auto root = TPersistentObject::Create();
  root->SetNumber("ID", 0);
  root->SetString("Name", "Studio/1");
  root->SetBoolean("Recording", true);
  root->SetNull("Error");
  auto list = TPersistentArray::Create();
  list->Add(TPersistentNode::Number(1.5));
  list->Add(TPersistentNode::Boolean(false));
  auto inner = TPersistentObject::Create();
  inner->SetString("k", "v");
  list->Add(inner);
  list->Add(TPersistentArray::Create());
  list->Add(TPersistentObject::Create());
  root->SetNode("List", list);
  root->SetNumber("ID", 7);  // a key set again keeps its place

  // With both flags set, lines end in CRLF and an object puts each key on its own indented line.
  // An array keeps its items on one line, though an object inside it opens its own indented block.
  EXPECT_EQ(root->AsJSon(true, true),
            "{\r\n"
            " \"ID\": 7,\r\n"
            " \"Name\": \"Studio\\/1\",\r\n"
            " \"Recording\": true,\r\n"
            " \"Error\": null,\r\n"
            " \"List\": [1.5,false,{\r\n"
            "   \"k\": \"v\"\r\n"
            "  },[],{}]\r\n"
            "}");
  // With both flags off the text is compact and the slash stays unescaped.
  EXPECT_EQ(root->AsJSon(false, false),
            "{\"ID\":7,\"Name\":\"Studio/1\",\"Recording\":true,\"Error\":null,"
            "\"List\":[1.5,false,{\"k\":\"v\"},[],{}]}");
  EXPECT_EQ(TPersistentObject::Create()->AsJSon(true, true), "{}");
  EXPECT_EQ(TPersistentArray::Create()->AsJSon(true, true), "[]");
}

// Answers written straight into text must read exactly as the tree would have written them:
// pages and scripts parse both, and tests compare them byte for byte.
TEST(PersistentJsonTest, TextWriterWritesWhatTheTreeWrites) {
  // The name mixes a quote, a slash, a tab, UTF-8 inside and outside the basic plane and a stray
  // byte, so both writers run through every escape path.
  const std::string name = "Studio/1 \"A\" caf\xC3\xA9 \xF0\x9F\x8E\xB5\t\xE9";
  auto tree = TPersistentArray::Create();
  std::string text;
  TJsonTextWriter json(text);
  json.BeginArray();
  for (int slot = 0; slot < 2; ++slot) {
    auto object = TPersistentObject::Create();
    json.BeginObject();
    object->SetNumber("ID", slot);
    json.Key("ID");
    json.Number(slot);
    object->SetString("Name", name);
    json.Key("Name");
    json.String(name);
    object->SetBoolean("Recording", slot == 1);
    json.Key("Recording");
    json.Boolean(slot == 1);
    object->SetNull("Loudness");
    json.Key("Loudness");
    json.Null();
    auto list = TPersistentArray::Create();
    json.Key("List");
    json.BeginArray();
    list->Add(TPersistentNode::Number(-23.456));
    json.Number(-23.456);
    auto inner = TPersistentObject::Create();
    inner->SetString("k", "v");
    list->Add(inner);
    json.BeginObject();
    json.Key("k");
    json.String("v");
    json.EndObject();
    list->Add(TPersistentArray::Create());
    json.BeginArray();
    json.EndArray();
    list->Add(TPersistentObject::Create());
    json.BeginObject();
    json.EndObject();
    json.EndArray();
    object->SetNode("List", list);
    json.EndObject();
    tree->Add(object);
  }
  json.EndArray();
  EXPECT_EQ(text, tree->AsJSon(true, true));

  for (const bool object : {false, true}) {
    std::string empty;
    TJsonTextWriter writer(empty);
    if (object) {
      writer.BeginObject();
      writer.EndObject();
    } else {
      writer.BeginArray();
      writer.EndArray();
    }
    EXPECT_EQ(empty, object ? "{}" : "[]");
  }
}

TEST(PersistentJsonTest, NodesAreSharedAndFreedWithTheirLastHolder) {
  std::weak_ptr<TPersistentNode> watch;
  {
    auto shared = TPersistentObject::Create();
    watch = shared;
    auto a = TPersistentArray::Create();
    auto b = TPersistentArray::Create();
    a->Add(shared);
    b->Add(shared);
    // Dropping the local pointer still leaves the object held by both arrays.
    shared.reset();
    EXPECT_FALSE(watch.expired());
  }
  // Once both arrays go out of scope their holds end and the object is freed.
  EXPECT_TRUE(watch.expired());
}

TEST(WebDateFormatsTest, FixedSeparators) {
  // The last argument is milliseconds: only the UTC ISO form writes them, as three digits before
  // Z, and zero still shows as .000.
  const TDateTime value = EncodeDateTime(2019, 8, 26, 14, 5, 0, 7);
  EXPECT_EQ(FormatLocalIsoDateTime(value), "2019-08-26T14:05:00");
  EXPECT_EQ(FormatUsDateTime(value), "08/26/2019 14:05:00");
  EXPECT_EQ(FormatUtcIsoDateTime(value), "2019-08-26T14:05:00.007Z");
  EXPECT_EQ(FormatUtcIsoDateTime(EncodeDateTime(2019, 8, 26, 12, 5, 0, 0)),
            "2019-08-26T12:05:00.000Z");
}

}  // namespace
}  // namespace velloran::web
