/*
 * Processes one frame in two passes. The first keys the source into a fresh buffer and scores its
 * change against previousKeyed; the score then decides whether a subtitle has ended and must be
 * stored. The second fills the output and makes the keyed frame the next call's previousKeyed.
 */
#include "support/reference_run.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image/post_process.h"
#include "output/bitmap.h"
#include "output/frame_list.h"
#include "output/index_file.h"
#include "output/output_names.h"
#include "output/packs.h"
#include "output/subpicture.h"
#include "settings/instance.h"

namespace {

// The pitch counts bytes and may be negative, hence the step through a byte pointer.
Pixel32* rowOf(Pixel32* data, int32_t pitch, int32_t r) {
  return reinterpret_cast<Pixel32*>(reinterpret_cast<unsigned char*>(data) + static_cast<std::ptrdiff_t>(pitch) * r);
}

int64_t channel(Pixel32 word, int shift) { return static_cast<int64_t>((word >> shift) & 0xFF); }

int64_t absolute(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

int referenceRun(FilterActivation* activation, const FilterFunctions*) {
  ExtractorInstance& in = *static_cast<ExtractorInstance*>(activation->instanceData);
  HostFrame& src = *activation->source;
  HostFrame& dst = *activation->output;
  const int32_t w = src.width, h = src.height;
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);

  // With no previous frame, or a size other than the run's, the source is copied through and the
  // instance stays untouched.
  if (in.previousKeyed == nullptr || w != in.runWidth || h != in.runHeight) {
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) rowOf(dst.data, dst.pitch, r)[c] = rowOf(src.data, src.pitch, r)[c];
    return 0;
  }

  std::vector<Pixel32> keyedFrame(pixels);
  const bool fromZero = in.indexFromFrameZero != 0;
  const int32_t frameNumber = fromZero ? activation->frameState->outputFrame : activation->frameState->sourceFrame;
  const int32_t frameTimeMs =
      fromZero ? activation->frameState->outputFrameMs : activation->frameState->sourceFrameMs;

  // First pass: key and count.
  int64_t changeCount = 0;
  // For key channels in 0..255 the distance is at most 765, so level 0 keeps every pixel and level
  // 765 keeps only the exact key colour.
  const int64_t tolerance = 765 - static_cast<int64_t>(in.preprocessLevel);
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t c = 0; c < w; ++c) {
      const Pixel32 s = rowOf(src.data, src.pitch, r)[c];
      const int64_t distance = absolute(in.keyRed - channel(s, 16)) + absolute(in.keyGreen - channel(s, 8)) +
                               absolute(in.keyBlue - channel(s, 0));
      const std::size_t i = static_cast<std::size_t>(r) * w + c;
      keyedFrame[i] = distance > tolerance ? 0u : s;
      const Pixel32 p = in.previousKeyed[i];
      // Each channel votes alone: a pixel going from black to white adds 3, the reverse takes 3
      // away, and a step of exactly 60 counts as none.
      for (int shift : {16, 8, 0}) {
        const int64_t d = channel(keyedFrame[i], shift) - channel(p, shift);
        if (d > 60) ++changeCount;
        if (d < -60) --changeCount;
      }
    }
  }
  // Net votes per thousand pixels, truncated toward zero: 900 votes in 320x240 give 11, which
  // passes a noise threshold of 10.
  const int64_t changeScore = changeCount * 1000 / static_cast<int64_t>(pixels);

  // Decision.
  std::vector<Pixel32> classified;
  CropBox box{0, 0, 0, 0};
  bool marked = false;
  const auto classify = [&](const Pixel32* picture) {
    classified.assign(pixels, 0);
    postProcess(picture, w, h, classified.data(), box,
                ClassSettings{in.fontThreshold, in.antialiasThreshold, in.addEmphasis != 0, in.autoCrop != 0});
  };
  if (in.showPostProcessing != 0 && in.vobSubOutput != 0) {
    classify(keyedFrame.data());
    marked = true;
  } else if (in.listFile != nullptr) {
    const int64_t noise = in.noiseThreshold;
    const bool disappearance = changeScore < -noise;
    // With startFrame 100 and a threshold of 2, a drop at frame 102 stores nothing and one at 103
    // stores the subtitle, taken from the previous call's frame.
    if (disappearance && static_cast<int64_t>(frameNumber) - in.startFrame > in.timeThreshold) {
      if (in.vobSubOutput != 0) {
        classify(in.previousKeyed);
        SubpictureUnit unit{nullptr, 0};
        const int64_t start = in.startTimeMs;
        if (in.subFile != nullptr &&
            buildSubpictureUnit(classified.data(), w, h, box, (frameTimeMs - start) * 90, unit) == UnitStatus::Built) {
          // The index line needs the position where the packs begin, so it is written before
          // subFilePos advances.
          writeTimestampLine(in.listFile, in.startTimeMs, in.subFilePos);
          in.subFilePos += writeSubpicturePacks(unit, start * 90, in.subFile);
          releaseSubpictureUnit(unit);
          marked = true;
          ++in.storedCount;
        } else {
          ++in.unstoredCount;
        }
      } else {
        char name[kOutputNameSize];
        formatBitmapName(name, in.outputPath, in.bitmapCount);
        writeFrameListLine(in.listFile, in.startFrame, static_cast<int32_t>(static_cast<int64_t>(frameNumber) - 1),
                           name);
        if (writeBitmap(in.previousKeyed, w, h, name)) {
          ++in.storedCount;
        } else {
          ++in.unstoredCount;
        }
        // Advances even after a failed write, as the list line already names this bitmap.
        ++in.bitmapCount;
      }
    }
    // A drop also restarts the interval, whether or not it was long enough to store.
    if (disappearance || changeScore > noise) {
      in.startFrame = frameNumber;
      in.startTimeMs = frameTimeMs;
    }
  }

  // Second pass: output pixel first, then the copy into previousKeyed.
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t c = 0; c < w; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * w + c;
      // Must be read before it is overwritten below: an unmarked output shows the previous call's
      // keyed frame.
      Pixel32 out = in.previousKeyed[i];
      if (marked) {
        const bool line = c == box.left || c == box.right || r == box.firstRow || r == box.lastRow;
        out = line ? 0x00FFFFFFu : classified[i];
      }
      rowOf(dst.data, dst.pitch, r)[c] = out;
      in.previousKeyed[i] = keyedFrame[i];
    }
  }
  return 0;
}
