/*
 * Turns the Simplified characters of a text or an OCR reading into Traditional ones and keeps
 * those that are Traditional already. Both convert methods split their input into characters and
 * leave the choice to convertCharacters, which returns exactly one string for each it was given.
 * The two OpenCC tables are opened in the constructor and held until destruction; if either is
 * missing, text passes through unchanged.
 */
#include "text/chinese_forms.h"

#include <opencc.h>

namespace {

// Taiwan-standard Traditional forms to Simplified ones, and back.
constexpr const char* kToSimplified = "tw2s.json";
constexpr const char* kToTraditional = "s2tw.json";

// opencc_open reports failure with this value and not with null, so handles are compared with it.
const opencc_t kNoTable = reinterpret_cast<opencc_t>(-1);

// The UTF-8 characters of `text`, one string each.
std::vector<std::string> charactersOf(const std::string& text) {
  // Bytes of the form 10xxxxxx continue a character: the six bytes of 长风 give two strings of
  // three. Joined again, the pieces always equal the input, even when it is malformed.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string converted(opencc_t table, const std::string& text) {
  if (text.empty()) return text;
  char* out = opencc_convert_utf8(table, text.data(), text.size());
  // A failed conversion falls back to the input. The buffer of a successful one belongs to the
  // caller and goes back through OpenCC's own free function.
  if (out == nullptr) return text;
  std::string result = out;
  opencc_convert_utf8_free(out);
  return result;
}

}  // namespace

struct TraditionalForms::Table {
  opencc_t toSimplified = kNoTable;
  opencc_t toTraditional = kNoTable;
  std::string error;
};

TraditionalForms::TraditionalForms() : table_(new Table) {
  for (auto [handle, name] : {std::pair<opencc_t*, const char*>{&table_->toSimplified, kToSimplified},
                              std::pair<opencc_t*, const char*>{&table_->toTraditional, kToTraditional}}) {
    *handle = opencc_open(name);
    // Only the first failure is kept, and its reason is fetched before another OpenCC call can
    // replace it.
    if (*handle != kNoTable || !table_->error.empty()) continue;
    const char* reason = opencc_error();
    table_->error = std::string("the Chinese conversion table ") + name + " did not load (" +
                    (reason != nullptr ? reason : "no reason given") +
                    "): install it with 'apt-get install libopencc1.1 libopencc-data'";
  }
}

TraditionalForms::~TraditionalForms() {
  // One table may have loaded without the other, so each is tested by itself.
  if (table_->toSimplified != kNoTable) opencc_close(table_->toSimplified);
  if (table_->toTraditional != kNoTable) opencc_close(table_->toTraditional);
}

bool TraditionalForms::ready() const { return table_->toSimplified != kNoTable && table_->toTraditional != kNoTable; }
const std::string& TraditionalForms::error() const { return table_->error; }

std::vector<std::string> TraditionalForms::convertCharacters(const std::vector<std::string>& characters) const {
  if (!ready()) return characters;
  std::string joined;
  for (const std::string& c : characters) joined += c;
  // The whole line in Simplified forms and back: the phrase tables see the
  // words whole, whatever forms the reading mixed.
  const std::vector<std::string> line = charactersOf(converted(table_->toTraditional, converted(table_->toSimplified, joined)));
  // Positions in the converted line can be trusted only when the counts agree. An element of two
  // characters, or a phrase that changes length, breaks this, and each element is then converted
  // alone, without its context.
  const bool oneForOne = line.size() == characters.size();
  std::vector<std::string> out;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string& c = characters[i];
    // A Traditional form the reader read stays as it was read.
    if (converted(table_->toSimplified, c) != c) {
      out.push_back(c);
    } else {
      out.push_back(oneForOne ? line[i] : converted(table_->toTraditional, c));
    }
  }
  return out;
}

std::string TraditionalForms::convert(const std::string& text) const {
  std::string out;
  for (const std::string& c : convertCharacters(charactersOf(text))) out += c;
  return out;
}

OcrLine TraditionalForms::convert(const OcrLine& line) const {
  OcrLine out = line;
  if (!ready()) return out;
  // Without symbols there is only the text to convert. Otherwise the text is rebuilt from the
  // symbols, so that the two agree.
  if (line.symbols.empty()) {
    out.text = convert(line.text);
    return out;
  }
  std::vector<std::string> characters;
  for (const OcrSymbol& symbol : line.symbols) characters.push_back(symbol.text);
  const std::vector<std::string> forms = convertCharacters(characters);
  out.text.clear();
  for (std::size_t i = 0; i < out.symbols.size(); ++i) {
    out.symbols[i].text = forms[i];
    out.text += forms[i];
  }
  return out;
}
