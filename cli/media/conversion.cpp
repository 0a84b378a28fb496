#include "media/conversion.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

#include <sys/mman.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/av_error.h"
#include "process/cli_error.h"
#include "media/rotation.h"
#include "media/slice_workers.h"

namespace {

// The YCbCr matrix for a stream's colour space, chosen the way ffmpeg's
// scale filter chooses it by default, so that both give the same pixels:
// an unknown or unsupported space is taken as BT.601.
const int* yuvCoefficients(int colorspace) {
  if (colorspace < 1 || colorspace > 10 || colorspace == 8) colorspace = AVCOL_SPC_BT470BG;
  return sws_getCoefficients(colorspace);
}

// The pool's buffers are pages mapped for each picture alone, never
// recycled heap memory: a row the conversion leaves unwritten (outside the
// rows the detection reads) is never made resident.
void unmapPicturePages(void* opaque, uint8_t* data) { munmap(data, reinterpret_cast<uintptr_t>(opaque)); }

AVBufferRef* mapPicturePages(size_t size) {
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  AVBufferRef* buffer = av_buffer_create(static_cast<uint8_t*>(pages), size, unmapPicturePages,
                                         reinterpret_cast<void*>(static_cast<uintptr_t>(size)), 0);
  if (buffer == nullptr) munmap(pages, size);
  return buffer;
}

}  // namespace

SwsContext* makeBgraScaler(int width, int height, int format, int range, int space, int outWidth, int outHeight,
                           int threads) {
  SwsContext* sws = sws_alloc_context();
  if (sws == nullptr) return nullptr;
  const bool set = av_opt_set_int(sws, "srcw", width, 0) >= 0 && av_opt_set_int(sws, "srch", height, 0) >= 0 &&
                   av_opt_set_int(sws, "src_format", format, 0) >= 0 &&
                   av_opt_set_int(sws, "dstw", outWidth, 0) >= 0 && av_opt_set_int(sws, "dsth", outHeight, 0) >= 0 &&
                   av_opt_set_int(sws, "dst_format", AV_PIX_FMT_BGRA, 0) >= 0 &&
                   av_opt_set_int(sws, "sws_flags", bgraConversionFlags(), 0) >= 0 &&
                   av_opt_set_int(sws, "threads", threads, 0) >= 0;
  if (!set || sws_init_context(sws, nullptr, nullptr) < 0) {
    sws_freeContext(sws);
    return nullptr;
  }
  int* inverse = nullptr;
  int* table = nullptr;
  int sourceFull = 0, destinationFull = 0, brightness = 0, contrast = 0, saturation = 0;
  sws_getColorspaceDetails(sws, &inverse, &sourceFull, &table, &destinationFull, &brightness, &contrast, &saturation);
  const int* matrix = yuvCoefficients(space);
  if (range != AVCOL_RANGE_UNSPECIFIED) sourceFull = range == AVCOL_RANGE_JPEG;
  sws_setColorspaceDetails(sws, matrix, sourceFull, matrix, destinationFull, brightness, contrast, saturation);
  return sws;
}

int bgraConversionFlags() { return SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT; }
const char* bgraConversionFlagsText() { return "bilinear+accurate_rnd+bitexact"; }


std::shared_ptr<const YuvToBgra> fastConversionFor(int format, int range, int space, int width, int height) {
  YuvLayout layout;
  if (!yuvLayoutOf(format, layout)) return nullptr;
  struct Learned {
    int format, range, space, width, height;
    std::shared_ptr<const YuvToBgra> conversion;
  };
  // A stream has one format, or a few; the scan's samplers and the run ask
  // for the same one.
  static std::mutex mutex;
  static std::vector<Learned> learned;
  std::lock_guard<std::mutex> lock(mutex);
  for (const Learned& l : learned)
    if (l.format == format && l.range == range && l.space == space && l.width == width && l.height == height)
      return l.conversion;
  std::shared_ptr<YuvToBgra> conversion = std::make_shared<YuvToBgra>();
  if (!conversion->learn(layout, width, height, [&](int w, int h) {
        return makeBgraScaler(w, h, format, range, space, w, h, 1);
      }))
    conversion.reset();
  learned.push_back({format, range, space, width, height, conversion});
  return conversion;
}

