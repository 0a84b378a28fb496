// The picture folder of a proofreading page (BASE-review/): what may stand
// in its place, and how a new one replaces an earlier one. Shared by the
// page's writer and by the staging of a batch, which renames the folder
// into place with the other outputs.
#pragma once

#include <string>

// The names the page's writer puts in the folder: digits and ".png", or
// digits and "-frame.png".
bool isReviewPictureName(const std::string& name);

// Whether `folder` may become a proofreading page's picture folder: it does
// not exist, or it is a directory that holds nothing but such pictures.
// Returns an empty string when it may, else why not (naming the folder).
std::string reviewFolderProblem(const std::string& folder);

// Puts the picture folder `from` (made by writeReviewPage) in the place of
// `to` (a folder, not a link to one: the caller follows links); an earlier
// folder there, holding only pictures, is replaced, and one that holds
// anything else is left alone and is an error. On another file system the
// pictures are copied into a new folder beside `to` first. Returns false and
// sets `error` on failure, when `from` stays where it was.
bool replaceReviewFolder(const std::string& from, const std::string& to, std::string& error);

// Removes a picture folder as writeReviewPage makes it: its pictures and then
// the folder; anything else in it stays, and so does the folder then.
// Returns whether the folder is gone.
bool removeReviewFolder(const std::string& folder);
