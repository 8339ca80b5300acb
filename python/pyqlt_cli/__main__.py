import sys

from pyqlt_cli.main import main

sys.exit(main())
