import sys
from pathlib import Path

# The POS helper beside the tests.
sys.path.insert(0, str(Path(__file__).parent))
