"""Classes that no module lists: their type objects are made with the module
that owns them, and tests find them among object's subclasses."""
import tarvik_core  # noqa: F401  (makes the types)


def unlisted_class(name):
    found = [c for c in object.__subclasses__() if c.__name__ == name and c.__module__ == "builtins"]
    assert len(found) == 1, name
    return found[0]
