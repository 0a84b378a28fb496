#include "detection/detection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "process/cli_error.h"
#include "detection/detection_frames.h"
#include "detection/filter_host.h"
#include "output/index_file.h"
#include "output/subtitle_store.h"
#include "media/slice_workers.h"
#include "outputs/output_names.h"

namespace {

std::string cannotCreate(const SubtitleStore& store, const FilterSettings& settings, const std::string& outputName,
                         int openError) {
  const bool vobSub = settings.vobSubOutput != 0;
  const std::string name = outputName + (store.listFile == nullptr ? (vobSub ? kIndexSuffix : kFrameListSuffix) : kSubSuffix);
  return "lumire-extract: " + name + ": cannot create (" + std::strerror(openError != 0 ? openError : EIO) + ")";
}

// Text alone asks the store for no picture files: there is nothing to open.
bool filesOpen(const SubtitleStore& store, const FilterSettings& settings) {
  if (store.noPictureFiles != 0) return true;
  return store.listFile != nullptr && (settings.vobSubOutput == 0 || store.subFile != nullptr);
}

class FilterDetection : public Detection {
 public:
  FilterDetection(FilterHost& host, int bands, const std::string& outputName)
      : host_(host), bands_(bands), outputName_(outputName) {}

  std::string start() override {
    errno = 0;
    host_.start();
    const int openError = errno;
    const ExtractorInstance& instance = host_.instance();
    if (instance.previousKeyed == nullptr)
      return "lumire-extract: out of memory for frames of " + std::to_string(host_.width()) + "x" +
             std::to_string(host_.height());
    if (!filesOpen(instance, instance)) return cannotCreate(instance, instance, outputName_, openError);
    // The keying sweep of a frame, one pass over three frame-sized pictures,
    // is shared out in bands of rows over a few threads of this stage's own,
    // as the conversion's rows are; beyond four the memory is the limit.
    if (bands_ > 1) {
      workers_.reset(new SliceWorkers(bands_));
      lent_ = rowWorkersOf(*workers_);
      host_.lendRowWorkers(&lent_);
    }
    return std::string();
  }
  void run(const AVFrame* picture, int64_t, const FrameState& state) override {
    // The output frame of an extraction goes nowhere.
    host_.runDiscardingOutput(picture->data[0], picture->linesize[0], state);
  }
  void end() override {
    host_.end();
    host_.lendRowWorkers(nullptr);
  }
  const FilterSettings& settings() const override { return host_.instance(); }
  SubtitleStore& store() override { return host_.instance(); }
  const ExtractorInstance* filterRecord() const override { return &host_.instance(); }
  void setSubtitleSink(const SubtitleSink* sink) override { host_.setSubtitleSink(sink); }

 private:
  FilterHost& host_;
  int bands_;
  std::string outputName_;
  std::unique_ptr<SliceWorkers> workers_;
  RowWorkers lent_{};
};

class TrackerDetection : public Detection {
 public:
  TrackerDetection(int32_t width, int32_t height, const FilterSettings& settings, const TrackSettings& track,
                   int bands, const std::string& outputName, std::unique_ptr<DetectionFrames> frames)
      : width_(width), height_(height), track_(track), bands_(bands), outputName_(outputName),
        frames_(std::move(frames)) {
    // The rows of the regions and as far as their bands may grow; every row
    // when the tracker watches the rest of the frame.
    SliceRows read[kMaxRegions];
    std::vector<BgraConverter::RowSpan> spans;
    for (int32_t i = 0, n = rowsRead(track, width, height, read); i < n; ++i) spans.push_back({read[i].first, read[i].end});
    frames_->readOnly(spans);
    copySettings(settings_, settings);
    // The .idx palette holds each key's colour; each subtitle's unit shows
    // the entries of its own key.
    const auto word = [](const LetteringKey& key) {
      return 0x1000000 | (key.polarity == Polarity::DarkOnLight ? kDarkLetteringBit : 0) | (key.colour.r << 16) |
             (key.colour.g << 8) | key.colour.b;
    };
    store_.letteringColour = word(track.keys[0]);
    for (int32_t k = 1; k < track.keyCount && k <= kOtherLetteringColours; ++k)
      store_.otherLetteringColours[k - 1] = word(track.keys[k]);
    store_.clockedPacks = 1;
  }
  ~TrackerDetection() override {
    if (started_) end();
  }

