"""`vantor-headless --mcp URL` as a coding agent's MCP client drives it over stdio: the
tools are the OpenAPI document's operations and say what it says, a whole sale goes
through them with a POS on real sockets, and bad calls are answered as JSON-RPC errors or
tool errors while the server goes on.

Run by CTest (label "mcp") with VANTOR_BIN and SOURCE_DIR set."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import time
from pathlib import Path
from typing import Any

import pytest

SOURCE = Path(os.environ["SOURCE_DIR"])
sys.path.insert(0, str(SOURCE / "clients" / "python" / "src"))
sys.path.insert(0, str(SOURCE / "clients" / "python" / "tests"))

from pos import Pos  # noqa: E402
from vantor import Site  # noqa: E402

PROGRAM = os.environ["VANTOR_BIN"]


class Mcp:
    """An MCP client over the server's stdin and stdout, one JSON-RPC message a line."""

    def __init__(self, url: str, env: dict[str, str] | None = None) -> None:
        child_env = {k: v for k, v in os.environ.items() if not k.startswith("VANTOR_")}
        child_env.update(env or {})
        self.process = subprocess.Popen([PROGRAM, "--mcp", url], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, env=child_env)
        self.next_id = 0

    def send(self, message: dict[str, Any] | str) -> None:
        assert self.process.stdin
        self.process.stdin.write((message if isinstance(message, str) else json.dumps(message)) + "\n")
        self.process.stdin.flush()

    def receive(self) -> dict[str, Any]:
        assert self.process.stdout
        line = self.process.stdout.readline()
        assert line, "the server ended"
        return json.loads(line)

    def request(self, method: str, params: dict[str, Any] | None = None) -> dict[str, Any]:
        self.next_id += 1
        message: dict[str, Any] = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        answer = self.receive()
        assert answer["id"] == self.next_id and answer["jsonrpc"] == "2.0", answer
        return answer

    def call(self, tool: str, **arguments: Any) -> tuple[bool, Any]:
        """A tool's result: whether it was an error, and its text (as JSON where it is)."""
        answer = self.request("tools/call", {"name": tool, "arguments": arguments})
        assert "result" in answer, answer
        text = answer["result"]["content"][0]["text"]
        try:
            value: Any = json.loads(text)
        except ValueError:
            value = text
        return answer["result"]["isError"], value

    def ok(self, tool: str, **arguments: Any) -> Any:
        error, value = self.call(tool, **arguments)
        assert not error, f"{tool}: {value}"
        return value

    def close(self) -> int:
        assert self.process.stdin
        self.process.stdin.close()
        return self.process.wait(timeout=10)


@pytest.fixture
def site(tmp_path: Path):
    with Site(tmp_path / "site", program=PROGRAM) as s:
        yield s


@pytest.fixture
def mcp(site: Site):
    client = Mcp(site.api_url)
    init = client.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                         "clientInfo": {"name": "test", "version": "1"}})
    assert init["result"]["protocolVersion"] == "2025-06-18"
    assert init["result"]["serverInfo"]["name"] == "vantor"
    assert "tools" in init["result"]["capabilities"]
    client.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    yield client
    assert client.close() == 0


def operations() -> dict[str, tuple[str, str, dict[str, Any]]]:
    document = json.loads((SOURCE / "src" / "api" / "openapi.json").read_text())
    out = {}
    for path, item in document["paths"].items():
        for method, op in item.items():
            if method in ("get", "put", "post", "delete") and (method, path) not in (
                    ("get", "/api/v1/events"), ("get", "/api/v1/openapi.json")):
                out[(method.upper(), path)] = op
    return out


def test_every_operation_is_a_tool_described_as_the_document_describes_it(mcp: Mcp) -> None:
    tools = mcp.request("tools/list")["result"]["tools"]
    by_description = {t["description"].split("\n\n")[-1].split("\n")[0]: t for t in tools}
    ops = operations()
    assert len(tools) == len(ops)
    for (method, path), op in ops.items():
        tool = by_description[f"{method} {path}"]
        assert tool["description"].startswith(op["summary"]), tool["name"]
        schema = tool["inputSchema"]
        assert schema["type"] == "object"
        for param in op.get("parameters", []):
            assert param["name"] in schema["properties"], (tool["name"], param["name"])
            if param["in"] == "path":
                assert param["name"] in schema["required"]
        if "requestBody" in op:
            assert "body" in schema["properties"]
        # Every reference resolves within the tool.
        text = json.dumps(schema)
        for ref in {part.split('"')[0] for part in text.split('"$ref": "#/$defs/')[1:]}:
            assert ref in schema["$defs"], (tool["name"], ref)
        assert "#/components/" not in text
    names = {t["name"] for t in tools}
    for gesture in ("post_points_fp_lift", "post_points_fp_flow", "post_points_fp_hangup", "post_points_fp_dispense",
                    "put_config", "post_faults", "delete_faults_id", "post_journal_wait", "post_journal_verify",
                    "get_checks", "post_scenarios", "get_scenarios_id"):
        assert gesture in names


