/*
 * Checks the text written for Prometheus-style scraping: how label values are escaped, how samples
 * follow their HELP and TYPE head, and how numbers are written.
 */
#include "web/MetricsText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velloran::web {
namespace {

// Only backslash, double quote and newline are escaped; other bytes, tabs and UTF-8 included, pass
// through unchanged.
TEST(MetricsTextTest, LabelValuesAreEscapedAndSamplesWrittenWithTheirFamilyHead) {
  struct Case {
    std::string value;
    const char* escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"Studio 1", "Studio 1"},
      {"a\\b\"c\nd", "a\\\\b\\\"c\\nd"},
      {"\"\"\n\\", "\\\"\\\"\\n\\\\"},
      {"caf\xC3\xA9 \t end", "caf\xC3\xA9 \t end"},  // UTF-8 and tabs stand as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TMetricsText::EscapeLabelValue(c.value), c.escaped) << c.value;
  }

  std::string text;
  // Each family head is a HELP line then a TYPE line; samples with empty label text are written
  // without braces.
  TMetricsText::AppendFamilyHead(text, "b_total", "counter", "B.");
  TMetricsText::AppendSample(text, "b_total",
                             TMetricsText::LabelText({{"slot", "0"}, {"name", "x\"y"}}), 3);
  TMetricsText::AppendSample(text, "b_total",
                             TMetricsText::LabelText({{"slot", "1"}, {"name", ""}}), 1e20);
  TMetricsText::AppendFamilyHead(text, "a", "gauge", "A.");
  TMetricsText::AppendSample(text, "a", "", 0.5);
  TMetricsText::AppendSample(text, "a", "", -3);
  EXPECT_EQ(text,
            "# HELP b_total B.\n# TYPE b_total counter\n"
            "b_total{slot=\"0\",name=\"x\\\"y\"} 3\n"
            "b_total{slot=\"1\",name=\"\"} 1e+20\n"
            "# HELP a A.\n# TYPE a gauge\n"
            "a 0.5\n"
            "a -3\n");
}

// Integral values print without a fraction and 15 significant digits are kept. From 1e15 up the
// exponent form is used, and NaN and the infinities use the format's own words.
TEST(MetricsTextTest, ValuesAreWrittenAsTheExpositionFormatReadsThem) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {2, "2"},
      {0.5, "0.5"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345, "123456789012345"},
      {1e15, "1e+15"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TMetricsText::FormatValue(c.value), c.text) << c.text;
  }
}

}  // namespace
}  // namespace velloran::web
