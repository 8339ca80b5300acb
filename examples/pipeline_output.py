"""A small but realistic output directory of the market-analysis pipeline.

`write_pipeline_output(root)` writes what the pipeline leaves behind after a few trading days:
daily journals at the top level, chart images in charts/ and periodic reports in reports/.
An `OstrandIngest` run reads exactly this layout.
"""

import pathlib
import struct
import zlib

DAYS = [
    # date, gold, silver, dxy, vix, 10y yield, bias
    ("2025-01-13", 2662.30, 29.88, 109.6, 19.2, 4.79, "BEARISH"),
    ("2025-01-14", 2671.15, 30.02, 109.3, 18.7, 4.78, "NEUTRAL"),
    ("2025-01-15", 2697.40, 30.61, 109.0, 16.1, 4.66, "BULLISH"),
]

CHARTS = {
    # file name: RGB colour of the stand-in image
    "gold_4h.png": (212, 175, 55),
    "gold_daily.png": (184, 134, 11),
    "silver_4h.png": (192, 192, 192),
    "gsr_daily.png": (70, 130, 180),
}


def png_bytes(width: int, height: int, rgb: tuple) -> bytes:
    """A valid single-colour 8-bit RGB PNG of the given size."""

    def chunk(kind: bytes, data: bytes) -> bytes:
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    row = b"\x00" + bytes(rgb) * width  # filter type 0, then the pixels
    pixels = zlib.compress(row * height)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


def journal(date, gold, silver, dxy, vix, yield_10y, bias) -> str:
    gsr = gold / silver
    direction = {"BULLISH": "higher", "BEARISH": "lower", "NEUTRAL": "sideways"}[bias]
    return f"""# Gold Journal {date}

Gold: ${gold:,.2f} | Silver: ${silver:.2f} | DXY: {dxy} | VIX: {vix} | 10Y: {yield_10y}% | GSR: {gsr:.1f}
Bias: {bias}

## Executive Summary

Gold trades {direction} into the New York session as the dollar index holds near {dxy}
and real yields stay firm. Positioning remains long but no longer stretched.

## Market Structure

The 4-hour trend is intact above the prior week's low; the daily close decides whether the
range breaks. Silver follows with a higher beta and the ratio sits at {gsr:.1f}.

![gold 4h](charts/gold_4h.png)
![silver 4h](charts/silver_4h.png)

## Levels

| Level | Price |
|---|---|
| Resistance | {gold + 25:,.2f} |
| Support | {gold - 30:,.2f} |

## Catalysts

US CPI on Wednesday, retail sales and jobless claims on Thursday.
"""


REPORTS = {
    "weekly_rundown_2025-01-17.md": """# Weekly Rundown: week ending 2025-01-17

Gold: $2,702.10 | Silver: $30.48 | DXY: 109.3 | VIX: 15.9 | 10Y: 4.61% | GSR: 88.7
Bias: BULLISH

## Executive Summary

A softer core CPI print pulled yields off their highs and gold closed the week at a
four-week high. Silver lagged; the gold/silver ratio widened.

## Week in Review

Monday's sell-off was bought at the 50-day average; Wednesday's inflation data did the rest.

![gold daily](charts/gold_daily.png)

## Next Week

Inauguration-week headlines and the flash PMIs.
""",
    "3m_report_2025-Q1.md": """# Three-Month Outlook: Q1 2025

Gold: $2,651.40 | Silver: $30.12 | DXY: 108.9 | VIX: 16.2 | 10Y: 4.78% | GSR: 88.0
Bias: BULLISH

## Executive Summary

Central-bank buying and a slower easing path set a floor under gold; the main risk is a
dollar that keeps rising on tariff policy.

## Scenarios

Base case: a grind higher towards the record. Risk case: a retest of the December low.

![gsr daily](charts/gsr_daily.png)
""",
    "economic_calendar_2025-01-13.md": """# Economic Calendar: week of 2025-01-13

| Day | Event | Consensus |
|---|---|---|
| Tue | US PPI (Dec) | 0.3% |
| Wed | US CPI (Dec) | 0.3% |
| Thu | US Retail Sales (Dec) | 0.6% |
| Fri | China GDP (Q4) | 5.0% |
""",
}


def write_pipeline_output(root: pathlib.Path) -> None:
    """Writes journals, charts/ and reports/ under `root`, creating it when needed."""
    root = pathlib.Path(root)
    (root / "charts").mkdir(parents=True, exist_ok=True)
    (root / "reports").mkdir(exist_ok=True)
    for day in DAYS:
        (root / f"Gold_Journal_{day[0]}.md").write_text(journal(*day), encoding="utf-8")
    for name, rgb in CHARTS.items():
        (root / "charts" / name).write_bytes(png_bytes(16, 16, rgb))
    for name, text in REPORTS.items():
        (root / "reports" / name).write_text(text, encoding="utf-8")