def test_a_whole_sale_through_the_tools(site: Site, mcp: Mcp) -> None:
    pos = Pos(site.pos_endpoint(2))
    pos.log_on()
    since = mcp.ok("delete_journal")["next"]
    assert mcp.ok("post_points_fp_lift", fp=1, body={"nozzle": 1})["state"] == "Calling"
    pos.authorise_volume(1, 2000)
    entry = mcp.ok("post_journal_wait", body={"match": {"name": "AuthorizeRequest", "fp": 1}, "since": since,
                                              "timeoutMs": 5000})["entry"]
    assert (entry["dir"], entry["channel"]) == ("rx", 2)
    mcp.ok("post_points_fp_wait", fp=1, body={"state": "Starting", "timeoutMs": 5000})
    sale = mcp.ok("post_points_fp_dispense", fp=1, body={"volume": "20.00"})["sale"]
    assert (sale["trans"], sale["volume"], sale["amount"]) == (1, "20.00", "20.20")
    pos.lock_and_read(1, 1)
    pos.clear(1, 1)
    mcp.ok("post_journal_wait", body={"match": {"name": "ClearTransRequest", "fp": 1}, "since": since,
                                      "timeoutMs": 5000})
    verified = mcp.ok("post_journal_verify", body={"since": since, "sequence": [
        {"name": "AuthorizeRequest", "fp": 1}, {"name": "ReadTransRequest", "fp": 1},
        {"name": "ClearTransRequest", "fp": 1}]})
    assert verified["ok"], verified
    assert mcp.ok("get_transactions", fp=1, last=1)["transactions"][0]["state"] == "cleared"
    assert mcp.ok("get_checks")["findings"] == []
    pos.close()


def test_faults_scenarios_and_configuration_through_the_tools(mcp: Mcp) -> None:
    fault = mcp.ok("post_faults", body={"kind": "offline", "fp": 2})
    assert [f["id"] for f in mcp.ok("get_faults")["faults"]] == [fault["id"]]
    mcp.ok("delete_faults_id", id=fault["id"])
    assert mcp.ok("get_faults")["faults"] == []
    assert mcp.ok("put_speed", body={"speed": 20})["speed"] == 20
    run = mcp.ok("post_scenarios", body={"version": 1, "name": "lift", "steps": [
        {"lift": {"fp": 3, "nozzle": 1}}, {"expect": {"point": {"fp": 3, "state": "Calling"}, "withinMs": 5000}}]})
    # A run ends once the POS has been given its last turn and the forecourt is put back.
    deadline = time.monotonic() + 20
    while (state := mcp.ok("get_scenarios_id", id=run["id"]))["state"] == "running" and time.monotonic() < deadline:
        time.sleep(0.05)
    assert state["state"] == "passed", state


def test_bad_calls_are_answered_and_the_server_goes_on(mcp: Mcp) -> None:
    assert mcp.request("tools/call", {"name": "no_such_tool", "arguments": {}})["error"]["code"] == -32602
    assert mcp.request("tools/call", {"name": "post_points_fp_lift", "arguments": {"body": {}}})["error"]["code"] == -32602
    assert mcp.request("tools/call", {"name": "get_points", "arguments": {"fq": 1}})["error"]["code"] == -32602
    assert mcp.request("resources/list")["error"]["code"] == -32601
    mcp.send("{not json")
    assert mcp.receive()["error"]["code"] == -32700
    error, text = mcp.call("post_points_fp_hangup", fp=1, body={})
    assert error and text.startswith("409 ") and "no nozzle" in text
    error, text = mcp.call("get_points_fp", fp=9)
    assert error and text.startswith("404 ")
    assert mcp.request("ping")["result"] == {}


def test_the_token_comes_from_the_options(tmp_path: Path) -> None:
    with Site(tmp_path / "site", program=PROGRAM, token="s3cret") as site:
        for env, refused in (({}, True), ({"VANTOR_API_TOKEN": "s3cret"}, False)):
            client = Mcp(site.api_url, env)
            error, text = client.call("get_forecourt")
            assert error == refused, text
            assert client.close() == 0
