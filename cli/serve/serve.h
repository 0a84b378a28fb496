// lumire-extract --serve [DIR]: a web page of our own process for the whole
// job on the videos under DIR, on the loopback address only (127.0.0.1 and
// [::1]), on a free port or --port N. It prints its address with a random
// token and opens nothing by itself. Every request without the token is
// refused (403), and every request that changes anything must carry it in
// the X-Lumire-Token header, which another page in the browser cannot set on
// a request to us. Ctrl-C stops it; a run going on then stops as a run does.
#pragma once

#include "args/options.h"

// Returns the exit status: 0 after a stop by the page's owner is not
// possible; 130/143 after Ctrl-C or SIGTERM, 1 when the port cannot be had.
int runServe(const CliOptions& options);
