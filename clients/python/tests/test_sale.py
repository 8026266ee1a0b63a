"""The client against the real program: a whole sale, as a POS team's test would run it."""

from __future__ import annotations

import pytest

from pos import Pos
from vantor import Site


def test_a_whole_sale(vantor_site: Site) -> None:
    v = vantor_site.client
    pos = Pos(vantor_site.pos_endpoint(2))
    pos.log_on()

    assert v.lift(1, nozzle=1)["state"] == "Calling"
    pos.authorise_volume(1, 4000)
    result = v.dispense(1, volume="40.00")
    assert result["sale"] == {"trans": 1, "volume": "40.00", "amount": "40.40", "price": 1010}
    assert v.transactions(fp=1, last=1)[0]["state"] == "buffered"

    pos.lock_and_read(1, 1)
    pos.clear(1, 1)
    assert v.transactions(fp=1, last=1)[0]["state"] == "cleared"
    assert v.point(1)["state"] == "Idle"
    pos.close()


def test_a_sale_by_the_flow_timer_ends_with_a_hangup(vantor_site: Site) -> None:
    v = vantor_site.client
    pos = Pos(vantor_site.pos_endpoint(2))
    pos.log_on()
    v.lift(2, nozzle=2)
    pos.authorise_volume(2, 100000)
    v.set_speed(100)
    # Listening before the flow starts: the change to Fuelling may come at once.
    with v.events(types=["point"], timeout=10) as events:
        v.flow(2, 10)
        next(e for e in events if e["point"]["fp"] == 2 and e["point"]["state"] == "Fuelling")
    point = v.hangup(2)
    assert point["state"] == "Unavailable"
    sale = v.transactions(fp=2, last=1)[0]
    assert sale["state"] == "buffered" and float(sale["volume"]) > 0
    pos.close()


@pytest.mark.vantor_site(speed=7, faults=[{"kind": "offline", "fp": 4}])
def test_the_marker_configures_the_site(vantor_site: Site) -> None:
    assert vantor_site.client.speed() == 7
    assert [(f["kind"], f["fp"]) for f in vantor_site.client.faults()] == [("offline", 4)]
