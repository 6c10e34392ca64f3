"""The simulator's control socket (tools/labkit/simctl.py) and its client,
the call-server simulator's, which speaks the same lines."""
from labkit import simctl

from cssim.control import SimClient  # noqa: F401  pylint: disable=unused-import

from . import commands


class ControlServer(simctl.ControlServer):
    def __init__(self, ac, path):
        super().__init__(lambda line: commands.run(ac, line), path, name="acsim-control")
