// A warning of lumire-extract: one line on stderr; the run goes on.
#pragma once

#include <string>

void warn(const std::string& text);
