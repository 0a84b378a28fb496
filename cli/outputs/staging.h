// Outputs made under hidden names beside their final ones: a run writes
// every file of an input under a staging base in the same directory and
// gives them their final names only once the input is complete, so that a
// stopped or crashed batch never leaves a file under its final name that
// looks complete but is not, and several runs into one directory never
// write over each other's unfinished files.
#pragma once

#include <string>
#include <vector>

#include "args/options.h"

// A staging base for the final base "DIR/NAME": a temporary name of this
// process in DIR (temporary_files.h), hidden, unique to this process and
// this input, and no longer than a final name of some 35 characters, so
// that every staged name fits where the final names fit. The final base is
// the caller's to keep beside it.
std::string stagingBase(const std::string& finalBase);

// Whether the staging base may be used for `finalBase`: every output name
// that exists there leads to a regular file (a symbolic link to one too).
// A FIFO or a character device in place of an output (a link to /dev/null,
// say) must get the bytes itself; a rename would put a file in its place.
bool stagingFits(const std::string& finalBase);

// The files now under `base`: every suffix of outputSuffixes() and the
// bitmaps BASE-N.bmp.
std::vector<std::string> filesUnder(const std::string& base);

// Gives every file under `stagedBase` its name under `finalBase`. A frame
// list's lines name its bitmaps by the path the filter wrote them at, the
// staging base; they are rewritten to the final base first, so that the
// .sif holds the very bytes a run straight into `finalBase` writes. The
// proofreading page's picture folder goes first (replacing an earlier one
// that holds only pictures), so the page never stands without it; the
// bitmaps and the other files are renamed before the list file (.idx or
// .sif), which goes last: without it the others are no complete output. A
// final name that is a symbolic link keeps it: the file it leads to is
// replaced, in its own folder (outputTarget).
// Returns one line per problem, each naming the file; empty when all went.
std::vector<std::string> commitStaged(const std::string& stagedBase, const std::string& finalBase);

// Removes every file under `stagedBase` (and the proofreading page's
// picture folder); returns how many there were.
int discardStaged(const std::string& stagedBase);

// Whether a run into `finalBase` is already complete there, judged by the
// files alone: the .idx with its header, every line whole and every unit
// it places lying whole in the .sub (whole_outputs.h); or the .sif with
// every line whole and every bitmap it names whole. `files` gets their
// names.
bool outputsComplete(const std::string& finalBase, bool vobSub, std::vector<std::string>& files);

// The outputs a run is asked for, as --format and --review give them.
struct ExpectedOutputs {
  bool pictureFiles = true;  // the picture form: VobSub or frame list
  bool vobSub = true;
  TextFormats text;
  bool review = false;  // BASE.html and the folder BASE-review
};

// Whether every output of `expected` is there under `finalBase`: the picture
// form as above, each text file a regular file (the text files and the page
// are only ever renamed into place once written whole), the page a regular
// file and its folder a directory. `files` gets their names.
bool outputsComplete(const std::string& finalBase, const ExpectedOutputs& expected, std::vector<std::string>& files);
