#!/usr/bin/env python3
"""The Overview's weather card in the real window under Xvfb, driven through
the recording rig, offline: a forecast kept two hours ago is drawn from the
cache with its age, and a refresh that cannot reach the forecast service
leaves it standing.

Usage: overview_weather_e2e.py <path of tamlix> <case>
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hq_e2e import owner_with_hq, reload_page, wait_until  # noqa: E402
from rig import fail, run_case  # noqa: E402


def case_the_card_shows_the_kept_forecast_offline(rig):
    os.makedirs(rig.data_dir, exist_ok=True)
    reading = {"temp": 18.6, "unit": "C", "code": 2, "description": "Partly cloudy", "is_day": True, "wind": 9.0,
               "wind_unit": "km/h", "high": 21.2, "low": 11.8, "precip_probability": 40, "lat": 52.52, "lon": 13.405,
               "place": "Berlin", "observed": None, "fetched_unix": int(time.time()) - 7200}
    with open(os.path.join(rig.data_dir, "weather-cache.json"), "w", encoding="utf-8") as f:
        json.dump(reading, f)
    # Offline: the forecast service is a closed port on this machine.
    rig.env["TAMLIX_OPEN_METEO_BASE"] = "https://127.0.0.1:9"
    owner_with_hq(rig, settings_extra={"weather_lat": 52.52, "weather_lon": 13.405, "weather_place": "Berlin",
                                       "weather_fixed": True, "weather_unit_chosen": True,
                                       "weather_fahrenheit": False})
    reload_page(rig, "#/overview")
    wait_until(rig, "!!document.querySelector('#weatherCard .wx-temp')", "the weather card was not drawn", seconds=60)
    card = rig.eval("(() => { const c = document.querySelector('#weatherCard'); return {"
                    " temp: c.querySelector('.wx-temp').textContent,"
                    " age: (c.querySelector('.wx-age') || {}).textContent || null,"
                    " text: c.textContent }; })()")
    if card["temp"] != "19°C":
        fail(f"the card shows {card}")
    if card["age"] != "2h ago":
        fail(f"the card's age is {card['age']!r}: {card}")
    if "Berlin" not in card["text"] or "21°/12°" not in card["text"] or "40% rain" not in card["text"]:
        fail(f"the card leaves out the forecast: {card}")
    # The refresh went out and failed: the kept reading still stands.
    wait_until(rig, "import('/weather.js').then(w => !w.Weather.inFlight && w.Weather.error !== null)",
               "the refresh of the forecast never ended", seconds=60)
    if rig.eval("document.querySelector('#weatherCard .wx-age') && document.querySelector('#weatherCard .wx-age')"
                ".textContent") != "2h ago":
        fail("the failed refresh blanked the card")


CASES = {
    "the_card_shows_the_kept_forecast_offline": case_the_card_shows_the_kept_forecast_offline,
}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
