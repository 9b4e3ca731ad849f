#!/usr/bin/env python3
"""Bjontegaard rate difference of a test encoder against an anchor.

    encode_bdrate.py ANCHOR_POINTS TEST_POINTS

Each argument is a comma-separated list of RATE:PSNR points (rate in any
unit, the same for both; at least four points each). For each encoder the
logarithm of the rate is fitted as a cubic in the PSNR by least squares;
both fits are integrated over the PSNR interval the two curves share, and
the mean difference gives the percentage of rate the test encoder needs
more (positive) or less (negative) than the anchor at the same PSNR.
Prints the percentage with one decimal, or a short reason and status 1
when the points do not allow it.
"""
import math
import sys


def parse(text):
    points = []
    for item in text.split(","):
        rate, psnr = item.split(":")
        rate, psnr = float(rate), float(psnr)
        if not (rate > 0 and math.isfinite(rate) and math.isfinite(psnr)):
            raise ValueError("rate must be positive and PSNR finite")
        points.append((rate, psnr))
    return points


def cubic_fit(xs, ys):
    """Least-squares coefficients c0..c3 of y = c0 + c1 x + c2 x^2 + c3 x^3."""
    n = 4
    a = [[sum(x ** (i + j) for x in xs) for j in range(n)] for i in range(n)]
    b = [sum(y * x ** i for x, y in zip(xs, ys)) for i in range(n)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(a[r][col]))
        if abs(a[pivot][col]) < 1e-12:
            raise ValueError("the PSNR points are not distinct enough for a cubic fit")
        a[col], a[pivot] = a[pivot], a[col]
        b[col], b[pivot] = b[pivot], b[col]
        for row in range(col + 1, n):
            f = a[row][col] / a[col][col]
            for k in range(col, n):
                a[row][k] -= f * a[col][k]
            b[row] -= f * b[col]
    c = [0.0] * n
    for row in range(n - 1, -1, -1):
        c[row] = (b[row] - sum(a[row][k] * c[k] for k in range(row + 1, n))) / a[row][row]
    return c


def integral(c, lo, hi):
    def prim(x):
        return sum(ci * x ** (i + 1) / (i + 1) for i, ci in enumerate(c))
    return prim(hi) - prim(lo)


def bd_rate(anchor, test):
    if len(anchor) < 4 or len(test) < 4:
        raise ValueError("at least four points per encoder are needed")
    fits = []
    for points in (anchor, test):
        psnr = [p for _, p in points]
        # Centre the PSNR so that the normal equations stay well conditioned.
        fits.append((cubic_fit([p - 40.0 for p in psnr], [math.log10(r) for r, _ in points]),
                     min(psnr), max(psnr)))
    lo = max(fits[0][1], fits[1][1])
    hi = min(fits[0][2], fits[1][2])
    if hi <= lo:
        raise ValueError("the PSNR ranges do not overlap")
    mean = [integral(c, lo - 40.0, hi - 40.0) / (hi - lo) for c, _, _ in fits]
    return (10 ** (mean[1] - mean[0]) - 1) * 100


def main(argv):
    if len(argv) != 3:
        print("usage: encode_bdrate.py ANCHOR_POINTS TEST_POINTS", file=sys.stderr)
        return 2
    try:
        print("%.1f" % bd_rate(parse(argv[1]), parse(argv[2])))
    except (ValueError, OverflowError) as err:
        print(err)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
