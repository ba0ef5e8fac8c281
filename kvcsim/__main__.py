"""``python3 -m kvcsim``: see :mod:`kvcsim.cli`."""

import sys

try:
    from .cli import main
except KeyboardInterrupt:
    sys.stderr.write("kvcsim: interrupted\n")
    sys.exit(130)

sys.exit(main())
