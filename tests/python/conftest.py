"""Where the built images are: LPC2103_FIRMWARE (build/firmware by default)."""

import os

import pytest

FIRMWARE = os.environ.get("LPC2103_FIRMWARE", os.path.join(os.path.dirname(__file__), "..", "..", "build", "firmware"))


@pytest.fixture
def image():
    """image("examples/serial") -> the path of build/firmware/examples/serial.elf."""

    def path(name, suffix=".elf"):
        folder, _, program = name.rpartition("/")
        if not folder:
            folder = program
        return os.path.join(FIRMWARE, folder, program + suffix)

    return path
