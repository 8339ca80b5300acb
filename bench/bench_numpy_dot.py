"""NumPy's dot on float32 vectors of the kernel benchmark's dimensions, for comparison.

Reports nanoseconds per call for a pair that stays in cache; a NumPy call carries a fixed
interpreter and dispatch overhead that dominates at these sizes.
"""

import timeit

import numpy as np

rng = np.random.default_rng(42)
for dim in (128, 512, 1536):
    a = rng.uniform(-1, 1, dim).astype(np.float32)
    b = rng.uniform(-1, 1, dim).astype(np.float32)
    number = 200_000
    best = min(timeit.repeat(lambda: np.dot(a, b), number=number, repeat=5))
    print(f"numpy.dot dim={dim:5d}: {best / number * 1e9:8.1f} ns per call")
