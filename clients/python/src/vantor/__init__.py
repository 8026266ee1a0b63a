"""The client of the vantor forecourt controller emulator's control API.

    from vantor import Vantor
    v = Vantor("http://127.0.0.1:5080")
    v.lift(1, nozzle=1)
"""

from .client import FrameTimeout, Vantor, VantorError, VerificationFailed
from .events import EventStream, EventStreamClosed
from .site import Site

__all__ = ["EventStream", "EventStreamClosed", "FrameTimeout", "Site", "Vantor", "VantorError", "VerificationFailed"]
__version__ = "1.0.0"
