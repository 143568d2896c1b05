"""Whole TOML documents that once reached the parser's internal assertions
(an abort in a build with assertions on, such as the sanitizer build); every
TOML reader must refuse each with the parser's ordinary error."""

MALFORMED_DOCUMENTS = [
    # a table header whose key cannot start where it does
    "[=]", "[\n", "[[=]]", "[&", "[[[1]]]", "[[[a]]", "[#]", "[\f]", "[}", "[\u00e9]", "[a]\n[.b]",
    # an array element that cannot start a value
    "a=[true,\u2028", "a=[}", "a=[\u0085]", "a=[1,\u2029]", "x={a=[}]}",
    # a date, a blank and a lone digit
    "e=1979-05-27 0\n", "c=[1979-05-27 0]", "c={x=1979-05-27 9}",
    # a date-time whose time does not start with a digit
    "b=1979-05-27T:", "d=1979-05-27t-05:00",
]


def is_parse_error_log(message):
    """A reader's log line for a text the parser refused (not one it parsed
    and the record rules refused)."""
    return message.startswith("Can't interpret toml! TOML parse error at line ") and "missing field" not in message
