"""``python3 -m kvcsim``: see :mod:`kvcsim.cli`."""

import sys

from .cli import main

sys.exit(main())
