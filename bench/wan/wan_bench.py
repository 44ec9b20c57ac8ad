#!/usr/bin/env python3
"""The walk over a slow, encrypted network: three engines of 20 pages each,
served over HTTPS by wan_engine.py behind wan_relay.py (25 ms each way), for
one address, walked by keldwick-cli in three ways and by wan_client.py.

    wan_bench.py run KELDWICK_CLI WORK_DIR
        Makes a certificate, starts the engine and the relay, walks twice in
        turns (the faster walk of each client counts: other work on the
        machine only ever slows a walk down) and writes WORK_DIR/wan.json.
        keldwick-cli is copied into WORK_DIR/wan/bin beside a keldwick.ini
        that defines the three engines. With KELDWICK_BENCH_QUICK=1 each
        client walks once. When keldwick-cli lacks what the
        walks need (--parallel-engines), the JSON says so and
        holds no times of ours. The engines and the CA file are given as
        settings (keldwick.ini and KELDWICK_ENGINES, KELDWICK_CA_FILE).

    wan_bench.py report WORK_DIR
        Prints the table of WORK_DIR/wan.json.

measure.py's report imports figures() from here for its last line.
"""
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import engines  # noqa: E402

DELAY_MS = 25
ROUND_TRIP = 2 * DELAY_MS / 1000
# bench/run.sh --quick walks once: it checks that the walks run and report.
ROUNDS = 1 if os.environ.get("KELDWICK_BENCH_QUICK") == "1" else 2
TARGETS = {"wan_vs_python": (">=", 2.5), "wan_vs_limit": ("<=", 1.3)}

# Our three ways, each with what it adds to the command and the environment.
OURS = [
    ("parallel", "keldwick-cli --parallel-engines", ["--parallel-engines"], {}),
    ("sequential", "keldwick-cli", [], {}),
    ("no_reuse", "... --parallel-engines, no reuse", ["--parallel-engines"],
     {"KELDWICK_NO_CONNECTION_REUSE": "1"}),
]


def cpu_seconds(pid):
    """User and system CPU of a process and all its threads, dead ones too."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def start(command, log):
    """Starts a server that prints its port first; returns (process, port)."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log, text=True)
    port = process.stdout.readline().strip()
    if not port.isdigit():
        process.kill()
        sys.exit(f"wan_bench: {command[1]} did not start (see {log.name})")
    return process, int(port)


def make_certificate(directory):
    cert, key = f"{directory}/cert.pem", f"{directory}/key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def ini_text(host, ca_file):
    names = ", ".join(e.name for e in engines.ENGINES)
    sections = [f"engines = {names}", f"caFile = {ca_file}", ""]
    for engine in engines.ENGINES:
        sections += [
            f"[engine {engine.name}]",
            f"caption = {engine.caption}",
            f"url = {engine.url_template(host)}",
            f"page = {engine.first} {engine.step}",
            "query-encoding = utf-8",
            "page-encoding = utf-8",
            f"link = {engine.link}",
            f"next = {engine.next}",
            "delay = 0",
            "",
        ]
    return "\n".join(sections)


def missing_options(cli):
    """What keldwick-cli's help does not offer of what the walks need."""
    try:
        help_text = subprocess.run([cli, "--help"], capture_output=True, text=True,
                                   timeout=30).stdout
    except OSError as error:
        return [str(error)]
    return [option for option in ("--parallel-engines",) if option not in help_text]


def engine_counts(port, ca_file):
    """(connections, requests) the engine has seen, this question included."""
    context = ssl.create_default_context(cafile=ca_file)
    connection = http.client.HTTPSConnection("127.0.0.1", port, timeout=30, context=context)
    try:
        connection.request("GET", "/counts")
        words = dict(w.split("=") for w in connection.getresponse().read().decode().split())
    finally:
        connection.close()
    return int(words["connections"]), int(words["requests"])


def walk(command, environment, servers, out_prefix, counts):
    """Runs one walk; returns its wall time, status, the servers' CPU and the
    connections and requests the engine saw."""
    connections, requests = counts()
    before = [cpu_seconds(s.pid) for s in servers]
    with open(out_prefix + ".out", "wb") as out, open(out_prefix + ".err", "wb") as err:
        started = time.monotonic()
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                 env=dict(os.environ, **environment))
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.monotonic() - started
    used = [cpu_seconds(s.pid) - b for s, b in zip(servers, before)]
    connections_after, requests_after = counts()
    return {
        "connections": connections_after - connections - 1,
        "requests": requests_after - requests - 1,
        "seconds": seconds,
        "status": os.waitstatus_to_exitcode(status),
        "cpu_seconds": usage.ru_utime + usage.ru_stime,
        "engine_cpu_seconds": used[0],
        "relay_cpu_seconds": used[1],
    }


