// Text subtitle files from cues: SubRip (.srt), WebVTT (.vtt) and Advanced
// SubStation Alpha (.ass). Each writer appends the whole file, UTF-8 without
// a byte-order mark and with CR LF line ends, to the caller's string.
//
// Every writer first orders the cues by start (stable) and clips an end that
// passes the next cue's start to that start, so no two cues overlap; a cue
// whose lines are all empty is left out. Times below 0 count as 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/cue.h"

// The cues as the writers put them out: ordered, without empty ones, each
// ending where the next one at the same place (top or bottom) starts.
std::vector<Cue> writableCues(const std::vector<Cue>& cues);

// "HH:MM:SS,mmm"; the hours keep growing past 99 ("100:00:00,000").
std::string srtTime(int64_t ms);
// "HH:MM:SS.mmm", hours growing likewise.
std::string vttTime(int64_t ms);
// "H:MM:SS.cc", centiseconds rounded down, hours growing likewise.
std::string assTime(int64_t ms);

// Numbered from 1; a cue in the upper half of the frame opens with {\an8};
// an italic line is wrapped in <i>...</i>.
void writeSrt(const std::vector<Cue>& cues, std::string& out);

// "WEBVTT" header; a cue in the upper half of the frame gets "line:N%" with
// N the percentage of the frame height above its lettering; italic lines in
// <i>...</i>; '&', '<' and '>' in the text are escaped.
void writeWebVtt(const std::vector<Cue>& cues, std::string& out);

// PlayResX/PlayResY = frame size; one style per lettering colour the cues
// bring (Default, the first or white, then Lettering2, ...), each event in
// its colour's style; each event placed where
// its lettering was: \an2 with \pos at the bottom middle of the box, or \an8
// at the top middle for a cue in the upper half, and \fs from the lettering
// height so that the text covers the burnt-in lettering when played back.
// Italic lines are {\i1}...{\i0}, lines are joined by \N, and '{', '}' and
// '\' in the text are escaped so that they never open an override tag.
void writeAss(const std::vector<Cue>& cues, int32_t frameWidth, int32_t frameHeight, std::string& out);

// The \fs that makes a line of lettering `letteringHeight` frame pixels tall
// (top of the capitals to the bottom of the descenders) in the ASS style's
// font when the script is played at the frame's size.
int32_t assFontSize(int32_t letteringHeight);

// A text line as it stands in an ASS event, override braces and backslashes escaped.
std::string assEscape(const std::string& text);
