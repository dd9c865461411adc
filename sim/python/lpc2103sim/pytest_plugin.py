"""pytest plugin: a fresh `board` for every test.

Installed with the module, pytest loads it by itself (entry point
`lpc2103sim`); elsewhere add `-p lpc2103sim.pytest_plugin` or put
`pytest_plugins = ["lpc2103sim.pytest_plugin"]` in a conftest.py.

    def test_banner(board):
        board.load("assertPin.elf")
        board.run_until(console="beginning of program", timeout="1s")

Options: --lpc2103-strict (unmodelled registers are errors) and
--lpc2103-vcd DIR (each test records P0.0..P0.31 into DIR/TEST.vcd).
Boards share nothing, so `pytest -n auto` (pytest-xdist) spreads a suite
over the machine's cores. A test marked `lpc2103sim(semihosting=True,
allow_faults=True, ...)` gets a board made with those keywords.
"""

import os
import re

import pytest

import lpc2103sim


def pytest_addoption(parser):
    group = parser.getgroup("lpc2103sim", "LPC2103 board simulator")
    group.addoption("--lpc2103-strict", action="store_true", default=False,
                    help="registers and features the simulator does not model are errors")
    group.addoption("--lpc2103-vcd", metavar="DIR", default=None,
                    help="record every port-0 net of each test's board into DIR/TEST.vcd")


def pytest_configure(config):
    config.addinivalue_line("markers", "lpc2103sim(**keywords): keywords for the test's lpc2103sim.Board")


@pytest.fixture
def board(request):
    """A new simulated board; its VCD recording (if any) is closed at the end."""
    keywords = {"strict": request.config.getoption("--lpc2103-strict")}
    marker = request.node.get_closest_marker("lpc2103sim")
    if marker is not None:
        keywords.update(marker.kwargs)
    b = lpc2103sim.Board(**keywords)
    vcd_dir = request.config.getoption("--lpc2103-vcd")
    if vcd_dir:
        os.makedirs(vcd_dir, exist_ok=True)
        name = re.sub(r"[^A-Za-z0-9_.-]", "_", request.node.nodeid) + ".vcd"
        b.record_vcd(os.path.join(vcd_dir, name), list(range(32)))
    yield b
    b.close()
