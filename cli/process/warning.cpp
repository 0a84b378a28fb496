/*
 * Prints the text on stderr behind a fixed prefix, adding the newline.
 */
#include "process/warning.h"

#include <cstdio>

void warn(const std::string& text) { std::fprintf(stderr, "lumire-extract: warning: %s\n", text.c_str()); }
