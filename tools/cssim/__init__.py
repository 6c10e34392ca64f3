"""Call-server simulator: `python3 tools/cssim --help`; tests import
Simulator (in-process) or SimClient (over the control socket)."""
from .server import Module, Simulator, Slot
from .control import SimClient, SimError

__all__ = ["Module", "Simulator", "Slot", "SimClient", "SimError"]
