// Writes the configuration reference (docs/configuration.md) from the program's table of keys:
// to the file given as the only argument, or to standard output without one.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "app/ConfigReference.h"

int main(int argc, char** argv) {
  const std::string page = velloran::app::ConfigReferenceMarkdown();
  if (argc < 2) {
    std::cout << page;
    return std::cout ? 0 : 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  if (!out) {
    std::fprintf(stderr, "velloran_config_reference: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
