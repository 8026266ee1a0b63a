#!/usr/bin/env bash
# A soak run's cost: the real program (vantor-headless) with 20 configured points at flow
# speed 100, a POS on APC2 that authorises every calling point and locks, reads and
# clears every sale, and an hour of generated customers (POST /api/v1/generator). Prints
# the run's wall time, the program's CPU time and its resident size (before, peak during
# the run), and the generator's counts.
#
#   unshare -rn sh -c 'ip link set lo up; scripts/generator_perf.sh'
#   CUSTOMERS_PER_HOUR=600 DURATION_S=3600 SEED=1 BUILD_DIR=build scripts/generator_perf.sh
#
# The program's POS channels are the fixed ports 5001, 5002 and 5005 of 127.0.0.1 and its
# control API 5080: run it in a network namespace of its own (above) on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
CUSTOMERS_PER_HOUR=${CUSTOMERS_PER_HOUR:-400}
DURATION_S=${DURATION_S:-3600}
SEED=${SEED:-1}
API_PORT=${API_PORT:-5080}
cmake --build "$BUILD_DIR" --target vantor-headless >/dev/null

work=$(mktemp -d)
pid=
cleanup() {
  [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$BUILD_DIR/vantor-headless" --data-dir "$work/data" --log-dir "$work" --listen 127.0.0.1 \
  --api-port "$API_PORT" --speed 100 >"$work/out.txt" 2>&1 &
pid=$!

python3 - "$pid" "$API_PORT" "$CUSTOMERS_PER_HOUR" "$DURATION_S" "$SEED" <<'PY'
import json, os, socket, sys, threading, time, urllib.request

pid, api_port, per_hour, duration_s, seed = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
API = f"http://127.0.0.1:{api_port}/api/v1"
TICK = os.sysconf("SC_CLK_TCK")

def call(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(API + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"} if data else {})
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read() or b"{}")

def cpu_s():
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK

def rss_kib():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0

def nibbles(v, n):
    return bytes(0x30 + ((v >> (4 * i)) & 0xF) for i in range(n - 1, -1, -1))

def frame(body):
    s = 0
    for b in body:
        s ^= b
    return b"\x01" + b"0000" + nibbles(s, 2) + nibbles(len(body), 4) + b"\x02" + b"".join(nibbles(b, 2) for b in body) + b"\x03"

def bcd(v):
    return (v // 10) * 16 + v % 10

def unbcd(b):
    return (b >> 4) * 10 + (b & 0xF)

# The POS: authorises every calling point, locks, reads and clears every sale.
class Pos(threading.Thread):
    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", 5002), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.sendall(frame(bytes([0x02, 0x01, 0x00, 12]) + b"UNSO_FPSTA_1"))
        self.authorised = self.cleared = 0

    def run(self):
        buf = b""
        self.sock.settimeout(None)
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return
            buf += chunk
            while (end := buf.find(b"\x03")) >= 0:
                raw, buf = buf[: end + 1], buf[end + 1 :]
                start = raw.find(b"\x02")
                hexes = raw[start + 1 : -1]
                body = bytes(((hexes[i] - 0x30) << 4) | ((hexes[i + 1] - 0x30) & 0xF) for i in range(0, len(hexes) - 1, 2))
                self.react(body)

    def react(self, b):
        if len(b) < 6 or b[0] != 0x02:
            return
        if b[1] == 0x95 and b[5] == 4:  # a point calls
            self.sock.sendall(frame(bytes([0x02, 0x24, 0x00, b[3], bcd(1)])))
            self.authorised += 1
        elif b[1] == 0x96 and len(b) == 16:
            volume = unbcd(b[10]) * 10000 + unbcd(b[11]) * 100 + unbcd(b[12])
            amount = unbcd(b[13]) * 10000 + unbcd(b[14]) * 100 + unbcd(b[15])
            if volume == 1 and amount == 1:
                return  # a lock notice
            fp, hi, lo = b[3], b[5], b[6]
            self.sock.sendall(frame(bytes([0x02, 0x2E, 0x00, fp, hi, lo, bcd(1), 0x00])))
            self.sock.sendall(frame(bytes([0x02, 0x31, 0x00, fp, bcd(1), hi, lo])))
            self.cleared += 1

deadline = time.monotonic() + 30
while True:
    try:
        call("GET", "/health")
        break
    except Exception:
        if time.monotonic() > deadline:
            sys.exit("vantor-headless did not answer")
        time.sleep(0.2)
config = call("GET", "/config")
nozzles = config["points"][0]["nozzles"]
config["points"] = [{"fp": fp, "nozzles": nozzles} for fp in range(1, 21)]
call("PUT", "/config", config)
time.sleep(1.5)  # the channels open again after the new configuration
pos = Pos()
pos.start()

plan = {"points": list(range(1, 21)), "customersPerHour": per_hour, "volume": {"min": "5.00", "max": "60.00"},
        "walkOffAfterS": 60, "durationS": duration_s, "seed": seed}
rss_before, cpu_before = rss_kib(), cpu_s()
t0 = time.monotonic()
call("POST", "/generator", plan)
rss_peak = rss_before
while True:
    time.sleep(0.25)
    rss_peak = max(rss_peak, rss_kib())
    run = call("GET", "/generator")
    if run["state"] != "running":
        break
wall = time.monotonic() - t0
cpu = cpu_s() - cpu_before
c = run["counts"]
print(f"plan: {json.dumps(plan)}")
print(f"wall {wall:.1f} s for {run['elapsedS']:.0f} simulated s; program CPU {cpu:.1f} s ({100 * cpu / wall:.0f} % of one core); "
      f"resident {rss_before / 1024:.1f} MiB before, {rss_peak / 1024:.1f} MiB peak")
print(f"counts: {json.dumps(c)}; POS authorised {pos.authorised}, cleared {pos.cleared}")
PY
