import pytest


@pytest.fixture(scope="session")
def tc():
    import tarvik_core

    return tarvik_core
