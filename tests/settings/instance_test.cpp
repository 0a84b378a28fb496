/*
 * Checks the state that the host's init call leaves in an instance record, first for the settings'
 * defaults and then for the run's own pointers and counters. The second test fills the whole
 * record before init, so it does not depend on memory that happened to be zero.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "settings/instance.h"
#include "support/test_host.h"

TEST(Instance, NewInstanceHoldsTheDefaults) {
  TestHost host(4, 4);
  ASSERT_EQ(host.init(), 0);
  const ExtractorInstance& in = host.instance();
  EXPECT_EQ(in.preprocessLevel, 0);
  EXPECT_EQ(in.keyRed, 255);
  EXPECT_EQ(in.keyGreen, 255);
  EXPECT_EQ(in.keyBlue, 255);
  EXPECT_EQ(in.noiseThreshold, 10);
  EXPECT_EQ(in.timeThreshold, 2);
  EXPECT_EQ(in.indexFromFrameZero, 1);
  EXPECT_EQ(in.vobSubOutput, 1);
  EXPECT_EQ(in.fontThreshold, 127);
  EXPECT_EQ(in.antialiasThreshold, 63);
  EXPECT_EQ(in.addEmphasis, 1);
  EXPECT_EQ(in.autoCrop, 1);
  EXPECT_EQ(in.showPostProcessing, 0);
  EXPECT_EQ(in.outputPath[0], '\0');
}

TEST(Instance, InitClearsRunStateLeftInAReusedRecord) {
  TestHost host(4, 4);
  ExtractorInstance& in = host.instance();
  // A record handed over with stale contents, as a host that reuses or copies
  // blocks might do.
  std::memset(&in, 0x5A, sizeof in);
  ASSERT_EQ(host.init(), 0);
  // The fill left 0x5A in the bytes of these fields, so a null or zero here must have been written
  // by init.
  EXPECT_EQ(in.listFile, nullptr);
  EXPECT_EQ(in.subFile, nullptr);
  EXPECT_EQ(in.previousKeyed, nullptr);
  EXPECT_EQ(in.keyedWork, nullptr);
  EXPECT_EQ(in.classified, nullptr);
  EXPECT_EQ(in.preview, nullptr);
  EXPECT_EQ(in.subFilePos, 0);
  EXPECT_EQ(in.bitmapCount, 0);
  EXPECT_EQ(in.startFrame, 0);
  EXPECT_EQ(in.startTimeMs, 0);
  EXPECT_EQ(in.storedCount, 0);
  EXPECT_EQ(in.unstoredCount, 0);
}
