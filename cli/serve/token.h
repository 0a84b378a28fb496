// The secret of a --serve page: 128 random bits from the system, as 32
// lowercase hex digits, and a comparison that takes the same time wherever
// the texts differ.
#pragma once

#include <string>

// Throws CliError when the system gives no random bytes.
std::string newServeToken();

bool sameToken(const std::string& given, const std::string& token);
