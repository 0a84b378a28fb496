/*
 * Draws the random token that guards a served page and checks the text a request gives against it.
 */
#include "token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "process/cli_error.h"

std::string newServeToken() {
  uint8_t bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // A call may return fewer bytes than asked for, so the loop continues from what has arrived.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw CliError("lumire-extract: --serve: the system gives no random bytes for the page's token");
    got += static_cast<std::size_t>(n);
  }
  static const char* const hex = "0123456789abcdef";
  std::string token;
  for (const uint8_t b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

bool sameToken(const std::string& given, const std::string& token) {
  // An empty token matches nothing, not even an empty text.
  if (token.empty() || given.size() != token.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    differ |= static_cast<unsigned char>(given[i] ^ token[i]);
  return differ == 0;
}
