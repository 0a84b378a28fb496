#include "ppocr_engine.h"
#include "text/rendered_subtitle.h"
#include <cstdio>
int main(int argc, char** argv) {
  std::string error;
  auto model = PpOcrModel::open(ppocrFiles(LUMIRE_PPOCR_DIR), PpOcrSettings{}, error);
  if (!model) { std::printf("error: %s\n", error.c_str()); return 1; }
  std::printf("version %s classes %d symbols %zu\n", model->runtimeVersion().c_str(), model->classes(), model->symbols().size());
  const char* texts[] = {"我们明天早上见面", "江南塞北别离", "床前明月光，疑是地上霜。", "Where were you last night, Jack?", "國破山河在，城春草木深。"};
  for (const char* t : texts) {
    rendered::Subtitle s; s.font = "Noto Sans CJK SC"; s.fontSize = 48; s.height = 720; s.width = 1280; s.text = t;
    rendered::Classified c; std::string e = rendered::render(s, c); if (!e.empty()) { std::printf("render %s\n", e.c_str()); continue; }
    PpOcrEngine engine(model);
    for (int lh : {28, 36, 40, 48, 56}) for (int m : {4, 12}) {
    PageSettings ps; ps.lineHeight = lh; ps.margin = m;
    OcrResult r = recognise(engine, c.words.data(), c.width, c.height, c.box, ps);
    std::printf("%d/%d %s -> ", lh, m, t);
    for (auto& l : r.lines) std::printf("[%s %d] ", l.text.c_str(), l.confidence);
    std::printf("\n");
    }
  }
}
