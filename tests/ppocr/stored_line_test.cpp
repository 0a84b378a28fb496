// The engine reads a stored line page (made by prepareLines from a line that
// libass drew) with the runtime built for this processor: the runtime's
// function table, the model and the decoding work alike on each.
#include "text/ppocr_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// A binary PGM (P5, 8-bit) as a grey picture; 0x0 when it is not one.
GreyPicture readPgm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  in.get();
  GreyPicture page;
  if (magic != "P5" || maximum != 255 || width <= 0 || height <= 0) return page;
  page.pixels.resize(static_cast<std::size_t>(width) * height);
  in.read(reinterpret_cast<char*>(page.pixels.data()), static_cast<std::streamsize>(page.pixels.size()));
  if (!in) return GreyPicture();
  page.width = width;
  page.height = height;
  return page;
}

TEST(PpOcrStoredLine, ReadsExactlyWithTheRuntimeOfThisProcessor) {
  const GreyPicture page = readPgm(std::string(LUMIRE_TEST_DATA_DIR) + "/ppocr/line.pgm");
  ASSERT_EQ(page.width, 404);
  ASSERT_EQ(page.height, 60);
  std::string error;
  for (const int threads : {1, 2}) {
    PpOcrSettings settings;
    settings.threads = threads;
    const std::shared_ptr<PpOcrModel> model = PpOcrModel::open(ppocrFiles(LUMIRE_PPOCR_DIR), settings, error);
    ASSERT_NE(model, nullptr) << error;
    EXPECT_EQ(model->classes(), 6625);
    const OcrLine line = model->read(page, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(line.text, "白日依山尽，黄河入海流。") << threads << " threads";
    EXPECT_GT(line.confidence, 90);
  }
}

}  // namespace
