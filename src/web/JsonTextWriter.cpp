#include "web/JsonTextWriter.h"

#include <cassert>

#include "web/PersistentJson.h"

namespace velloran::web {

TJsonTextWriter::TJsonTextWriter(std::string& out) : out_(out) {
  open_.reserve(8);
}

TJsonTextWriter::TJsonTextWriter(std::string& out, size_t depth) : out_(out) {
  open_.reserve(depth + 8);
  open_.assign(depth, Frame{false, true});
}

TJsonTextWriter::TJsonTextWriter(std::string& out, size_t depth, bool indent, bool escape)
    : TJsonTextWriter(out, depth) {
  indent_ = indent;
  escape_ = escape;
}

void TJsonTextWriter::NewLine(size_t level) {
  if (indent_) {
    out_ += "\r\n";
    out_.append(level, ' ');
  }
}

void TJsonTextWriter::BeforeValue() {
  if (open_.empty() || open_.back().object) {
    return;  // the top-level value, or an object member whose key is written
  }
  if (!open_.back().empty) {
    out_ += ',';
  }
  open_.back().empty = false;
}

void TJsonTextWriter::Begin(bool object, char open) {
  BeforeValue();
  out_ += open;
  open_.push_back({object, true});
}

void TJsonTextWriter::End(char close) {
  assert(!open_.empty());
  const bool object = open_.back().object;
  const bool empty = open_.back().empty;
  open_.pop_back();
  // An object's closing brace stands on a line of its own at the object's level.
  if (object && !empty) {
    NewLine(open_.size());
  }
  out_ += close;
}

void TJsonTextWriter::BeginObject() {
  Begin(true, '{');
}

void TJsonTextWriter::EndObject() {
  End('}');
}

void TJsonTextWriter::BeginArray() {
  Begin(false, '[');
}

void TJsonTextWriter::EndArray() {
  End(']');
}

void TJsonTextWriter::Key(std::string_view name) {
  assert(!open_.empty() && open_.back().object);
  if (!open_.back().empty) {
    out_ += ',';
  }
  open_.back().empty = false;
  NewLine(open_.size());
  AppendJsonString(out_, name, escape_);
  out_ += indent_ ? ": " : ":";
}

void TJsonTextWriter::String(std::string_view text) {
  BeforeValue();
  AppendJsonString(out_, text, escape_);
}

void TJsonTextWriter::Number(double value) {
  BeforeValue();
  AppendJsonNumber(out_, value);
}

void TJsonTextWriter::Boolean(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void TJsonTextWriter::Null() {
  BeforeValue();
  out_ += "null";
}

}  // namespace velloran::web
