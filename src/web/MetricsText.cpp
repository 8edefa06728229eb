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
  char text[32];
  if (value == std::floor(value) && std::fabs(value) < 1e15 && !std::signbit(value)) {
    // A whole number as "%.0f" writes it, without the formatting machinery.
    const auto [end, error] = std::to_chars(text, text + sizeof text, static_cast<int64_t>(value));
    out.append(text, end);
    return;
  }
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);  // negative, also -0
  } else {
    std::snprintf(text, sizeof text, "%.15g", value);
  }
  out += text;
}

void TMetricsText::Add(std::string_view name, const char* type, std::string_view help,
                       const Labels& labels, double value) {
  auto it = families_.find(name);
  if (it == families_.end()) {
    order_.emplace_back(name);
    std::string head;
    head.append("# HELP ").append(name).append(" ").append(help).append("\n# TYPE ");
    head.append(name).append(" ").append(type).append("\n");
    it = families_.emplace(std::string(name), Family{std::move(head), std::string()}).first;
  }
  std::string& out = it->second.samples;
  out.append(name);
  if (!labels.empty()) {
    out += '{';
    bool first = true;
    for (const auto& [key, labelValue] : labels) {
      if (!first) {
        out += ',';
      }
      first = false;
      out.append(key).append("=\"");
      AppendEscapedLabelValue(out, labelValue);
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  AppendValue(out, value);
  out += '\n';
}

std::string TMetricsText::Text() const {
  std::string out;
  size_t size = 0;
  for (const auto& [name, family] : families_) {
    size += family.head.size() + family.samples.size();
  }
  out.reserve(size);
  for (const std::string& name : order_) {
    const Family& family = families_.find(name)->second;
    out += family.head;
    out += family.samples;
  }
  return out;
}

}  // namespace velloran::web
