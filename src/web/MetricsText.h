#pragma once
// Text in the Prometheus exposition format (version 0.0.4), in pieces: a family's HELP and TYPE
// lines, its samples with their labels, label values escaped (backslash, double quote, line
// feed) so slot names of any text are safe. The writer puts each family's head once before its
// samples.
// Thread contract: functions without state; any thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velloran::web {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

class TMetricsText {
 public:
  using Labels = std::vector<std::pair<std::string, std::string>>;

  // The labels as they stand between the braces: key="escaped value",...
  static std::string LabelText(const Labels& labels);
  // The HELP and TYPE lines of a family; type: "gauge" or "counter" (a counter's name ends in
  // "_total").
  static void AppendFamilyHead(std::string& out, std::string_view name, const char* type,
                               std::string_view help);
  // One sample, with labels from LabelText ("" for none).
  static void AppendSample(std::string& out, std::string_view name, std::string_view labelText,
                           double value);

  // One sample whose line begins with lineStart (the name, the labels and the space).
  static void AppendLine(std::string& out, std::string_view lineStart, double value);

  static std::string EscapeLabelValue(const std::string& value);
  static std::string FormatValue(double value);
  // As the two above, appended to out (a scrape writes hundreds of samples).
  static void AppendEscapedLabelValue(std::string& out, const std::string& value);
  static void AppendValue(std::string& out, double value);
};

}  // namespace velloran::web
