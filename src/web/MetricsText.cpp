#include "web/MetricsText.h"

#include <cmath>
#include <cstdio>

namespace velloran::web {

std::string TMetricsText::EscapeLabelValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string TMetricsText::FormatValue(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

void TMetricsText::Add(const std::string& name, const char* type, const std::string& help,
                       const Labels& labels, double value) {
  auto it = families_.find(name);
  if (it == families_.end()) {
    order_.push_back(name);
    it = families_
             .emplace(name,
                      Family{"# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n",
                             std::string()})
             .first;
  }
  std::string& out = it->second.samples;
  out += name;
  if (!labels.empty()) {
    out += '{';
    bool first = true;
    for (const auto& [key, labelValue] : labels) {
      if (!first) {
        out += ',';
      }
      first = false;
      out += key + "=\"" + EscapeLabelValue(labelValue) + "\"";
    }
    out += '}';
  }
  out += ' ' + FormatValue(value) + '\n';
}

std::string TMetricsText::Text() const {
  std::string out;
  for (const std::string& name : order_) {
    const Family& family = families_.at(name);
    out += family.head + family.samples;
  }
  return out;
}

}  // namespace velloran::web
