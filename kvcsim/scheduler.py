"""The address of a Dask scheduler, checked before a sweep makes anything."""

from __future__ import annotations

import re

from .errors import ValueKindError

# The protocols a Dask client connects over, from another process.
PROTOCOLS = ("tcp", "tls", "ws", "wss", "ucx")

_ADDRESS = re.compile(r"(?:(?P<protocol>[A-Za-z][A-Za-z0-9+.-]*)://)?"
                      r"(?P<host>\[[0-9A-Fa-f:.]+\]|[^\s/:\[\]@]+):(?P<port>[0-9]{1,5})")


def check_address(address: object) -> str:
    """Refuse what is not ``PROTOCOL://HOST:PORT`` (or ``HOST:PORT``, over tcp).

    Parameters
    ----------
    address : str
        The address, as the scheduler prints it (``tcp://10.0.0.5:8786``).

    Returns
    -------
    str
        The address.

    Raises
    ------
    ValueKindError
        Not a text of that form, a protocol a client cannot connect over,
        a host that cannot be a machine's name, or a port outside 1 to
        65535.
    """
    form = "write tcp://HOST:PORT, the address the scheduler prints"
    if not isinstance(address, str):
        raise ValueKindError(f"scheduler: {address!r} is not an address; {form}")
    match = _ADDRESS.fullmatch(address)
    if match is None:
        raise ValueKindError(f"scheduler {address!r}: not the address of a Dask scheduler; {form}")
    protocol = match["protocol"]
    if protocol is not None and protocol not in PROTOCOLS:
        raise ValueKindError(f"scheduler {address!r}: {protocol}:// is not a protocol of Dask "
                             f"(one of {', '.join(p + '://' for p in PROTOCOLS)}); {form}")
    try:
        # As the client looks the host up: a name of bytes that are not
        # UTF-8 (a Latin-1 argument), or one that no name can be, fails there.
        match["host"].strip("[]").encode("idna")
    except UnicodeError:
        raise ValueKindError(f"scheduler {address!r}: the host is not the name or the address "
                             f"of a machine; {form}") from None
    if not 1 <= int(match["port"]) <= 65535:
        raise ValueKindError(f"scheduler {address!r}: the port is a number from 1 to 65535")
    return address