def saved(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def run(cli, work):
    directory = f"{work}/wan"
    os.makedirs(f"{directory}/bin", exist_ok=True)
    cert, key = make_certificate(directory)
    with open(f"{directory}/addresses", "w") as addresses:
        addresses.write(engines.ADDRESS + "\n")
    result = {"pages": engines.PAGES, "engines": len(engines.ENGINES), "delay_ms": DELAY_MS,
              "walks": {}}
    missing = missing_options(cli)
    if missing:
        result["missing"] = f"keldwick-cli does not offer {', '.join(missing)}"
    elog = open(f"{directory}/engine.log", "w")
    rlog = open(f"{directory}/relay.log", "w")
    engine, engine_port = start([sys.executable, f"{here}/wan_engine.py", cert, key], elog)
    relay, relay_port = start(
        [sys.executable, f"{here}/wan_relay.py", str(engine_port), str(DELAY_MS)], rlog)
    host = f"127.0.0.1:{relay_port}"
    # The copy finds its keldwick.ini in its own directory.
    ours = f"{directory}/bin/keldwick-cli"
    shutil.copy(cli, ours)
    with open(f"{directory}/bin/keldwick.ini", "w", encoding="utf-8") as ini:
        ini.write(ini_text(host, cert))
    names = ",".join(e.name for e in engines.ENGINES)
    # The engines and the CA file are settings: in the ini file beside the
    # copy, and again in the environment, which wins over any other file.
    settings = {"KELDWICK_ENGINES": names, "KELDWICK_CA_FILE": cert}

    def counts():
        return engine_counts(engine_port, cert)

    try:
        for r in range(1, ROUNDS + 1):
            print(f"== network walk, round {r}: wan_client.py", file=sys.stderr)
            out = f"{directory}/python-{r}"
            w = walk([sys.executable, f"{here}/wan_client.py", host, cert,
                      f"{directory}/addresses", out + ".txt"], {}, (engine, relay), out, counts)
            w["saved"] = saved(out + ".txt").count(b"\r\n")
            result["walks"].setdefault("python", []).append(w)
            if missing:
                continue
            for name, label, options, environment in OURS:
                print(f"== network walk, round {r}: {label}", file=sys.stderr)
                out = f"{directory}/{name}-{r}"
                w = walk([ours, *options, "-o", out + ".txt", f"{directory}/addresses"],
                         dict(environment, **settings), (engine, relay), out, counts)
                w["saved"] = saved(out + ".txt").count(b"\r\n")
                w["same_as_python"] = saved(out + ".txt") == saved(f"{directory}/python-{r}.txt")
                result["walks"].setdefault(name, []).append(w)
    finally:
        for server in (relay, engine):
            server.terminate()
            server.wait()
        elog.close()
        rlog.close()
    with open(f"{directory}/engine.log") as log:
        result["engine_log"] = log.read().strip()
    with open(f"{directory}/relay.log") as log:
        result["relay_log"] = log.read().strip()
    with open(f"{work}/wan.json", "w") as out:
        json.dump(result, out, indent=1)
    return 0


def best(walks):
    return min(walks, key=lambda w: w["seconds"])


def figures(work):
    """wan_vs_python and wan_vs_limit of WORK_DIR/wan.json, or {} when our
    parallel walks did not run, failed or saved other links than Python's."""
    try:
        with open(f"{work}/wan.json") as f:
            result = json.load(f)
    except OSError:
        return {}
    walks = result["walks"]
    if "parallel" not in walks or any(w["status"] != 0 or not w["same_as_python"]
                                      for w in walks["parallel"]):
        return {}
    ours = best(walks["parallel"])["seconds"]
    limit = result["pages"] * result["delay_ms"] * 2 / 1000
    return {"wan_vs_python": best(walks["python"])["seconds"] / ours,
            "wan_vs_limit": ours / limit}


def report(work):
    """Prints the table; returns the problems found, as texts."""
    with open(f"{work}/wan.json") as f:
        result = json.load(f)
    problems = []
    pages, count = result["pages"], result["engines"]
    print(f"Walk of {count} engines x {pages} pages over HTTPS behind a relay of "
          f"{result['delay_ms']} ms each way, the faster of {ROUNDS} walks")
    print(f"{'client':<36}{'seconds':>9}{'CPU s':>8}{'engine CPU':>12}{'relay CPU':>11}"
          f"{'conns':>7}{'requests':>10}{'links saved':>13}")
    labels = [("python", "wan_client.py (http.client)")] + [(n, l) for n, l, _, _ in OURS]
    for name, label in labels:
        if name not in result["walks"]:
            continue
        w = best(result["walks"][name])
        print(f"{label:<36}{w['seconds']:>9.2f}{w['cpu_seconds']:>8.2f}"
              f"{w['engine_cpu_seconds'] / w['seconds']:>11.0%}"
              f"{w['relay_cpu_seconds'] / w['seconds']:>10.0%}{w['connections']:>7}"
              f"{w['requests']:>10}{w['saved']:>13}")
        for one in result["walks"][name]:
            if one["status"] != 0:
                problems.append(f"{label} ended with status {one['status']}")
            if name != "python" and not one["same_as_python"]:
                problems.append(f"{label} saved other links than wan_client.py")
    print(f"(engine and relay CPU: their CPU time over the walk's wall time, in one core; "
          f"the limit is {pages} pages x {result['delay_ms'] * 2} ms = "
          f"{pages * result['delay_ms'] * 2 / 1000:.2f} s)")
    print(f"engine: {result['engine_log']}; relay: {result['relay_log']}")
    if "missing" in result:
        problems.append(result["missing"] + ": no network figures of ours")
    return problems


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "run":
        return run(sys.argv[2], sys.argv[3])
    if len(sys.argv) == 3 and sys.argv[1] == "report":
        for problem in report(sys.argv[2]):
            print("warning: " + problem)
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
