#include "web/MetricsText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace velloran::web {

std::string TMetricsText::EscapeLabelValue(const std::string& value) {
  std::string out;
  AppendEscapedLabelValue(out, value);
  return out;
}

void TMetricsText::AppendEscapedLabelValue(std::string& out, const std::string& value) {
  size_t pos = 0;
  while (pos < value.size()) {
    // Runs that need no escape are copied whole.
    const size_t special = value.find_first_of("\\\"\n", pos);
    const size_t plain = special == std::string::npos ? value.size() : special;
    out.append(value, pos, plain - pos);
    if (plain == value.size()) {
      break;
    }
    const char c = value[plain];
    out += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : "\\n";
    pos = plain + 1;
  }
}

std::string TMetricsText::FormatValue(double value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

void TMetricsText::AppendValue(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  // Whole numbers (flags, counters, byte counts: most samples) as "%.0f" writes them, without
  // the formatting machinery; the conversion back tells a whole number without a call to floor.
  if (!std::signbit(value) && value < 1e15) {
    const auto whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) == value) {
      char text[24];
      const auto [end, error] = std::to_chars(text, text + sizeof text, whole);
      out.append(text, end);
      return;
    }
  }
  char text[32];
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);  // negative, also -0
  } else {
    std::snprintf(text, sizeof text, "%.15g", value);
  }
  out += text;
}

std::string TMetricsText::LabelText(const Labels& labels) {
  std::string out;
  for (const auto& [key, labelValue] : labels) {
    if (!out.empty()) {
      out += ',';
    }
    out.append(key).append("=\"");
    AppendEscapedLabelValue(out, labelValue);
    out += '"';
  }
  return out;
}

void TMetricsText::AppendFamilyHead(std::string& out, std::string_view name, const char* type,
                                    std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n# TYPE ");
  out.append(name).append(" ").append(type).append("\n");
}

void TMetricsText::AppendSample(std::string& out, std::string_view name, std::string_view labelText,
                                double value) {
  out.append(name);
  if (!labelText.empty()) {
    out += '{';
    out.append(labelText);
    out += '}';
  }
  out += ' ';
  AppendValue(out, value);
  out += '\n';
}

void TMetricsText::AppendLine(std::string& out, std::string_view lineStart, double value) {
  out.append(lineStart);
  AppendValue(out, value);
  out += '\n';
}

}  // namespace velloran::web
