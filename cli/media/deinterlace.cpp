/*
 * Runs decoded frames through a libavfilter graph that rebuilds whole pictures from interlaced
 * ones. The constructor builds the graph from the first frame's size, format and aspect and
 * configures it once every link is made. After that, push feeds frames in with a rising counter as
 * their time, and pull collects what is ready. finish ends the input, which lets pull give the
 * frame the filter still held back.
 */
#include "media/deinterlace.h"

#include <string>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "media/av_error.h"
#include "process/cli_error.h"

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw CliError("lumire-extract: deinterlacing: " + what + " (" + avErrorText(error) + ")");
}

}  // namespace

bool isInterlaced(int fieldOrder, const AVFrame* first) {
  // An unknown or progressive field order does not settle it: the first frame's own flag can still
  // mark the stream as interlaced.
  const bool flaggedStream = fieldOrder != AV_FIELD_UNKNOWN && fieldOrder != AV_FIELD_PROGRESSIVE;
  return flaggedStream || (first != nullptr && first->interlaced_frame != 0);
}

Deinterlacer::Deinterlacer(const AVFrame* first, int firstRow, int rows) {
  graph_ = avfilter_graph_alloc();
  if (graph_ == nullptr) throw CliError("lumire-extract: out of memory");
  // One thread: the conversion after it has threads of its own.
  graph_->nb_threads = 1;
  // A numerator of 0 means the aspect is unknown; square pixels stand in for it.
  const AVRational aspect = first->sample_aspect_ratio.num > 0 ? first->sample_aspect_ratio : AVRational{1, 1};
  const std::string source = "video_size=" + std::to_string(first->width) + "x" + std::to_string(first->height) +
                             ":pix_fmt=" + std::to_string(first->format) + ":time_base=1/90000:pixel_aspect=" +
                             std::to_string(aspect.num) + "/" + std::to_string(aspect.den);
  int error = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", source.c_str(), nullptr,
                                           graph_);
  if (error < 0) fail("cannot make the frame source", error);
  error = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_);
  if (error < 0) fail("cannot make the frame sink", error);
  AVFilterContext* bwdif = nullptr;
  const AVFilter* filter = avfilter_get_by_name("bwdif");
  if (filter == nullptr) throw CliError("lumire-extract: deinterlacing: this FFmpeg has no bwdif filter");
  // deint=all treats frames without the interlaced flag too, which matters when only the stream's
  // field order called for deinterlacing.
  error = avfilter_graph_create_filter(&bwdif, filter, "bwdif", "mode=send_frame:parity=auto:deint=all", nullptr,
                                       graph_);
  if (error < 0) fail("cannot make the bwdif filter", error);
  AVFilterContext* into = bwdif;
  if (rows > 0) {
    // With firstRow 32 and rows 64 this keeps rows 32 to 95 at full width. exact=1 stops the crop
    // filter from rounding the numbers to the chroma subsampling.
    const std::string cut = "w=" + std::to_string(first->width) + ":h=" + std::to_string(rows) +
                            ":x=0:y=" + std::to_string(firstRow) + ":exact=1";
    AVFilterContext* crop = nullptr;
    error = avfilter_graph_create_filter(&crop, avfilter_get_by_name("crop"), "crop", cut.c_str(), nullptr, graph_);
    if (error < 0) fail("cannot make the crop filter", error);
    if ((error = avfilter_link(crop, 0, bwdif, 0)) < 0) fail("cannot link the filters", error);
    // The source feeds whichever filter comes first: the crop when there is one, else bwdif.
    into = crop;
  }
  if ((error = avfilter_link(source_, 0, into, 0)) < 0 || (error = avfilter_link(bwdif, 0, sink_, 0)) < 0)
    fail("cannot link the filters", error);
  error = avfilter_graph_config(graph_, nullptr);
  if (error < 0) fail("cannot configure the filters", error);
}

// Freeing the graph frees its filters too, so source_ and sink_ need no release of their own.
Deinterlacer::~Deinterlacer() { avfilter_graph_free(&graph_); }

void Deinterlacer::push(const AVFrame* frame) {
  // The clone shares the picture data but has its own fields, so the new time does not touch the
  // caller's frame.
  AVFrame* copy = av_frame_clone(frame);
  if (copy == nullptr) throw CliError("lumire-extract: out of memory");
  // The frames' own times may be missing or uneven; the filter only needs
  // them to rise.
  copy->pts = pts_++;
  const int error = av_buffersrc_add_frame_flags(source_, copy, 0);
  // On success the source has taken the reference and only the empty holder goes; on failure this
  // drops the reference too, before fail throws.
  av_frame_free(&copy);
  if (error < 0) fail("cannot take a frame", error);
}

void Deinterlacer::finish() {
  // A null frame tells the source that the input has ended.
  const int error = av_buffersrc_add_frame_flags(source_, nullptr, 0);
  if (error < 0 && error != AVERROR_EOF) fail("cannot end the frames", error);
}

bool Deinterlacer::pull(AVFrame* out) {
  const int error = av_buffersink_get_frame(sink_, out);
  if (error >= 0) return true;
  // Either the filter needs another frame first or everything has come out; the caller gets false
  // for both.
  if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return false;
  fail("cannot give a frame", error);
}
