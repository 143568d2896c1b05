#pragma once
// The shared database maps the file readers attach to what they hand out.
// Loaded once per reader; an unavailable database gives an empty map (the
// loader logs why), never a failure.
#include "database.hpp"

namespace tk::db {

// All paddles, keyed by paddle id.
SharedPaddleMap paddle_map_or_empty();
// All tracker strips, keyed by strip id.
SharedStripMap strip_map_or_empty();

}  // namespace tk::db
