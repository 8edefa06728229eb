#pragma once
// TJsonTextWriter: writes JSON text straight into a string, in exactly the form
// TPersistentNode::AsJSon(true, true) gives the same tree (CR LF and one space per level, each
// object member on its own line, array elements on one line, text escaped to pure ASCII), for
// answers made many times a second where building the tree first costs more than the answer.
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
};

}  // namespace velloran::web
