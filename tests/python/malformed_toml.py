"""Whole TOML documents that once reached the parser's internal assertions
(an abort in a build with assertions on, such as the sanitizer build) or
overflowed the stack with keys nested too deep (a crash in every build);
every TOML reader must refuse each with the parser's ordinary error."""
import pytest


def dotted(n):
    """n keys "a" joined by dots."""
    return ".".join(["a"] * n)


MALFORMED_DOCUMENTS = [
    # a table header whose key cannot start where it does
    "[=]", "[\n", "[[=]]", "[&", "[[[1]]]", "[[[a]]", "[#]", "[\f]", "[}", "[\u00e9]", "[a]\n[.b]",
    # an array element that cannot start a value
    "a=[true,\u2028", "a=[}", "a=[\u0085]", "a=[1,\u2029]", "x={a=[}]}",
    # a date, a blank and a lone digit
    "e=1979-05-27 0\n", "c=[1979-05-27 0]", "c={x=1979-05-27 9}",
    # a date-time whose time does not start with a digit
    "b=1979-05-27T:", "d=1979-05-27t-05:00",
    # keys nested past the parser's limit (named here: the texts run to 600 kB)
    pytest.param(dotted(150001) + "=1", id="dotted-key-150001-parts"),
    pytest.param(dotted(300001) + "=1", id="dotted-key-300001-parts"),
    pytest.param("[" + dotted(300001) + "]", id="table-header-300001-parts"),
    pytest.param("[[" + dotted(300001) + "]]", id="array-of-tables-header-300001-parts"),
    pytest.param("x={" + dotted(300001) + "=1}", id="dotted-key-300001-parts-in-inline-table"),
    pytest.param("x=" + ("{" + dotted(250) + "=") * 250 + "1" + "}" * 250, id="250-inline-tables-under-250-part-keys"),
]


def is_parse_error_log(message):
    """A reader's log line for a text the parser refused (not one it parsed
    and the record rules refused)."""
    return message.startswith("Can't interpret toml! TOML parse error at line ") and "missing field" not in message
