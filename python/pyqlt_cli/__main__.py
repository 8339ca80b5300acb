import sys

from pyqlt_cli.commands import main

sys.exit(main())
