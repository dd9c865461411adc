"""Two of the examples tested from Python with the `board` fixture of the
lpc2103sim pytest plugin:

    LPC2103_FIRMWARE=build/firmware pytest examples/python --junitxml=report.xml -n 4

LPC2103_FIRMWARE names the folder the images were built into.
"""

import os

import pytest

FIRMWARE = os.environ.get("LPC2103_FIRMWARE", "build/firmware")


def test_assertpin_announces_itself_then_sounds_500_hz(board):
    board.load(os.path.join(FIRMWARE, "assertPin", "assertPin.elf"))
    board.run_until(console="beginning of program", timeout="1s")
    speaker = board.watch("P0.9")  # logical pin 0
    board.run(for_="200ms")
    assert speaker.frequency == pytest.approx(500, rel=0.01)


def test_serial_greets_the_peer_and_prints_its_answer(board):
    board.load(os.path.join(FIRMWARE, "examples", "serial.elf"))
    peer = board.attach("uart", rx="L3", tx="L2", baud=9600, send="world", send_at="20ms")
    board.run_until(console="peer said: world\n", timeout="1s")
    assert peer.received == b"hello\r\n"
    assert peer.framing_errors == 0


@pytest.mark.parametrize("volts, line", [(0.5, "channel 0: 155 of 1023, 500 mV"), (0.0, "channel 0: 0 of 1023, 0 mV")])
def test_analog_reads_the_voltage_on_l16(board, volts, line):
    board.load(os.path.join(FIRMWARE, "examples", "analog.elf"))
    board.attach("analog", pin="L16", volts=volts)
    board.run_until(console=line + "\n", timeout="1s")
