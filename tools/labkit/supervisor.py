"""Runs the module again after a whole-chip reset, on the same flash file and
in the same namespace; stops after a return to the boot loader or any other
end."""
import subprocess
import time

EXIT_RESET = 64
EXIT_BOOTLOADER = 65


def cause(rc):
    if rc == EXIT_RESET:
        return "whole-chip reset (exit 64)"
    if rc == EXIT_BOOTLOADER:
        return "returned to the boot loader (exit 65)"
    if rc < 0:
        return f"killed by signal {-rc}"
    return f"exit code {rc}"


def supervise(command, log, popen=subprocess.Popen):
    """Runs command (a list) until it ends other than by a reset; gives the
    last exit status as a process exit code."""
    runs = 0
    while True:
        runs += 1
        started = time.monotonic()
        proc = popen(command)
        try:
            rc = proc.wait()
        except KeyboardInterrupt:
            try:
                rc = proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                rc = proc.wait()
            log(f"[lab] module stopped by interrupt after {time.monotonic() - started:.1f} s")
            raise
        if rc == EXIT_RESET:
            log(f"[lab] module run {runs} ended: {cause(rc)}; starting it again")
            continue
        log(f"[lab] module run {runs} ended: {cause(rc)}; stopping")
        return 128 - rc if rc < 0 else rc
