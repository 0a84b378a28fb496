// Measures the PP-OCR engine on Chinese subtitles drawn by libass over frames
// of real footage (Debian's opencv-doc clip): the character error rate of
// each kind of page the engine could be given, and the reading speed of the
// ways to share the runtime between OCR workers. Not a test: run by hand; its
// figures are quoted where the choices are made (cli/ppocr_engine.cpp,
// cli/text_outputs.cpp).
//
//   LUMIRE_PPOCR_DIR=build/default/lib/lumire-extract build/default/tests/ocr/ppocr_measure [WORKERS...]
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "image/lettering_picture.h"
#include "image/post_process.h"
#include "text/ppocr_engine.h"
#include "support/temp_dir.h"
#include "text/clean_text.h"
#include "text/rendered_subtitle.h"

namespace {

constexpr const char* kFootage = "/usr/share/doc/opencv-doc/examples/data/Megamind.avi";

struct Sample {
  std::string truth;
  std::vector<Pixel32> frame;   // the picture as drawn, packed (row 0 the bottom line)
  std::vector<Pixel32> clean;   // the footage alone
  std::vector<uint8_t> mask;    // 1 where the lettering changed the picture
  rendered::Classified classified;
};

// One line drawn by libass over a frame of the footage `seconds` in, softened
// and speckled when `degrade`, keyed on white and classified.
std::string draw(const std::string& text, int width, int height, int fontSize, double seconds, bool degrade,
                 Sample& out) {
  rendered::Subtitle s;
  s.width = width;
  s.height = height;
  s.font = "Noto Sans CJK SC";
  s.fontSize = fontSize;
  s.text = text;
  TempDir dir;
  const std::string script = dir.file("line.ass");
  std::FILE* f = std::fopen(script.c_str(), "wb");
  if (f == nullptr) return "cannot write " + script;
  const std::string ass = rendered::assScript(s);
  std::fwrite(ass.data(), 1, ass.size(), f);
  std::fclose(f);
  const std::string footage = std::string("movie=") + kFootage + ":seek_point=" + std::to_string(seconds) +
                              ",setpts=PTS-STARTPTS,scale=" + std::to_string(width) + ":" + std::to_string(height);
  const std::string soften = degrade ? ",gblur=sigma=0.7,noise=alls=14:allf=t:all_seed=7" : "";
  std::string error = lettering::renderPacked(width, height, footage + ",subtitles=" + script + soften, out.frame);
  if (error.empty()) error = lettering::renderPacked(width, height, footage + soften, out.clean);
  if (!error.empty()) return error;
  // The lettering's mask: where the drawn frame differs from the footage
  // alone (fill, outline and soft edge), as the tracker's vote over a
  // subtitle's frames finds it. Keyed close to white inside it.
  std::vector<Pixel32> keyed = out.frame;
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    int32_t difference = 0;
    for (int shift = 0; shift < 24; shift += 8)
      difference += std::abs(static_cast<int32_t>((out.frame[i] >> shift) & 0xFF) -
                             static_cast<int32_t>((out.clean[i] >> shift) & 0xFF));
    out.mask.push_back(difference > 48 ? 1 : 0);
    if (difference <= 48) keyed[i] = 0;
  }
  lettering::keyOnWhite(keyed, 200);
  out.classified.width = width;
  out.classified.height = height;
  out.classified.words.assign(keyed.size(), 0);
  postProcess(keyed.data(), width, height, out.classified.words.data(), out.classified.box,
              ClassSettings{127, 63, true, true});
  out.truth = text;
  return {};
}

