"""The Python module over the simulated board: running, waiting, pins and
their figures, parts with their live methods, program globals, VCD,
semihosting, and boards that share nothing."""

import re

import pytest

import lpc2103sim

BANNER = "beginning of program"
TONE_HZ = 500  # assertPin's tone on P0.9


def test_banner_then_the_tone(board, image):
    board.load(image("assertPin"))
    board.run_until(console=BANNER, timeout="1s")
    tone = board.watch("P0.9")
    board.run(for_="100ms")
    assert tone.pulse_width_modulated
    assert tone.frequency == pytest.approx(TONE_HZ, rel=0.01)
    assert board.console_text == "\n" + BANNER


def test_figures_of_a_net(board, image):
    board.load(image("assertPin"))
    # A 1 kHz clock high 30 % of the time: two edges a millisecond.
    board.attach("pulse", pin="P0.20", high="300us", low="700us")
    clock = board.watch("P0.20")
    board.run(for_="50ms")
    assert clock.duty == pytest.approx(0.3, abs=0.005)
    assert abs(clock.edges - 100) <= 1
    assert clock.frequency == pytest.approx(1000, rel=0.01)
    assert not clock.pulse_width_modulated


def test_wait_for_a_pin_level(board, image):
    board.load(image("assertPin"))
    board.run_until(console=BANNER, timeout="1s")
    board.run_until(pin="P0.9", level=1, timeout="10ms")
    assert board.level("P0.9")
    board.run_until(pin=9, level=0, timeout="10ms")
    assert not board.level(9)


def test_timeout_says_what_was_awaited_and_where_the_console_stood(board, image):
    board.load(image("assertPin"))
    with pytest.raises(lpc2103sim.Timeout) as e:
        board.run_until(console="never printed", timeout="20ms")
    message = str(e.value)
    assert "console text 'never printed' not seen within 20 ms" in message
    assert "last line: '" + BANNER + "'" in message
    assert isinstance(e.value, lpc2103sim.SimulationError)


@pytest.mark.parametrize("kind", ["undef", "dabt", "pabt"])
def test_a_fault_stops_the_run_with_its_report(board, image, kind):
    board.load(image("programs/fault_" + kind))
    with pytest.raises(lpc2103sim.FaultError, match=r"(undefined instruction|data abort|prefetch abort) at 0x"):
        board.run(for_="100ms")


@pytest.mark.lpc2103sim(allow_faults=True)
def test_faults_allowed_the_program_restarts(board, image):
    board.load(image("programs/fault_undef"))
    board.run(for_="100ms")
    assert board.faults >= 1


def test_uart_peer_and_decoded_bytes_of_a_net(board, image):
    board.load(image("examples/serial"))
    peer = board.attach("uart", name="peer", rx="L3", tx="L2", baud=9600, send="world", send_at="20ms")
    line = board.uart_monitor("L3", baud=9600)
    board.run_until(console="peer said: world\n", timeout="1s")
    assert peer.received == b"hello\r\n"
    assert peer.bytes_sent == 5
    assert line.received == b"hello\r\n"  # decoded from the net itself
    assert board.part("peer") is not None
    assert [p.name for p in board.parts] == ["peer", "uart"]


def test_analog_source_set_through_its_live_method(board, image):
    board.load(image("examples/analog"))
    supply = board.attach("analog", pin="L16", volts=1.0)
    supply.volts = 0.5
    # 0.5 V of 3.3 V full scale in ten bits: 0.5 / 3.3 * 1024 = 155.2, so 155; 155 * 3300 / 1023 = 500 mV.
    board.run_until(console="channel 0: 155 of 1023, 500 mV\n", timeout="1s")
    with pytest.raises(ValueError, match="0 to 3.3 V"):
        supply.volts = 5.0


def test_wiring_mistakes_name_the_key(board):
    with pytest.raises(ValueError, match="high"):
        board.attach("pulse", pin="L4", high="15x", low="1ms")
    with pytest.raises(ValueError, match="no-such-kind"):
        board.attach("no-such-kind")


def test_console_input_reaches_the_program(board, image):
    board.load(image("examples/console"))
    board.run_until(console="^ leaves\n", timeout="1s")
    board.send("@40000200\r^\r")
    board.run_until(console="left the monitor after dumping from 40000200", timeout="1s")


