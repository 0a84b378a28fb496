// The key of a subtitle's lettering: the colour its letters are drawn in,
// whether they are lighter or darker than the edge around them, and how far
// a pixel's colour may lie from that colour and still be lettering.
//
// Every detection keys on it: the filter's keying, the stroke tracker and the
// scan. The distance of a pixel from the key colour is
// |R-r| + |G-g| + |B-b|, 0 to 765. The filter's setting `preprocessLevel`
// (the command line's --level) is a strictness on that scale, the tolerance
// seen from the other end: a pixel is key colour when its distance is at
// most 765 - level. This header is the one place that turns one into the
// other.
#pragma once

#include <cstdint>

struct Rgb {
  uint8_t r;
  uint8_t g;
  uint8_t b;
};

inline bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
inline bool operator!=(Rgb a, Rgb b) { return !(a == b); }

// White: the lettering colour of most subtitles, and the key of a new filter
// instance.
constexpr Rgb kWhiteLettering{255, 255, 255};

// The largest colour distance, and so the widest tolerance.
constexpr int32_t kKeyDistanceMax = 765;

// The tolerance a strictness allows, and back. Out-of-range values are
// carried through unchanged (64-bit, so that no setting overflows): the
// filter keys with any stored value and clamps only what its row loop needs.
constexpr int64_t toleranceOfLevel(int64_t level) { return kKeyDistanceMax - level; }
constexpr int64_t levelOfTolerance(int64_t tolerance) { return kKeyDistanceMax - tolerance; }

// The distance of a pixel's channels from a colour.
inline int32_t colourDistance(Rgb colour, int32_t r, int32_t g, int32_t b) {
  const int32_t dr = r - colour.r, dg = g - colour.g, db = b - colour.b;
  return (dr < 0 ? -dr : dr) + (dg < 0 ? -dg : dg) + (db < 0 ? -db : db);
}

enum class Polarity : uint8_t {
  LightOnDark,  // light letters with a dark outline or shadow: the usual
  DarkOnLight,  // dark letters with a light outline
};

struct LetteringKey {
  Rgb colour = kWhiteLettering;
  Polarity polarity = Polarity::LightOnDark;
  int32_t tolerance = 90;  // a pixel at this distance from `colour` or nearer is key colour
  // Light lettering with a drop shadow down and to the right and no outline:
  // a stroke may be closed by the shadow alone.
  bool dropShadow = false;

  // The key of a --level, its tolerance held to 0..765.
  static LetteringKey fromLevel(Rgb colour, int64_t level, Polarity polarity = Polarity::LightOnDark);
  // The --level that gives this key's tolerance.
  int32_t level() const { return static_cast<int32_t>(levelOfTolerance(tolerance)); }
};

inline bool operator==(const LetteringKey& a, const LetteringKey& b) {
  return a.colour == b.colour && a.polarity == b.polarity && a.tolerance == b.tolerance &&
         a.dropShadow == b.dropShadow;
}
