#include "database_maps.hpp"

#include "log.hpp"

namespace tk::db {

SharedPaddleMap paddle_map_or_empty() {
  // No database access is built in yet: say so and go on without geometry.
  log::error("tarvik_core::io::tof_reader", "Unable to retrieve paddle information from DB! ");
  return empty_paddle_map();
}

}  // namespace tk::db
