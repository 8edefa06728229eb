// Writes the configuration reference (docs/configuration.md) from the program's table of keys,
// or with --ini the commented default Velloran.ini of a new installation: to the file given as
// the last argument, or to standard output without one.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "app/ConfigReference.h"

int main(int argc, char** argv) {
  int arg = 1;
  const bool ini = arg < argc && std::strcmp(argv[arg], "--ini") == 0;
  if (ini) {
    ++arg;
  }
  const std::string text =
      ini ? velloran::app::ConfigDefaultIni() : velloran::app::ConfigReferenceMarkdown();
  if (arg >= argc) {
    std::cout << text;
    return std::cout ? 0 : 1;
  }
  std::ofstream out(argv[arg], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "velloran_config_reference: cannot write %s\n", argv[arg]);
    return 1;
  }
  return 0;
}
