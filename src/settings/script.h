// Script persistence and the filter-list caption.
//
// The host saves a filter chain as a script in its own language. For each
// instance it asks the script-string callback for one line, a call of the
// script function Config with the saved settings; reading the script back,
// its interpreter calls Config on the instance. The caption is the short text
// the host shows after the filter's name in its filter list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_api.h"
#include "settings/instance.h"
#include "settings/setting_table.h"

// The script line holds the settings the setting table marks for it
// (kSavedIntegers, in their order) and then the output path.

// The escaped output path: every byte of the longest outputPath (1023
// characters) may become two, and the zero byte follows. It is never cut.
constexpr std::size_t kEscapedPathSize = 2 * (kOutputPathSize - 1) + 1;

// The longest caption, two arbitrary 32-bit thresholds, is 34 characters;
// the host's buffer holds it and its zero byte.
constexpr std::size_t kCaptionSize = 35;

// Writes `text`, read up to its zero byte or kOutputPathSize - 1 bytes, as the
// body of a host script string: a backslash doubled, a double quote as \",
// a line feed as \n, a carriage return as \r, every other byte unchanged (so
// a Windows path only has its backslashes doubled). Returns the length of the
// escaped text; `escaped` is zero-terminated.
std::size_t escapeScriptText(const char* text, char (&escaped)[kEscapedPathSize]);

// Formats the instance's script line
//   Config(%d, %d, %d, %d, %d, %d, %d, %d, %d, "escaped outputPath")
// into `buffer` of `length` bytes. A longer line is cut so that it always ends
// with a zero byte inside the buffer; a length of 0 or less writes nothing, a
// length of 1 only the zero byte. Returns the length of the whole line.
int formatScriptLine(const FilterSettings& instance, char* buffer, int length);

// Script-string callback: the script line into the host's buffer (the host
// adds the instance prefix and the closing ';' itself). Always true.
bool LUMIRE_CDECL extractorScriptString(FilterActivation* activation, const FilterFunctions* functions, char* buffer,
                                        int length);

// The script function, registered under this name with the signature
// "0iiiiiiiiis". Stores the nine integers unchanged (no range checks) into
// preprocessLevel, noiseThreshold, timeThreshold, indexFromFrameZero,
// vobSubOutput, fontThreshold, antialiasThreshold, addEmphasis and autoCrop,
// and copies at most 1023 bytes of the text into outputPath, always ending it
// with a zero byte. The key colour, showPostProcessing and the run state are
// left as they are. `activation` is the host's activation record.
void LUMIRE_CDECL Config(ScriptInterpreter* interpreter, void* activation, ScriptValue* arguments, int count);

// Caption callback: " - Ns=%03d / Tm=%03d" from noiseThreshold and
// timeThreshold; at most 34 characters and the zero byte.
void LUMIRE_CDECL extractorCaption(const FilterActivation* activation, const FilterFunctions* functions,
                                   char* buffer);

// For hosts of our own (the command-line extractor's --config): reads a host
// script line back as the host's interpreter would and applies it through the
// real Config function, built from ScriptValues of the same shape the host
// passes. Accepted:
//   [prefix.]Config(i, i, i, i, i, i, i, i, i, "text")[;]
// with blanks allowed between the parts. The optional prefix is the host's
// instance name, such as VirtualDub.video.filters.instance[0]. The integers
// are signed decimal within 32 bits (parseInt32). The text undoes the host's C escapes:
// \\ \" \' \? \a \b \f \n \r \t \v, \x with one or two hex digits and \ with
// one to three octal digits; an escaped zero byte ends the text there, as the
// host's string would. On success returns true and the instance holds the
// ten saved settings (nothing else is touched). On failure returns false,
// leaves the instance unchanged and, when `problem` is not null, points it at
// a one-line description of what is wrong.
bool parseConfigLine(const char* text, FilterSettings& instance, const char** problem = nullptr);
