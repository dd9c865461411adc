"""Run by the installed module's pytest without -p: the plugin's entry point gives the fixture."""

import os


def test_board_fixture_from_the_installed_plugin(board):
    board.load(os.environ["LPC2103_IMAGE"])
    board.run_until(console="beginning of program", timeout="1s")
