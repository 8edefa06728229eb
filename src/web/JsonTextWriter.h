#pragma once
// TJsonTextWriter: the program's one JSON writer. It writes JSON text straight into a string:
// by default CR LF and one space per level, each object member on its own line, array elements
// on one line, text escaped to pure ASCII; without indent all on one line, without escape the
// text as UTF-8. Answers made many times a second use it directly, where building a tree first
// costs more than the answer; TPersistentNode::AsJSon writes its tree through it, so both give
// the same bytes.
// Usage: Begin/End of objects and arrays nested as the text nests; inside an object, Key before
// each value. Misnesting is the caller's fault and is not checked beyond debug assertions.
// Thread contract: one writer and its string belong to one thread.
#include <string>
#include <string_view>
#include <vector>

namespace velloran::web {

class TJsonTextWriter {
 public:
  explicit TJsonTextWriter(std::string& out);
  // Goes on inside depth arrays already open, before their first element: the text written is
  // that element as it stands at that depth (its indentation; no comma before it).
  TJsonTextWriter(std::string& out, size_t depth);
  // As above, with the layout chosen: indent (else one line, "key":value) and escape (else the
  // text as it is, only what JSON requires escaped).
  TJsonTextWriter(std::string& out, size_t depth, bool indent, bool escape);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);
  void String(std::string_view text);
  void Number(double value);
  void Boolean(bool value);
  void Null();

 private:
  struct Frame {
    bool object;
    bool empty;
  };
  // Separates an array element from the one before it (object members: see Key).
  void BeforeValue();
  void Begin(bool object, char open);
  void End(char close);
  void NewLine(size_t level);

  std::string& out_;
  std::vector<Frame> open_;
  bool indent_ = true;
  bool escape_ = true;
};

}  // namespace velloran::web
