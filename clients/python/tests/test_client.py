"""The client's errors, faults, health, figures, journal and findings against the real
program."""

from __future__ import annotations

import time

import pytest

from pos import Pos, encode_frame
from vantor import FrameTimeout, Site, Vantor, VantorError, VerificationFailed


@pytest.mark.parametrize(
    "call, status, text",
    [
        (lambda v: v.point(9), 404, "fuelling point 9 is not configured"),
        (lambda v: v.hangup(1), 409, "no nozzle of the point is lifted"),
        (lambda v: v.lift(1, nozzle=9), 400, "nozzle"),
        (lambda v: v.faults.remove(77), 404, "no active fault has id 77"),
    ],
)
def test_an_error_answer_raises_with_the_api_text(vantor_site: Site, call, status: int, text: str) -> None:
    with pytest.raises(VantorError) as raised:
        call(vantor_site.client)
    assert raised.value.status == status
    assert text in raised.value.error


@pytest.mark.vantor_site(token="s3cret")
def test_a_token_is_sent_and_health_needs_none(vantor_site: Site) -> None:
    assert vantor_site.client.forecourt()["points"]
    anonymous = Vantor(vantor_site.api_url)
    with pytest.raises(VantorError) as raised:
        anonymous.forecourt()
    assert raised.value.status == 401
    health = anonymous.health()
    assert health["status"] == "ok"
    assert health["channels"] == {"1": "listening", "2": "listening", "5": "listening"}
    assert health["dataDir"] == "writable"


def test_a_fault_is_removed_when_its_block_ends(vantor_site: Site) -> None:
    faults = vantor_site.client.faults
    with faults.injected({"kind": "stuck", "fp": 2}) as fault:
        assert [(f["id"], f["kind"]) for f in faults.list()] == [(fault["id"], "stuck")]
    assert faults.list() == []
    with pytest.raises(RuntimeError), faults.injected({"kind": "error", "fp": 1}):
        raise RuntimeError("the test fails inside the block")
    assert faults.list() == []


def test_events_arrive_in_order_and_the_stream_closes(vantor_site: Site) -> None:
    v = vantor_site.client
    with v.events(types=["point", "fault"], timeout=10) as events:
        v.lift(1, nozzle=1)
        added = v.faults.add({"kind": "offline", "fp": 3})
        point = next(events)
        assert (point["type"], point["point"]["fp"], point["point"]["state"]) == ("point", 1, "Calling")
        fault = next(e for e in events if e["type"] == "fault")
        assert (fault["event"], fault["fault"]["id"]) == ("added", added["id"])
    with pytest.raises(TimeoutError), v.events(types=["sale"]) as quiet:
        quiet.next_event(timeout=0.3)


def test_metrics_parse_as_prometheus_text_and_count_a_sale(vantor_site: Site) -> None:
    parser = pytest.importorskip("prometheus_client.parser")
    v = vantor_site.client
    pos = Pos(vantor_site.pos_endpoint(2))
    pos.log_on()
    v.lift(1, nozzle=1)
    pos.authorise_volume(1, 1000)
    v.dispense(1, volume="10.00")
    pos.close()

    text = v.metrics()
    samples = {}
    for family in parser.text_string_to_metric_families(text):
        assert family.documentation, family.name
        for s in family.samples:
            key = (s.name, tuple(sorted(s.labels.items())))
            assert key not in samples, f"{key} twice"
            samples[key] = s.value
    assert samples[("vantor_sales_total", ())] == 1
    assert samples[("vantor_frames_received_total", (("channel", "2"), ("message", "Logon")))] == 1
    assert samples[("vantor_frames_received_total", (("channel", "2"), ("message", "AuthorizeRequest")))] == 1
    assert samples[("vantor_frames_sent_total", (("channel", "2"), ("message", "AuthorizeReply")))] == 1
    assert samples[("vantor_broadcasts_total", (("channel", "2"), ("message", "TransactionMessage")))] >= 1
    assert samples[("vantor_broadcasts_total", (("channel", "2"), ("message", "FpStatusMessage")))] >= 3
    assert samples[("vantor_pos_connections_accepted_total", (("channel", "2"),))] == 1
    assert samples[("vantor_channel_listening", (("channel", "5"),))] == 1
    assert samples[("vantor_info", (("version", v.health()["version"]),))] == 1
    assert samples[("vantor_traffic_log_written_bytes_total", ())] > 0
    assert samples[("process_resident_memory_bytes", ())] > 1e6


def test_a_wait_returns_the_pos_frame_and_verify_counts_it(vantor_site: Site) -> None:
    v = vantor_site.client
    pos = Pos(vantor_site.pos_endpoint(2))
    pos.log_on()
    v.lift(1, nozzle=1)
    pos.authorise_volume(1, 1000)

    # The frame came before the wait: a wait from the journal's start finds it.
    entry = v.wait_frame({"name": "AuthorizeRequest", "fp": 1, "dir": "rx"}, timeout=10, since=0)
    assert (entry["name"], entry["dir"], entry["channel"]) == ("AuthorizeRequest", "rx", 2)
    assert entry["client"].startswith("127.")
    assert v.journal_next is not None and v.journal_next > entry["seq"]

    # Nothing of the kind comes: a timeout names what came nearest.
    with pytest.raises(FrameTimeout) as timed_out:
        v.wait_frame({"name": "AuthorizeRequest", "fp": 2}, timeout=0.3, since=0)
    assert timed_out.value.status == 408
    assert any(e["name"] == "AuthorizeRequest" for e in timed_out.value.nearest)

    assert v.verify({"name": "AuthorizeRequest", "fp": 1}, count=1, since=0)["ok"]
    assert v.verify(sequence=[{"name": "Logon"}, {"name": "AuthorizeRequest"}], since=0)["ok"]
    with pytest.raises(VerificationFailed) as failed:
        v.verify({"name": "AuthorizeRequest"}, count={"min": 2}, since=0)
    assert failed.value.result["count"] == 1 and failed.value.result["reason"]
    pos.close()


def test_a_malformed_frame_is_a_finding(vantor_site: Site) -> None:
    v = vantor_site.client
    assert v.findings() == []
    pos = Pos(vantor_site.pos_endpoint(1))
    good = encode_frame(bytes([0x01, 0x15, 0x00, 0x01]))
    pos.sock.sendall(good[:5] + b"99" + good[7:])  # a wrong checksum
    # The frame is handled all the same, as the status request it carries: sent before any
    # logon, it is that finding too.
    deadline = time.monotonic() + 20  # generous: only a missing finding takes so long
    while len(found := v.findings()) < 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert [f["code"] for f in found] == ["malformed-frame", "no-logon"]
    assert found[0]["severity"] == "error" and found[0]["entries"]
    pos.close()
    parser = pytest.importorskip("prometheus_client.parser")
    counted = {
        s.labels.get("code"): s.value
        for family in parser.text_string_to_metric_families(v.metrics())
        for s in family.samples
        if s.name == "vantor_findings_total"
    }
    assert counted == {"malformed-frame": 1, "no-logon": 1}
