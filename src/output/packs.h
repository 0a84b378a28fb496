// The 2048-byte MPEG-2 program-stream packs of the .sub file: a pack header,
// one PES packet of private stream 1 for subpicture stream 0x20 carrying the
// next bytes of a unit, and where room is left a padding packet.
#pragma once

#include <cstdint>
#include <cstdio>

#include "output/subpicture.h"

// Bytes of pack and PES headers before the unit bytes: the first pack of a
// unit carries the presentation time stamp, later packs do not.
constexpr int32_t kFirstPackHeaderSize = 29;
constexpr int32_t kLaterPackHeaderSize = 24;

// The 33-bit presentation time stamp with its marker bits, 5 bytes. Ticks of
// 2^33 or more wrap around as the 90 kHz system clock does; negative ticks
// are stamped as 0.
void encodePresentationStamp(int64_t ticks, uint8_t* out);

// Fills one whole pack (kPackSize bytes) with the next of `remaining` unit
// bytes from `data` and returns how many it carries. `first` selects the
// stamped header of a unit's first pack. Without `clockTicks` the pack
// header after its start code is ten zero bytes, as the plug-in writes it;
// with it the header carries that system clock reference (90 kHz ticks), the
// mux rate and the marker bits of an MPEG-2 pack header.
int32_t formatPack(uint8_t* pack, const uint8_t* data, int32_t remaining, bool first, int64_t presentationTicks,
                   const int64_t* clockTicks = nullptr);

// The packs a built unit takes.
int32_t countPacks(const SubpictureUnit& unit);

// Writes a built unit as packs, the first stamped with presentationTicks (the
// full 33 bits). Returns packs x 2048, the room the unit takes in the .sub,
// whether or not each pack reached the stream; `writeError`, when given and
// still 0, takes the errno of the first pack that fell short. Writes nothing
// and returns 0 through a null stream. `clocked` gives each pack a system
// clock reference, rising by a pack's time at the mux rate so that the last
// pack of the unit arrives before its presentation time.
int32_t writeSubpicturePacks(const SubpictureUnit& unit, int64_t presentationTicks, std::FILE* stream,
                             int* writeError = nullptr, bool clocked = false);
