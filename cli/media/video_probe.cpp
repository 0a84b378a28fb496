/*
 * Opens a path with FFmpeg under tight probing limits and accepts it if the container is no
 * still-picture one and holds a video stream other than attached cover art.
 */
#include "media/video_probe.h"

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

bool isVideoFile(const std::string& path, std::string& reason) {
  // This level is process-wide and stays in force after the call.
  av_log_set_level(AV_LOG_QUIET);
  AVDictionary* probing = nullptr;
  av_dict_set(&probing, "probesize", "1000000", 0);
  av_dict_set(&probing, "analyzeduration", "1000000", 0);
  AVFormatContext* format = nullptr;
  const int opened = avformat_open_input(&format, path.c_str(), nullptr, &probing);
  av_dict_free(&probing);
  // A failed open frees the context itself, so nothing is left to close here.
  if (opened < 0) {
    reason = "not a file FFmpeg can open";
    return false;
  }
  bool video = false;
  if (avformat_find_stream_info(format, nullptr) < 0) {
    reason = "its streams cannot be read";
  } else {
    const char* name = format->iformat->name;
    const std::size_t length = std::strlen(name);
    // "png_pipe", for instance, ends in "_pipe"; the length test keeps the pointer from starting
    // before the name.
    if (std::strcmp(name, "image2") == 0 || (length > 5 && std::strcmp(name + length - 5, "_pipe") == 0)) {
      reason = "a still picture";
    } else {
      for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
          video = true;
      }
      if (!video) reason = "no video stream";
    }
  }
  avformat_close_input(&format);
  return video;
}