BgraConverter::BgraConverter(const std::string& path, int32_t width, int32_t height, int threads, Warning warning,
                             int quarterTurns)
    : path_(path),
      width_(width),
      height_(height),
      threads_(resolvedThreads(threads)),
      warning_(std::move(warning)),
      turns_(quarterTurns & 3),
      shownWidth_(turns_ % 2 != 0 ? height : width),
      shownHeight_(turns_ % 2 != 0 ? width : height) {
  // Lines 64-byte aligned, as libswscale's vector code likes them.
  const int64_t linesize = (static_cast<int64_t>(shownWidth_) * 4 + 63) / 64 * 64;
  const int64_t size = linesize * shownHeight_;
  if (size > 0 && size <= INT_MAX - 64) {
    poolLinesize_ = static_cast<int>(linesize);
    pool_ = av_buffer_pool_init(static_cast<size_t>(size) + 64, mapPicturePages);
  }
  picture_ = av_frame_alloc();
  bool storedReady = true;
  if (turns_ != 0) {
    // A turned picture is converted as stored first, then turned into the
    // picture the filter sees.
    stored_ = av_frame_alloc();
    storedReady = stored_ != nullptr;
    if (storedReady) {
      stored_->format = AV_PIX_FMT_BGRA;
      stored_->width = width_;
      stored_->height = height_;
      storedReady = av_frame_get_buffer(stored_, 64) >= 0;
    }
  }
  if (pool_ == nullptr || picture_ == nullptr || !storedReady || !attachBuffer()) {
    av_frame_free(&stored_);
    av_frame_free(&picture_);
    av_buffer_pool_uninit(&pool_);
    throw CliError("lumire-extract: out of memory for the pictures of " + path);
  }
}

BgraConverter::~BgraConverter() {
  sws_freeContext(sws_);
  av_frame_free(&stored_);
  av_frame_free(&picture_);
  // Buffers still referenced elsewhere keep the pool until they are freed.
  av_buffer_pool_uninit(&pool_);
}

uint8_t* BgraConverter::bgra() const { return picture_->data[0]; }
int BgraConverter::linesize() const { return picture_->linesize[0]; }

// Gives a picture whose reference was moved away a buffer from the pool.
bool BgraConverter::attachBuffer() {
  if (picture_->buf[0] != nullptr) return true;
  AVBufferRef* buffer = av_buffer_pool_get(pool_);
  if (buffer == nullptr) return false;
  picture_->buf[0] = buffer;
  uint8_t* aligned = buffer->data + (64 - reinterpret_cast<uintptr_t>(buffer->data) % 64) % 64;
  picture_->data[0] = aligned;
  picture_->linesize[0] = poolLinesize_;
  picture_->format = AV_PIX_FMT_BGRA;
  picture_->width = shownWidth_;
  picture_->height = shownHeight_;
  return true;
}

