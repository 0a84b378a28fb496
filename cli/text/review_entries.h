// The rows of the proofreading page made from what the text outputs read:
// one per subtitle, in subtitle order, with the picture the engine saw.
#pragma once

#include <cstdint>
#include <vector>

#include "text/review_page.h"
#include "text/text_outputs.h"

// White rows between two line pages of one subtitle in its picture.
constexpr int32_t kReviewLineGap = 6;

// The pages of one subtitle, top line first, stacked into one picture on
// white paper, left-aligned, with `gap` white rows between them; 0x0 for
// no pages.
GreyPicture stackedPages(const std::vector<LinePicture>& pages, int32_t gap = kReviewLineGap);

// One row per entry: number from 1, times, frames, the lines and their
// italics, the lowest line confidence, flagged when a line is below
// `minConfidence`, and the stacked pages; with the frame's size, whether the
// text files place it at the top.
std::vector<ReviewEntry> reviewEntries(const std::vector<TextEntry>& entries, int32_t minConfidence,
                                       int32_t frameWidth = 0, int32_t frameHeight = 0);
