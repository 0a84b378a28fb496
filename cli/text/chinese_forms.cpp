#include "text/chinese_forms.h"

#include <opencc.h>

namespace {

constexpr const char* kTable = "s2tw.json";

// The UTF-8 characters of `text`, one string each.
std::vector<std::string> charactersOf(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace

struct TraditionalForms::Table {
  opencc_t handle = reinterpret_cast<opencc_t>(-1);
  std::string error;
};

TraditionalForms::TraditionalForms() : table_(new Table) {
  table_->handle = opencc_open(kTable);
  if (table_->handle == reinterpret_cast<opencc_t>(-1)) {
    const char* reason = opencc_error();
    table_->error = std::string("the Chinese conversion table ") + kTable + " did not load (" +
                    (reason != nullptr ? reason : "no reason given") +
                    "): install it with 'apt-get install libopencc1.1 libopencc-data'";
  }
}

TraditionalForms::~TraditionalForms() {
  if (ready()) opencc_close(table_->handle);
}

bool TraditionalForms::ready() const { return table_->handle != reinterpret_cast<opencc_t>(-1); }
const std::string& TraditionalForms::error() const { return table_->error; }

std::string TraditionalForms::convert(const std::string& text) const {
  if (!ready() || text.empty()) return text;
  char* converted = opencc_convert_utf8(table_->handle, text.data(), text.size());
  if (converted == nullptr) return text;
  std::string out = converted;
  opencc_convert_utf8_free(converted);
  return out;
}

OcrLine TraditionalForms::convert(const OcrLine& line) const {
  OcrLine out = line;
  if (!ready()) return out;
  out.text = convert(line.text);
  std::string joined;
  for (const OcrSymbol& symbol : line.symbols) joined += symbol.text;
  const std::vector<std::string> whole = charactersOf(convert(joined));
  const bool oneForOne = whole.size() == line.symbols.size();
  for (std::size_t i = 0; i < out.symbols.size(); ++i)
    out.symbols[i].text = oneForOne ? whole[i] : convert(out.symbols[i].text);
  return out;
}
