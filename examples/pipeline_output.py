"""A small but realistic output directory of the market-analysis pipeline.

`write_pipeline_output(root)` writes what the pipeline leaves behind after a few trading days:
daily journals at the top level, chart images in charts/ and periodic reports in reports/.
An `OstrandIngest` run reads exactly this layout.
"""

import datetime
import pathlib
import random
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


# A longer history: one journal per trading day, each written around the day's main driver, so
# that questions in plain words have right and wrong answers.
DRIVERS = {
    "dollar": [
        "The dollar index jumped after strong payrolls and pushed gold lower.",
        "A firm greenback weighed on bullion as Treasury auctions drew weak demand.",
        "Dollar strength capped every rally in precious metals today.",
    ],
    "central_banks": [
        "Central banks kept buying gold; the PBoC reported another month of reserve additions.",
        "Official-sector demand stayed strong and dips were bought by sovereign accounts.",
        "Reserve managers continued to diversify away from the dollar into gold.",
    ],
    "inflation": [
        "A hotter than expected CPI print lifted breakevens and gold as an inflation hedge.",
        "Core inflation surprised to the upside, and real yields fell as rate cuts were priced out.",
        "Producer prices rose faster than forecast, reviving the inflation trade in metals.",
    ],
    "haven": [
        "Geopolitical tension in the Middle East sent investors into gold as a safe haven.",
        "Equities sold off on tariff headlines; the VIX spiked and haven flows favoured gold.",
        "Risk-off trading lifted gold while silver fell with industrial commodities.",
    ],
    "silver": [
        "Silver outperformed on solar panel demand and the gold/silver ratio narrowed.",
        "Industrial demand for silver from photovoltaics tightened the physical market.",
        "A short squeeze in silver futures drove the ratio to a two-month low.",
    ],
    "etf_outflows": [
        "Gold ETFs saw heavy outflows as Western investors took profits.",
        "Holdings in bullion-backed funds fell for a fifth straight session.",
        "Fund redemptions pressured gold despite steady physical demand in Asia.",
    ],
}
BIAS_BY_DRIVER = {"dollar": "BEARISH", "central_banks": "BULLISH", "inflation": "BULLISH",
                  "haven": "BULLISH", "silver": "NEUTRAL", "etf_outflows": "BEARISH"}


def history_journal(date, driver, gold, silver, dxy, vix, yield_10y, rng) -> str:
    lead, *others = rng.sample(DRIVERS[driver], len(DRIVERS[driver]))
    bias = BIAS_BY_DRIVER[driver]
    return f"""# Gold Journal {date}

Gold: ${gold:,.2f} | Silver: ${silver:.2f} | DXY: {dxy:.1f} | VIX: {vix:.1f} | 10Y: {yield_10y:.2f}% | GSR: {gold / silver:.1f}
Bias: {bias}

## Executive Summary

{lead}

## Market Structure

{" ".join(others)} Gold closed at {gold:,.2f} and silver at {silver:.2f}.

![gold 4h](charts/gold_4h_{date}.png)

## Levels

| Level | Price |
|---|---|
| Resistance | {gold + 25:,.2f} |
| Support | {gold - 30:,.2f} |
"""


def write_pipeline_history(root: pathlib.Path, days: int = 60, start: str = "2024-10-01", seed: int = 7) -> list:
    """Writes `days` daily journals (each with a chart) and a weekly rundown every five days.
    Returns the journals' dates, in order."""
    rng = random.Random(seed)
    root = pathlib.Path(root)
    (root / "charts").mkdir(parents=True, exist_ok=True)
    (root / "reports").mkdir(exist_ok=True)
    gold, silver, dates = 2650.0, 30.0, []
    day = datetime.date.fromisoformat(start)
    drivers = list(DRIVERS)
    for n in range(days):
        while day.weekday() >= 5:
            day += datetime.timedelta(days=1)
        date = day.isoformat()
        driver = drivers[rng.randrange(len(drivers))]
        step = {"BULLISH": 1, "BEARISH": -1, "NEUTRAL": 0}[BIAS_BY_DRIVER[driver]]
        gold *= 1 + 0.006 * step + rng.gauss(0, 0.004)
        silver *= 1 + 0.008 * step + rng.gauss(0, 0.008)
        text = history_journal(date, driver, gold, silver, rng.gauss(106, 1.5),
                               abs(rng.gauss(16, 3)), rng.gauss(4.3, 0.15), rng)
        (root / f"Gold_Journal_{date}.md").write_text(text, encoding="utf-8")
        shade = int(140 + 100 * rng.random())
        (root / "charts" / f"gold_4h_{date}.png").write_bytes(png_bytes(16, 16, (shade, shade - 40, 40)))
        if n % 5 == 4:
            (root / "reports" / f"weekly_rundown_{date}.md").write_text(
                f"# Weekly Rundown: week ending {date}\n\nBias: {BIAS_BY_DRIVER[driver]}\n\n"
                f"## Executive Summary\n\nThe week closed with gold at {gold:,.2f}. {DRIVERS[driver][0]}\n",
                encoding="utf-8")
        dates.append(date)
        day += datetime.timedelta(days=1)
    return dates
