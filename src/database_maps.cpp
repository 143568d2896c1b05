#include "database_maps.hpp"

namespace tk::db {

SharedPaddleMap paddle_map_or_empty() {
  // Without a database the loader logs why and hands back an empty map; the
  // reader goes on without paddle geometry.
  return std::make_shared<const PaddleMap>(TofPaddle::all_as_dict());
}

SharedStripMap strip_map_or_empty() { return std::make_shared<const StripMap>(TrackerStrip::all_as_dict()); }

}  // namespace tk::db
