/*
 * Implements, as templates over a record type K, the queries behind every versioned table: loading
 * all rows, listing set names, and collecting one named set into K::Map keyed by K::key(). Each
 * opens its own connection with connect_to_db and reads through load_rows with a Statement built
 * from K::kTable, so K must supply kTable, Map, key() and a static all(). On failure an operation
 * either logs and returns an empty result or passes an error value up; VersionedTexts<K> supplies
 * the log texts.
 */
#pragma once
// The loading operations shared by the five versioned tables: every row,
// the set names, and one set as a map keyed by the record's key.
#include "database.hpp"
#include "log.hpp"

namespace tk::db {

// Log texts of one versioned kind.  `all_failed` and `by_name_failed` are
// followed by the query error's text; `dictionary_failed` is the binding
// layer's line for a connection error of as_dict_by_name.
template <class K>
struct VersionedTexts;

// Only these five specializations exist and the primary template has no body, so using the loaders
// with any other K fails to compile.
template <>
struct VersionedTexts<TrackerStripMask> {
  static constexpr std::string_view all_failed = "Unable to load tracker strip masks from db! ";
  static constexpr std::string_view none = "Unable to retrive ANY TrackerStripMask";
  static constexpr std::string_view by_name_failed = "We can't find any tracker strip masks in the database! ";
  static constexpr std::string_view dictionary_failed = "Unable to retrieve tracker strip mask dictionary. ";
};
template <>
struct VersionedTexts<TrackerStripPedestal> {
  static constexpr std::string_view all_failed = "Unable to load tracker strips pedestals from db! ";
  static constexpr std::string_view none = "Unable to retrive ANY TrackerStripPedestal";
  static constexpr std::string_view by_name_failed = "We can't find any tracker strip pedestals in the database! ";
  static constexpr std::string_view dictionary_failed = "Unable to retrieve tracker strip pedestal dictionary. ";
};
template <>
struct VersionedTexts<TrackerStripCmnNoise> {
  static constexpr std::string_view all_failed = "Unable to load tracker strip cmn noise data from db! ";
  static constexpr std::string_view none = "Unable to retrive ANY TrackerStripCMNNoise Data (pulser)";
  static constexpr std::string_view by_name_failed =
      "We can't find any tracker strip cmn noise data in the database! ";
  static constexpr std::string_view dictionary_failed = "Unable to retrieve tracker strip cmn noise dictionary. ";
};
template <>
struct VersionedTexts<TrackerStripTransferFunction> {
  static constexpr std::string_view all_failed = "Unable to load tracker transfer functions from db! ";
  static constexpr std::string_view none = "Unable to retrive ANY TrackerStripTransferFunction";
  static constexpr std::string_view by_name_failed =
      "We can't find any tracker strip transferfunction in the database! ";
  static constexpr std::string_view dictionary_failed = "Unable to retrieve tracker strip transfer fn dictionary. ";
};
template <>
struct VersionedTexts<TofPaddleTimingConstant> {
  static constexpr std::string_view all_failed = "Unable to load TOF paddle timing constants from db! ";
  static constexpr std::string_view none = "Unable to retrive ANY TofPaddleTimingConstant";
  static constexpr std::string_view by_name_failed =
      "We can't find any TOF paddle timing constants in the database! ";
  static constexpr std::string_view dictionary_failed = "Unable to retrieve TOF paddle timing constants dictionary. ";
};

// Appended by the binding layer after the dictionary line and the error.
inline constexpr std::string_view kDictionaryHint = ". Did you laod the setup-env.sh shell?";

template <class K>
std::optional<std::vector<K>> versioned_all() {
  auto conn = connect_to_db();
  // A connection failure returns None with no log line here, unlike the query failure below.
  if (!conn) return std::nullopt;
  auto rows = load_rows<K>(*conn, Statement::all_rows(K::kTable));
  if (!rows) {
    // The kind's text is followed directly by the query error, which is why each all_failed text
    // ends in a space.
    log::error(kLogTarget, "{}{}", VersionedTexts<K>::all_failed, rows.error());
    return std::nullopt;
  }
  return std::move(*rows);
}

template <class K>
Result<std::vector<std::string>, NamesError> versioned_all_names() {
  auto conn = connect_to_db();
  // Connection errors pass through as one alternative of NamesError; a query failure below becomes
  // an InternalError instead.
  if (!conn) return unexpected(NamesError(std::move(conn.error())));
  auto rows = load_rows<std::optional<std::string>>(*conn, Statement::names(K::kTable));
  if (!rows) return unexpected(NamesError(InternalError{"Error getting names from db!: " + debug(rows.error())}));
  std::vector<std::string> names;
  // Rows whose name column is null are skipped, so the list can be shorter than the number of rows
  // read.
  for (auto& n : *rows)
    if (n) names.push_back(std::move(*n));
  return names;
}

template <class K>
Result<typename K::Map, ConnectionError> versioned_as_dict_by_name(std::string_view name) {
  typename K::Map map;
  if (name.empty()) {
    // Every row of the table, whatever its set; never binds an empty name.
    auto rows = K::all();
    if (!rows) {
      log::error(kLogTarget, "{}", VersionedTexts<K>::none);
      // Even when nothing loads, the caller gets a success holding an empty map; only the log line
      // tells the two cases apart.
      return map;
    }
    // insert_or_assign lets the last row with a given key win: two rows for strip 7 leave only the
    // later one in the map.
    for (auto& r : *rows) map.insert_or_assign(r.key(), std::move(r));
    return map;
  }
  auto conn = connect_to_db();
  // Only the named path can return a ConnectionError; a failed query still yields an empty map.
  if (!conn) return unexpected(std::move(conn.error()));
  auto rows = load_rows<K>(*conn, Statement::by_name(K::kTable, name));
  if (!rows) {
    log::error(kLogTarget, "{}{}", VersionedTexts<K>::by_name_failed, rows.error());
    return map;
  }
  for (auto& r : *rows) map.insert_or_assign(r.key(), std::move(r));
  return map;
}

}  // namespace tk::db