// The grey page of a line from the drawn frame: the picture's luma where the
// lettering's mask (grown by `grow` pixels) lies, black elsewhere, with the
// page's margin around it.
GreyPicture greyPage(const Sample& s, const LinePicture& line, int32_t grow) {
  const int32_t w = s.classified.width, h = s.classified.height;
  const int32_t margin = line.box.height() * ppocrPageSettings().margin / ppocrPageSettings().lineHeight;
  GreyPicture page;
  page.width = line.box.width() + 2 * margin;
  page.height = line.box.height() + 2 * margin;
  page.pixels.assign(static_cast<std::size_t>(page.width) * page.height, 0);
  auto inMask = [&](int32_t x, int32_t y) {
    for (int32_t dy = -grow; dy <= grow; ++dy)
      for (int32_t dx = -grow; dx <= grow; ++dx) {
        const int32_t xx = x + dx, yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
        if (s.mask[static_cast<std::size_t>(h - 1 - yy) * w + xx] != 0) return true;
      }
    return false;
  };
  for (int32_t py = 0; py < page.height; ++py)
    for (int32_t px = 0; px < page.width; ++px) {
      const int32_t x = line.box.left - margin + px, y = line.box.top - margin + py;
      if (x < 0 || y < 0 || x >= w || y >= h || !inMask(x, y)) continue;
      const Pixel32 p = s.frame[static_cast<std::size_t>(h - 1 - y) * w + x];
      const int32_t luma = (77 * ((p >> 16) & 0xFF) + 150 * ((p >> 8) & 0xFF) + 29 * (p & 0xFF)) >> 8;
      page.pixels[static_cast<std::size_t>(py) * page.width + px] = static_cast<uint8_t>(luma);
    }
  return page;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> lines = {
      "床前明月光，疑是地上霜。", "举头望明月，低头思故乡。", "白日依山尽，黄河入海流。", "欲穷千里目，更上一层楼。",
      "春眠不觉晓，处处闻啼鸟。", "夜来风雨声，花落知多少。", "独在异乡为异客，每逢佳节倍思亲。", "慈母手中线，游子身上衣。",
      "葡萄美酒夜光杯，欲饮琵琶马上催。", "空山不见人，但闻人语响。", "己所不欲，勿施于人。", "千里之行，始于足下。"};
  const struct {
    int width, height, fontSize;
  } sizes[] = {{854, 480, 26}, {854, 480, 32}, {1280, 720, 40}, {1280, 720, 48}, {1920, 1080, 60}, {1920, 1080, 72}};
  std::vector<Sample> samples;
  int n = 0;
  for (const std::string& text : lines)
    for (int k = 0; k < 2; ++k, ++n) {
      const auto& size = sizes[n % 6];
      Sample s;
      const std::string error = draw(text, size.width, size.height, size.fontSize, 0.5 + 0.6 * n, k == 1, s);
      if (!error.empty()) {
        std::fprintf(stderr, "ppocr_measure: %s\n", error.c_str());
        return 1;
      }
      samples.push_back(std::move(s));
    }

  std::string error;
  PpOcrSettings upright, inverted;
  inverted.inverted = true;
  const std::shared_ptr<PpOcrModel> model = PpOcrModel::open(ppocrFiles(), upright, error);
  const std::shared_ptr<PpOcrModel> invertedModel = PpOcrModel::open(ppocrFiles(), inverted, error);
  if (!model || !invertedModel) {
    std::fprintf(stderr, "ppocr_measure: %s\n", error.c_str());
    return 1;
  }

  // Pages: the classified page (black on white) read as it is and inverted,
  // and grey pages from the frame inside the mask grown by 1 and 3 pixels.
  const char* kinds[] = {"classified, black on white", "classified, inverted", "grey from the frame, in the mask",
                         "grey from the frame, mask + 2"};
  double errors[4] = {}, characters = 0, time[4] = {};
  std::vector<GreyPicture> pages;
  for (const Sample& s : samples) {
    const rendered::Classified& c = s.classified;
    const std::vector<LinePicture> found = prepareLines(c.words.data(), c.width, c.height, c.box, ppocrPageSettings());
    characters += static_cast<double>(s.truth.size()) / 3;
    for (int kind = 0; kind < 4; ++kind) {
      std::string read;
      const auto begin = std::chrono::steady_clock::now();
      for (const LinePicture& line : found) {
        const GreyPicture page = kind < 2 ? line.page : greyPage(s, line, kind == 2 ? 0 : 2);
        if (kind == 0) pages.push_back(page);
        read += cleanText((kind == 1 || kind >= 2 ? invertedModel : model)->read(kind >= 2 ? page : page).text);
      }
      time[kind] += seconds(begin);
      errors[kind] += rendered::characterErrorRate(read, s.truth) * static_cast<double>(s.truth.size()) / 3;
    }
  }
  std::printf("%zu lines, %.0f characters\n", samples.size(), characters);
  for (int kind = 0; kind < 4; ++kind)
    std::printf("  %-32s CER %.2f %%  %.1f ms a line\n", kinds[kind], 100.0 * errors[kind] / characters,
                1000.0 * time[kind] / samples.size());

  // Reading speed: `workers` threads reading the pages, each with a session
  // of its own on one runtime thread, or all sharing one session; and one
  // reader on a session with `workers` runtime threads.
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
  if (counts.empty()) counts = {1, 2, 4};
  constexpr int kRounds = 4;
  for (const int workers : counts) {
    double perWay[3] = {};
    for (int way = 0; way < 3; ++way) {
      PpOcrSettings settings;
      settings.threads = way == 2 ? workers : 1;
      std::vector<std::shared_ptr<PpOcrModel>> models;
      for (int w = 0; w < (way == 0 ? workers : 1); ++w) models.push_back(PpOcrModel::open(ppocrFiles(), settings, error));
      const int readers = way == 2 ? 1 : workers;
      const auto begin = std::chrono::steady_clock::now();
      std::vector<std::thread> threads;
      for (int w = 0; w < readers; ++w)
        threads.emplace_back([&, w] {
          const PpOcrModel& m = *models[way == 0 ? w : 0];
          for (int r = 0; r < kRounds; ++r)
            for (std::size_t i = w; i < pages.size(); i += readers) (void)m.read(pages[i]);
        });
      for (std::thread& t : threads) t.join();
      perWay[way] = 1000.0 * seconds(begin) / (kRounds * pages.size());
    }
    std::printf("%d workers: a session each %.1f ms a line, one shared session %.1f, one reader on %d runtime "
                "threads %.1f\n",
                workers, perWay[0], perWay[1], workers, perWay[2]);
  }
  return 0;
}
