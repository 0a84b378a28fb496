#include "text/ocr_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <cstring>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace {

// Debian's libtesseract5 looks here when TESSDATA_PREFIX is not set.
constexpr const char* kDefaultDataDirectory = "/usr/share/tesseract-ocr/5/tessdata";

bool isFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> codesOf(const std::string& lang) {
  std::vector<std::string> codes;
  std::size_t start = 0;
  while (start <= lang.size()) {
    std::size_t end = lang.find('+', start);
    if (end == std::string::npos) end = lang.size();
    codes.push_back(lang.substr(start, end - start));
    start = end + 1;
  }
  return codes;
}

}  // namespace

struct OcrEngine::Api {
  tesseract::TessBaseAPI tess;
  bool ready = false;
};

OcrEngine::OcrEngine() : api_(new Api) {}
OcrEngine::~OcrEngine() {
  if (api_->ready) api_->tess.End();
}

std::string languagePackage(const std::string& code) {
  std::string name = "tesseract-ocr-";
  for (char c : code) name.push_back(c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return name;
}

std::string languageDataDirectory() {
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  if (prefix != nullptr && *prefix != '\0') {
    // The library takes TESSDATA_PREFIX as the data directory itself, or as
    // its parent holding tessdata/.
    std::string dir = prefix;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    struct stat info;
    if (stat((dir + "/tessdata").c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return dir + "/tessdata";
    return dir;
  }
  return kDefaultDataDirectory;
}

LanguageCheck checkLanguages(const std::string& lang, const std::string& dataDirectory) {
  LanguageCheck check;
  const std::string dir = dataDirectory.empty() ? languageDataDirectory() : dataDirectory;
  for (const std::string& code : codesOf(lang)) {
    bool valid = !code.empty();
    for (char c : code) {
      valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
    }
    if (!valid) {
      check.ok = false;
      check.message = "--lang '" + lang + "': '" + code + "' is not a language code (e.g. eng, deu, chi_sim, eng+fra)";
      return check;
    }
    if (isFile(dir + "/" + code + ".traineddata")) continue;
    check.ok = false;
    check.missing.push_back(code);
    check.packages.push_back(languagePackage(code));
  }
  if (!check.ok) {
    std::string codes, packages;
    for (std::size_t i = 0; i < check.missing.size(); ++i) {
      codes += (i ? ", " : "") + check.missing[i];
      packages += (i ? " " : "") + check.packages[i];
    }
    check.message = "no OCR language data for " + codes + " in " + dir + ": install it with 'apt-get install " +
                    packages + "'";
  }
  return check;
}

bool OcrEngine::open(const std::string& lang, std::string& error) {
  if (api_->ready) {
    error = "the OCR engine is already open";
    return false;
  }
  const LanguageCheck check = checkLanguages(lang);
  if (!check.ok) {
    error = check.message;
    return false;
  }
  if (api_->tess.Init(nullptr, lang.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    error = "the OCR engine could not load the language data for '" + lang + "' from " + languageDataDirectory();
    return false;
  }
  // A page holds one line (prepareLines splits them). Measured (see
  // src/text/page.cpp): single line and single block read these pages
  // equally well; single line keeps the engine from looking for columns.
  api_->tess.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  // Pages are always black on white: reading them again inverted only costs.
  api_->tess.SetVariable("tessedit_do_invert", "0");
  api_->ready = true;
  return true;
}

void OcrEngine::setLayout(Layout layout) {
  api_->tess.SetPageSegMode(layout == Layout::SingleLine ? tesseract::PSM_SINGLE_LINE : tesseract::PSM_SINGLE_BLOCK);
}

OcrLine OcrEngine::read(const GreyPicture& page) {
  OcrLine line;
  // A page under 8 pixels on a side holds no lettering (prepareLines never
  // makes one); the engine would still read a mark such as '_' in it.
  if (!api_->ready || page.width < 8 || page.height < 8 ||
      page.pixels.size() < static_cast<std::size_t>(page.width) * page.height) {
    return line;
  }
  tesseract::TessBaseAPI& tess = api_->tess;
  tess.SetImage(page.pixels.data(), page.width, page.height, 1, page.width);
  // The pages carry no resolution; the engine's size-based filters assume
  // print, and the lettering has the size of 12-point print at 300 dpi.
  tess.SetSourceResolution(300);
  if (tess.Recognize(nullptr) == 0) {
    std::unique_ptr<char[]> text(tess.GetUTF8Text());
    if (text) line.text = text.get();
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == ' ')) line.text.pop_back();
    line.confidence = line.text.empty() ? 0 : std::max(0, tess.MeanTextConf());
    std::unique_ptr<tesseract::ResultIterator> it(tess.GetIterator());
    if (it && !line.text.empty()) {
      do {
        std::unique_ptr<char[]> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
        if (!symbol || symbol[0] == '\0') continue;
        OcrSymbol read;
        read.text = symbol.get();
        read.confidence = std::clamp(static_cast<int32_t>(std::lround(it->Confidence(tesseract::RIL_SYMBOL))), 0, 100);
        int left = 0, top = 0, right = 0, bottom = 0;
        if (it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom)) {
          read.left = left;
          read.right = std::max(left, right - 1);
        }
        line.symbols.push_back(std::move(read));
      } while (it->Next(tesseract::RIL_SYMBOL));
    }
  }
  tess.Clear();
  return line;
}

void limitOcrThreads(char** argv) {
  const char* limit = std::getenv("OMP_THREAD_LIMIT");
  if (limit != nullptr && std::strcmp(limit, "1") == 0) return;
  if (argv == nullptr || argv[0] == nullptr) return;
  if (setenv("OMP_THREAD_LIMIT", "1", 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Not re-executed: the engine still works, with OpenMP's threads.
}
