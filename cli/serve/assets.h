// The files of the --serve page (index.html, app.js, app.css), built into
// the program: the page loads nothing from anywhere else.
#pragma once

#include <string>

// The bytes of the asset `name`; empty for a name that is none.
std::string pageAsset(const std::string& name);
