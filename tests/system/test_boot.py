"""The module boots to the target shell on its console and runs entry points by name."""
import subprocess

from conftest import run_module


def test_executable_is_32_bit(module_bin):
    out = subprocess.run(["file", "-L", module_bin], capture_output=True, text=True).stdout
    assert "ELF 32-bit" in out


def test_help_lists_the_options():
    r = run_module(["--help"])
    assert r.returncode == 0
    for opt in ("--flash", "--clock", "--scale"):
        assert opt in r.stdout


def test_bad_options_are_refused():
    cases = [(["--clock", "fast"], "clock mode"),
             (["--bogus"], "unknown option"),
             (["--scale", "0", "--clock", "scaled"], "scale"),
             (["--flash"], "missing value")]
    for args, text in cases:
        r = run_module(args)
        assert r.returncode == 2, args
        assert text in r.stderr, (args, r.stderr)


def test_console_shell_calls_entry_points_by_name(console):
    c = console()
    out = c.command("i")
    assert "tShell" in out and "tLogTask" in out
    assert "value = 0 = 0x0" in out
    assert "undefined symbol: nosuch" in c.command("nosuch 1, 2")
    assert "undefined symbol: bare" in c.command("tt bare")
    assert "syntax error" in c.command("tt(1")
    out = c.command("tt 0x1")
    assert "no such task 0x1" in out and "value = -1 = 0xffffffff" in out


def test_end_of_console_input_leaves_the_module_running(tmp_path, module_bin):
    p = subprocess.Popen([module_bin, "--flash", str(tmp_path / "f.img")], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, text=True)
    try:
        try:
            p.wait(timeout=2)
            assert False, "module ended with its console input"
        except subprocess.TimeoutExpired:
            pass
    finally:
        p.kill()
        p.wait()


def test_a_second_module_on_the_same_flash_image_is_refused(console, tmp_path):
    console()  # the first module, on tmp_path/flash.img
    r = run_module(["--flash", str(tmp_path / "flash.img")], stdin=subprocess.DEVNULL)
    assert r.returncode == 2, (r.returncode, r.stderr)
    assert "another module has this image open" in r.stderr, r.stderr


def test_the_console_outlives_ctrl_d_and_an_over_long_line(console):
    c = console()
    c.child.sendeof()  # Ctrl-D at the start of a line
    c.child.expect_exact("-> ")
    out = c.command("tt" + " " * 300 + "0x1")
    assert "line too long (at most 255 characters), ignored" in out, out
    assert "no such task" not in out  # no part of it ran
    assert "tShell" in c.command("i")