void BgraConverter::convert(const AVFrame* frame, int64_t index) {
  const int format = frame->format;
  const int range = frame->color_range;
  const int space = frame->colorspace;
  if (frame->width != width_ || frame->height != height_) {
    if (!warnedSize_) {
      warning_(path_ + ": the picture size changes at frame " + std::to_string(index) + " to " +
               std::to_string(frame->width) + "x" + std::to_string(frame->height) + "; scaled back to " +
               std::to_string(width_) + "x" + std::to_string(height_));
      warnedSize_ = true;
    }
  }
  // The picture this conversion writes; a new converter checks itself there
  // first.
  if (!attachBuffer()) throw CliError("lumire-extract: out of memory for the pictures of " + path_);
  AVFrame* const target = stored_ != nullptr ? stored_ : picture_;
  if (sws_ == nullptr || swsWidth_ != frame->width || swsHeight_ != frame->height || swsFormat_ != format ||
      swsRange_ != range || swsSpace_ != space) {
    sws_freeContext(sws_);
    sws_ = makeBgraScaler(frame->width, frame->height, format, range, space, width_, height_, threads_);
    if (sws_ == nullptr)
      throw CliError("lumire-extract: " + path_ + ": cannot convert pictures of format " +
                     (av_get_pix_fmt_name(static_cast<AVPixelFormat>(format)) != nullptr
                          ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(format))
                          : "(unknown)") +
                     " to BGRA");
    swsWidth_ = frame->width;
    swsHeight_ = frame->height;
    swsFormat_ = format;
    swsRange_ = range;
    swsSpace_ = space;
    // 4:2:0 and 4:2:2 pictures at the stream's size, the usual cases, go
    // through the fast conversion when it gives exactly these pixels.
    fast_.reset();
    if (frame->width == width_ && frame->height == height_)
      fast_ = fastConversionFor(format, range, space, width_, height_);
  }
  if (fast_) {
    const uint8_t* const planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
    const int linesizes[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
    uint8_t* const bgra = target->data[0];
    const int linesize = target->linesize[0];
    // A few slices of rows at once; the rows to convert are shared out
    // evenly, counted across the spans.
    if (!slices_) slices_.reset(new SliceWorkers(passThreads(threads_)));
    const RowSpan whole{0, fast_->height()};
    const bool all = spans_.empty() || stored_ != nullptr;
    const RowSpan* const spans = all ? &whole : spans_.data();
    const std::size_t spanCount = all ? 1 : spans_.size();
    int32_t rows = 0;
    for (std::size_t i = 0; i < spanCount; ++i) rows += spans[i].last - spans[i].first;
    const int count = slices_->slices();
    slices_->run([&](int slice) {
      const SliceRows share = rowsOfSlice(rows, slice, count);
      const int64_t from = share.first, to = share.end;
      int64_t passed = 0;
      for (std::size_t i = 0; i < spanCount; ++i) {
        const RowSpan& span = spans[i];
        const int64_t length = span.last - span.first;
        const int64_t begin = std::max(from, passed), end = std::min(to, passed + length);
        if (begin < end)
          fast_->convert(planes, linesizes, bgra, linesize, static_cast<int>(span.first + begin - passed),
                        static_cast<int>(span.first + end - passed));
        passed += length;
      }
    });
  } else if (spans_.empty() || stored_ != nullptr || frame->height != height_) {
    // The frame interface is the one that runs the slice threads.
    const int scaled = sws_scale_frame(sws_, target, frame);
    if (scaled < 0)
      throw CliError("lumire-extract: " + path_ + ": cannot convert frame " + std::to_string(index) + " to BGRA: " +
                     avErrorText(scaled));
  } else {
    // The spans alone, each widened to the rows libswscale converts at once;
    // it reads the source rows each needs.
    const int align = static_cast<int>(std::max(1u, sws_receive_slice_alignment(sws_)));
    int error = sws_frame_start(sws_, target, frame);
    if (error >= 0) error = sws_send_slice(sws_, 0, static_cast<unsigned>(frame->height));
    for (std::size_t i = 0; i < spans_.size() && error >= 0; ++i) {
      const int first = spans_[i].first / align * align;
      const int last = std::min(height_, (spans_[i].last + align - 1) / align * align);
      error = sws_receive_slice(sws_, static_cast<unsigned>(first), static_cast<unsigned>(last - first));
    }
    sws_frame_end(sws_);
    if (error < 0)
      throw CliError("lumire-extract: " + path_ + ": cannot convert frame " + std::to_string(index) + " to BGRA: " +
                     avErrorText(error));
  }
  if (stored_ != nullptr) turn();
}

void BgraConverter::convertOnly(std::vector<RowSpan> spans) {
  // Clipped to the picture, in order, overlapping ones joined.
  for (RowSpan& span : spans) {
    span.first = std::max(span.first, 0);
    span.last = std::min(span.last, shownHeight_);
  }
  spans.erase(std::remove_if(spans.begin(), spans.end(), [](const RowSpan& s) { return s.first >= s.last; }),
              spans.end());
  std::sort(spans.begin(), spans.end(), [](const RowSpan& a, const RowSpan& b) { return a.first < b.first; });
  spans_.clear();
  for (const RowSpan& span : spans) {
    if (!spans_.empty() && span.first <= spans_.back().last) {
      spans_.back().last = std::max(spans_.back().last, span.last);
    } else {
      spans_.push_back(span);
    }
  }
}

void BgraConverter::turn() {
  if (!slices_) slices_.reset(new SliceWorkers(passThreads(threads_)));
  const int count = slices_->slices(), rows = shownHeight_;
  slices_->run([&](int slice) {
    const SliceRows share = rowsOfSlice(rows, slice, count);
    turnBgraRows(stored_->data[0], stored_->linesize[0], width_, height_, turns_, picture_->data[0],
                 picture_->linesize[0], share.first, share.end);
  });
}
