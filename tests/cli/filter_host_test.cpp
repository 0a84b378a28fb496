// The copy of the user's settings into the host's own instance block.
#include "detection/filter_host.h"

#include <gtest/gtest.h>

#include <cstring>

#include "settings/instance.h"

namespace {

using I = ExtractorInstance;

TEST(CopySettings, TakesEverySettingAndThePathAndLeavesTheRunState) {
  int32_t I::*const settings[] = {&I::preprocessLevel,    &I::keyRed,        &I::keyGreen,      &I::keyBlue,
                                  &I::noiseThreshold,     &I::timeThreshold, &I::indexFromFrameZero,
                                  &I::vobSubOutput,       &I::fontThreshold, &I::antialiasThreshold,
                                  &I::addEmphasis,        &I::autoCrop,      &I::showPostProcessing};
  ExtractorInstance from;
  // The source is filled with 0x11 bytes and the target with 0x22, so a byte of run state copied
  // over by mistake shows in the final comparison.
  std::memset(&from, 0x11, sizeof from);
  // Each of the thirteen settings gets its own number, -1000 to -988, so two fields swapped in the
  // copy are caught.
  int32_t value = -1000;
  for (int32_t I::*field : settings) from.*field = value++;
  std::memset(from.outputPath, 'p', sizeof from.outputPath);  // no zero byte: the copy ends it

  ExtractorInstance to;
  std::memset(&to, 0x22, sizeof to);
  ExtractorInstance expected = to;
  for (int32_t I::*field : settings) expected.*field = from.*field;
  std::memset(expected.outputPath, 'p', sizeof expected.outputPath - 1);
  expected.outputPath[kOutputPathSize - 1] = '\0';

  copySettings(to, from);
  // The whole block is compared, so members outside the list above must still hold the target's
  // own 0x22 bytes.
  EXPECT_EQ(std::memcmp(&to, &expected, sizeof to), 0);
}

}  // namespace
