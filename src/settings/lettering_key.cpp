/*
 * Turns a strictness level into a key with its tolerance clamped to 0..765: level 675 gives 90,
 * 800 gives 0.
 */
#include "settings/lettering_key.h"

LetteringKey LetteringKey::fromLevel(Rgb colour, int64_t level, Polarity polarity) {
  int64_t tolerance = toleranceOfLevel(level);
  if (tolerance < 0) tolerance = 0;
  if (tolerance > kKeyDistanceMax) tolerance = kKeyDistanceMax;
  LetteringKey key;
  key.colour = colour;
  key.polarity = polarity;
  key.tolerance = static_cast<int32_t>(tolerance);
  return key;
}
