#!/usr/bin/env python3
"""Local collector for the statistics reports of QumoZaVo's installer and statistics library.

Listens on 127.0.0.1 for the UDP reports (install/uninstall endpoint and dispatch endpoint) and for
the HTTP endpoints of the product configuration, appends every message it receives as one JSON
line to a file, and answers the configured HTTP paths. Nothing here contacts another machine.

Ports come from the build's global-variables script (--config, e.g. build/scripts/global_var.lua):
the UDP port is `global_udp_un_install_port`, the HTTP port the one of `global_install_PostURL`;
the dispatch port of the statistics module is fixed at 8700. Without --config the defaults are
UDP 8100 and 8700, HTTP 8080. Give port 0 to take a free port; --print-ports tells which.

Each line written has: received (UTC time), transport ("udp" or "http"), port, peer, for HTTP the
method and path and status answered, and message (the JSON object received, or null with the raw
text in "raw" when it was not JSON).

Examples:
  tools/stat-collector.py --config build/scripts/global_var.lua --follow
  tools/stat-collector.py --udp-port 0 --udp-port 0 --http-port 0 --print-ports --out reports.jsonl
"""
import argparse
import datetime
import http.server
import json
import os
import re
import signal
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

DISPATCH_PORT = 8700
DEFAULT_UDP_PORT = 8100
DEFAULT_HTTP_PORT = 8080
MAX_BODY = 1 << 20
# Paths of the product configuration: statistics endpoints (POST) and web pages (GET).
POST_PATHS = ("/api/InstallStat", "/api/UnInstallStat", "/api/v1/feedback/add")
PAGE_PATHS = ("/license.html", "/feed", "/feedback")


class Sink:
    """Writes records as JSON lines to a file and, with --follow, to standard output."""

    def __init__(self, path, follow):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8") if path else None
        self.follow = follow

    def write(self, record):
        line = json.dumps(record, ensure_ascii=False, separators=(",", ":"))
        with self.lock:
            if self.file:
                self.file.write(line + "\n")
                self.file.flush()
            if self.follow:
                print(line, flush=True)


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def decode(data):
    text = data.decode("utf-8", errors="replace")
    try:
        message = json.loads(text)
        return message, None
    except ValueError:
        return None, text


def config_ports(path):
    """UDP and HTTP ports named in a global-variables script."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    udp = DEFAULT_UDP_PORT
    m = re.search(r"^\s*global_udp_un_install_port\s*=\s*(\d+)", text, re.M)
    if m:
        udp = int(m.group(1))
    http = DEFAULT_HTTP_PORT
    m = re.search(r'^\s*global_install_PostURL\s*=\s*"([^"]*)"', text, re.M)
    if m:
        url = urllib.parse.urlsplit(m.group(1))
        http = url.port or (443 if url.scheme == "https" else 80)
    return [udp, DISPATCH_PORT], http


def udp_listener(host, port, sink, stop):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((host, port))
    sock.settimeout(0.2)
    bound = sock.getsockname()[1]

    def loop():
        while not stop.is_set():
            try:
                data, peer = sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                break
            message, raw = decode(data)
            record = {"received": now(), "transport": "udp", "port": bound, "peer": peer[0], "message": message}
            if raw is not None:
                record["raw"] = raw
            sink.write(record)
        sock.close()

    threading.Thread(target=loop, daemon=True).start()
    return bound


def http_listener(host, port, sink, status):
    class Handler(http.server.BaseHTTPRequestHandler):
        server_version = "stat-collector"
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, code, body, content_type):
            data = body.encode("utf-8")
            self.send_response(code)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            path = urllib.parse.urlsplit(self.path).path
            try:
                length = int(self.headers.get("Content-Length", "0"))
            except ValueError:
                length = -1
            if length < 0 or length > MAX_BODY:
                self.close_connection = True
                self.answer(413, "{}", "application/json")
                return
            data = self.rfile.read(length)
            code = status if path in POST_PATHS else 404
            message, raw = decode(data)
            record = {"received": now(), "transport": "http", "port": self.server.server_address[1],
                      "peer": self.client_address[0], "method": "POST", "path": self.path,
                      "status": code, "message": message}
            if raw is not None:
                record["raw"] = raw
            sink.write(record)
            self.answer(code, '{"code":0}' if code == 200 else "{}", "application/json")

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            if path in PAGE_PATHS or path in POST_PATHS:
                self.answer(200, "<!doctype html><title>QumoZaVo</title><p>local page</p>",
                            "text/html; charset=utf-8")
            else:
                self.answer(404, "not found", "text/plain")

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server((host, port), Handler)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    return server, server.server_address[1]


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--config", help="global-variables script to take the ports from")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--udp-port", type=int, action="append",
                        help="UDP port to listen on; repeatable; 0 takes a free port (replaces the configured ones)")
    parser.add_argument("--http-port", type=int, help="HTTP port; 0 takes a free port; -1 for none")
    parser.add_argument("--http-status", type=int, default=200,
                        help="status answered to POSTs on the statistics paths (default 200)")
    parser.add_argument("--out", help="append every message as one JSON line to this file")
    parser.add_argument("--follow", action="store_true", help="print every message on standard output")
    parser.add_argument("--print-ports", action="store_true",
                        help='print the bound ports as one JSON line {"udp":[...],"http":N} once listening')
    parser.add_argument("--port-file", help="write the bound ports (same JSON) to this file once listening")
    parser.add_argument("--pid-file", help="write the process id to this file")
    parser.add_argument("--detach", action="store_true",
                        help="go to the background once listening (the parent exits 0 after the port file is written)")
    parser.add_argument("--exit-after", type=float, default=0, help="stop after this many seconds (0: never)")
    args = parser.parse_args()

    udp_ports, http_port = ([DEFAULT_UDP_PORT, DISPATCH_PORT], DEFAULT_HTTP_PORT)
    if args.config:
        udp_ports, http_port = config_ports(args.config)
    if args.udp_port is not None:
        udp_ports = args.udp_port
    if args.http_port is not None:
        http_port = args.http_port
    for p in udp_ports + [http_port]:
        if p < -1 or p > 65535:
            parser.error("port out of range: %d" % p)

    if args.detach:
        read_end, write_end = os.pipe()
        if os.fork() > 0:
            os.close(write_end)
            ok = os.read(read_end, 1)
            sys.exit(0 if ok == b"1" else 1)
        os.close(read_end)
        os.setsid()

    sink = Sink(args.out, args.follow)
    stop = threading.Event()
    bound_udp = [udp_listener(args.host, p, sink, stop) for p in udp_ports if p >= 0]
    server = None
    bound_http = None
    if http_port >= 0:
        server, bound_http = http_listener(args.host, http_port, sink, args.http_status)
    ports = json.dumps({"udp": bound_udp, "http": bound_http})
    if args.pid_file:
        with open(args.pid_file, "w") as f:
            f.write("%d\n" % os.getpid())
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(ports + "\n")
        os.replace(tmp, args.port_file)
    if args.print_ports:
        print(ports, flush=True)
    if args.detach:
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        os.write(write_end, b"1")
        os.close(write_end)

    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    deadline = time.monotonic() + args.exit_after if args.exit_after > 0 else None
    while not stop.wait(0.2):
        if deadline is not None and time.monotonic() >= deadline:
            break
    stop.set()
    if server:
        server.shutdown()


if __name__ == "__main__":
    main()
