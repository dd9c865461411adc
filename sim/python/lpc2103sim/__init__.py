"""The LPC2103 board simulator from Python.

    import lpc2103sim
    board = lpc2103sim.Board()
    board.load("build/firmware/assertPin/assertPin.elf")
    board.run_until(console="beginning of program", timeout="1s")
    tone = board.watch("P0.9")
    board.run(for_="100ms")
    assert abs(tone.frequency - 500) < 5

Times are texts with a unit ("10ms", "1.5us", "2s") or numbers of seconds.
Every run stops at the first fault of the program and raises FaultError
(unless the board is made with allow_faults=True); run_until raises
Timeout when its condition is not met in time and ProgramEnded when the
program ended its run (semihosting) first. All three are SimulationError.
See docs/python.md.
"""

from ._native import (  # noqa: F401
    Board,
    FaultError,
    Part,
    ProgramEnded,
    SimulationError,
    Timeout,
    Watch,
)

__all__ = ["Board", "FaultError", "Part", "ProgramEnded", "SimulationError", "Timeout", "Watch"]