def test_globals_semihosting_and_the_program_status(image):
    board = lpc2103sim.Board(semihosting=True)
    board.load(image("programs/semihosting_calls"))
    with pytest.raises(lpc2103sim.ProgramEnded, match="ended its run with status 0"):
        board.run_until(console="after the exit", timeout="1s")
    assert board.exit_status == 0
    assert board.semihosting_stdout == b"A-write0\nto stdout\nfrom thumb\n"
    assert board.semihosting_stderr == b"to stderr\n"
    assert board.read_global("tickfreq") == 1_000_000_000
    assert board.read_global("bad_handle_result") == 4
    assert board.read_global("good_write_result", width=4, signed=True) == 0
    with pytest.raises(KeyError, match="no_such_global"):
        board.read_global("no_such_global")
    # Ended: running on does nothing.
    before = board.now
    board.run(for_="10ms")
    assert board.now == before


def test_vcd_recording(board, image, tmp_path):
    board.load(image("assertPin"))
    board.attach("pulse", pin="P0.20", high="300us", low="700us")
    path = tmp_path / "clock.vcd"
    board.record_vcd(str(path), ["P0.20"])
    board.run(for_="9.5ms")
    board.close()
    text = path.read_text()
    assert "$timescale 1ns $end" in text and "$dumpvars" in text and "P0.20" in text
    # High from 0: falling edges at 0.3 ms + n ms, rising at n ms, each at its time stamp (in ns).
    stamps = [int(t) for t in re.findall(r"^#(\d+)$", text, re.M)]
    expected = sorted([n * 1_000_000 + 300_000 for n in range(10)] + [n * 1_000_000 for n in range(1, 10)])
    assert stamps[1:-1] == expected


@pytest.mark.parametrize("suffix", [".bin", ".hex"])
def test_flash_image_runs_like_its_elf(board, image, suffix):
    board.load(image("assertPin", suffix))
    board.run_until(console=BANNER, timeout="1s")


def test_bad_images_and_bad_times_are_clear_errors(board, tmp_path):
    with pytest.raises(lpc2103sim.SimulationError, match="cannot open image"):
        board.load(str(tmp_path / "missing.elf"))
    with pytest.raises(lpc2103sim.SimulationError, match="is a directory"):
        board.load(str(tmp_path))
    big = tmp_path / "big.bin"
    big.write_bytes(b"\0" * (32 * 1024 + 1))
    with pytest.raises(lpc2103sim.SimulationError, match="do not fit in the flash"):
        board.load(str(big))
    # A data record of one byte (0x12) at 0 whose checksum is off by one (0xED is right), then the end record.
    bad = tmp_path / "bad.hex"
    bad.write_text(":0100000012EC\n:00000001FF\n")
    with pytest.raises(lpc2103sim.SimulationError, match="bad.hex: line 1: bad checksum"):
        board.load(str(bad))
    with pytest.raises(ValueError, match="not a time"):
        board.run(for_="10 parsecs")


def test_boards_share_nothing(image):
    alone = lpc2103sim.Board()
    alone.load(image("examples/calendar"))
    for _ in range(20):
        alone.run(for_="10ms")
    # Three more, each a step at a time in turn.
    boards = [lpc2103sim.Board() for _ in range(3)]
    for b in boards:
        b.load(image("examples/calendar"))
    for _ in range(20):
        for b in boards:
            b.run(for_="10ms")
    assert alone.console_text.endswith("a Thursday\n")
    for b in boards:
        assert b.console_text == alone.console_text
        assert b.now == alone.now


def test_reset_starts_the_waits_and_watches_again(board, image):
    board.load(image("assertPin"))
    board.attach("pulse", pin="P0.20", high="300us", low="700us")
    clock = board.watch("P0.20")
    board.run_until(console=BANNER, timeout="1s")
    board.reset()
    # The banner again: the wait looks at what the program prints after the reset.
    board.run_until(console=BANNER, timeout="1s")
    board.reset()
    board.run(for_="4.5ms")
    # The source starts high at 0 (from the net's low at reset), falls at 0.3, 1.3, 2.3, 3.3 and 4.3 ms and
    # rises at 1, 2, 3 and 4 ms.
    assert clock.edges == 10
    assert board.console_text.startswith(("\n" + BANNER) * 2)


def test_either_engine_runs_the_same_program(image):
    # Our own engine by default, Unicorn (the reference) on request: the same console, time, pin and RAM.
    runs = {}
    for core in ("arm", "unicorn"):
        b = lpc2103sim.Board() if core == "arm" else lpc2103sim.Board(core=core)
        assert b.core == core
        b.load(image("assertPin"))
        tone = b.watch("P0.9")
        b.run(for_="50ms")
        runs[core] = (b.console_text, b.now, tone.edges, b.read_memory(0x40000000, 512))
    assert runs["arm"] == runs["unicorn"]
    with pytest.raises(ValueError, match="'arm' .*'unicorn'"):
        lpc2103sim.Board(core="thumb")
