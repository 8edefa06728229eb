#pragma once
// Text in the Prometheus exposition format (version 0.0.4): each family once with its HELP and
// TYPE lines, then its samples; label values escaped (backslash, double quote, line feed), so
// slot names of any text are safe. Families are written in the order they are first used.
// Thread contract: a plain value owned by one thread.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velloran::web {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

class TMetricsText {
 public:
  using Labels = std::vector<std::pair<std::string, std::string>>;

  // type: "gauge" or "counter" (a counter's name ends in "_total").
  void Add(std::string_view name, const char* type, std::string_view help, const Labels& labels,
           double value);
  // As above with the labels already written by LabelText (a scrape writes the same labels
  // for each of a slot's families).
  void AddWithLabelText(std::string_view name, const char* type, std::string_view help,
                        std::string_view labelText, double value);
  std::string Text() const;

  // The labels as they stand between the braces: key="escaped value",...
  static std::string LabelText(const Labels& labels);

  static std::string EscapeLabelValue(const std::string& value);
  static std::string FormatValue(double value);
  // As the two above, appended to out (a scrape writes hundreds of samples).
  static void AppendEscapedLabelValue(std::string& out, const std::string& value);
  static void AppendValue(std::string& out, double value);

 private:
  struct Family {
    std::string name;
    std::string head;
    std::string samples;
  };
  Family& FamilyOf(std::string_view name, const char* type, std::string_view help);

  std::vector<Family> families_;                       // in the order first used
  std::map<std::string, size_t, std::less<>> byName_;  // index into families_
  size_t next_ = 0;  // the family after the last one used: a slot's families come in order
};

}  // namespace velloran::web
