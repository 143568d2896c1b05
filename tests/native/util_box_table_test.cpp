// The terminal box table: layout, alignment and wrapping.
#include <gtest/gtest.h>

#include "util/box_table.hpp"

namespace {

using tk::BoxTable;

TEST(BoxTable, HeaderRowsAndAlignment) {
  BoxTable t(80);
  t.set_header({"a", "bb"});
  t.add_row({"ccc", "d"});
  t.add_row({"e", "f"});
  t.set_alignment(1, BoxTable::Align::Right);
  EXPECT_EQ(t.render(),
            "╭─────┬────╮\n"
            "│ a   ┆ bb │\n"
            "╞═════╪════╡\n"
            "│ ccc ┆  d │\n"
            "├╌╌╌╌╌┼╌╌╌╌┤\n"
            "│ e   ┆  f │\n"
            "╰─────┴────╯");
}

TEST(BoxTable, WrapsOnlyBeyondMaximumWidth) {
  BoxTable t(12);
  t.set_header({"abcdefgh", "x"});
  // 8 + 1 wide columns need 15 characters; the widest column gives way
  // until the table is 12 wide.
  EXPECT_EQ(t.render(),
            "╭──────┬───╮\n"
            "│ abcd ┆ x │\n"
            "│ efgh ┆   │\n"
            "╞══════╪═══╡\n"
            "╰──────┴───╯");
  EXPECT_EQ(BoxTable(80).render(), "");
}

}  // namespace
