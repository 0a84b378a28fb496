/*
 * Copies av_strerror's text from a zeroed stack buffer into a string.
 */
#include "media/av_error.h"

extern "C" {
#include <libavutil/error.h>
}

std::string avErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}