  std::string start() override {
    errno = 0;
    openSubtitleStore(store_, settings_, width_, height_);
    const int openError = errno;
    started_ = true;
    if (!filesOpen(store_, settings_)) return cannotCreate(store_, settings_, outputName_, openError);
    // The classification of each band's pixels, a pass over its rows of the
    // frame, and its text mask are shared out as the filter's keying sweep
    // is, where the largest band is worth it.
    int64_t largest = 0;
    for (int32_t i = 0; i < track_.regionCount; ++i)
      largest = std::max<int64_t>(largest, static_cast<int64_t>(track_.regions[i].width) * track_.regions[i].height);
    const int slices = slicesWorthLending(bands_, largest);
    if (slices > 1) {
      workers_.reset(new SliceWorkers(slices, true));
      track_.workers = rowWorkersOf(*workers_);
    }
    // The watch's look at the rest of each frame, beside the bands: one
    // more thread, which sleeps between frames.
    if (track_.watch && bands_ > 1) {
      besideWorkers_.reset(new SliceWorkers(2));
      track_.beside = rowWorkersOf(*besideWorkers_);
      // The watch's rows, converted from the planes every other pixel, are
      // the larger half of a frame's work at 1080p and above: shared out
      // over lent threads of their own.
      const int watchSlices = slicesWorthLending(bands_, static_cast<int64_t>(width_ / 2) * (height_ / 2) * 4);
      if (watchSlices > 1) {
        watchWorkers_.reset(new SliceWorkers(watchSlices, true));
        track_.watchRows = rowWorkersOf(*watchWorkers_);
      }
    }
    tracker_.reset(new SubtitleTracker(track_, SubtitleSink{deliver, this}));
    return std::string();
  }
  void run(const AVFrame* picture, int64_t index, const FrameState& state) override {
    // The frame numbers and times of the filter's own numbering choice.
    const NumberedFrame numbered = numberedFrame(settings_, state);
    const FrameView view = frames_->view(picture, index, numbered.frame, numbered.timeMs);
    const TrackStatus status = tracker_->add(view);
    if (status != TrackStatus::Ok && status != failure_) {
      failure_ = status;
      throw CliError(std::string("lumire-extract: frame ") + std::to_string(view.frameNumber) + ": " +
                     trackStatusMessage(status));
    }
  }
  void end() override {
    if (!started_) return;
    started_ = false;
    // A subtitle still on screen ends at the last frame taken.
    if (tracker_) tracker_->finish();
    closeSubtitleStore(store_);
  }
  const FilterSettings& settings() const override { return settings_; }
  SubtitleStore& store() override { return store_; }
  void setSubtitleSink(const SubtitleSink* sink) override { consumer_ = sink; }

 private:
  static void deliver(void* context, const DecidedSubtitle& subtitle) {
    static_cast<TrackerDetection*>(context)->take(subtitle);
  }

  void take(const DecidedSubtitle& subtitle) {
    const SubtitleSpan span{subtitle.startFrame, subtitle.endFrame, subtitle.startTimeMs, subtitle.endTimeMs,
                            subtitle.keyIndex, subtitle.darkLettering ? 1 : 0};
    StoreOutcome outcome;
    if (settings_.vobSubOutput == 0 && subtitle.picture != nullptr) {
      // The frame list shows a keyed picture of the whole frame, not pixel
      // classes: the held rows keyed, every other row black, as Background
      // keys.
      bitmap_.assign(static_cast<std::size_t>(subtitle.width) * static_cast<std::size_t>(subtitle.height), 0);
      letteringPicture(subtitle.picture, subtitle.width, subtitle.heldRows,
                       bitmap_.data() + static_cast<std::size_t>(subtitle.width) * subtitle.heldFromRow);
      outcome = storeSubtitle(store_, settings_, bitmap_.data(), subtitle.width, subtitle.height, subtitle.box, span);
    } else {
      // A subpicture unit is made of the box's rows alone, and its display
      // area counts lines from the top: the held rows serve as the frame cut
      // off below them.
      CropBox box = subtitle.box;
      box.firstRow -= subtitle.heldFromRow;
      box.lastRow -= subtitle.heldFromRow;
      outcome = storeSubtitle(store_, settings_, subtitle.picture, subtitle.width, subtitle.height - subtitle.heldFromRow,
                              box, span);
    }
    if (consumer_ == nullptr) return;
    DecidedSubtitle stored = subtitle;
    stored.stored = outcome == StoreOutcome::Stored;
    consumer_->deliver(consumer_->context, stored);
  }

  int32_t width_, height_;
  TrackSettings track_;
  int bands_;
  std::string outputName_;
  std::unique_ptr<DetectionFrames> frames_;
  std::unique_ptr<SliceWorkers> workers_, besideWorkers_, watchWorkers_;
  FilterSettings settings_{};
  SubtitleStore store_{};
  std::unique_ptr<SubtitleTracker> tracker_;
  const SubtitleSink* consumer_ = nullptr;
  std::vector<Pixel32> bitmap_;
  TrackStatus failure_ = TrackStatus::Ok;
  bool started_ = false;
};

}  // namespace

int slicesWorthLending(int threads, int64_t pixels) {
  return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(threads, pixels / kPixelsPerSlice)));
}

void letteringPicture(const Pixel32* classified, int32_t width, int32_t height, Pixel32* out) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < count; ++i) out[i] = (classified[i] & kLetteringBit) != 0 ? 0xFFFFFFu : 0u;
}

std::unique_ptr<Detection> makeFilterDetection(FilterHost& host, int bands, const std::string& outputName) {
  return std::unique_ptr<Detection>(new FilterDetection(host, bands, outputName));
}

std::unique_ptr<Detection> makeTrackerDetection(int32_t width, int32_t height, const FilterSettings& settings,
                                                const TrackSettings& track, int bands, const std::string& outputName,
                                                std::unique_ptr<DetectionFrames> frames) {
  return std::unique_ptr<Detection>(
      new TrackerDetection(width, height, settings, track, bands, outputName, std::move(frames)));
}
