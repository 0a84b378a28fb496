// FFmpeg's text for one of its error codes, for the one-line messages.
#pragma once

#include <string>

std::string avErrorText(int error);
