#!/usr/bin/env python3
"""A raw-socket HTTP peer on 127.0.0.1 that answers with exactly the bytes each case gives,
well-formed or not: plain, over TLS (for 127.0.0.1 and, for a tunnel, for a host name) and as a
CONNECT proxy; also plain on ::1 where the machine has it, plain on 127.0.0.2, and over TLS
offering HTTP/2 where python3-h2 is installed.

raw_peer.py CERT KEY NAMED_CERT NAMED_KEY LOG: prints "PORTS <plain> <tls> <named> <proxy> <plain6>
<h2> <plain2>" once listening (<plain6> is 0 without IPv6, <h2> 0 without python3-h2, <plain2> 0
where 127.0.0.2 cannot be bound); appends one line per request to LOG
("<listener> <METHOD> <target> | <header>: <value> | ... | body=<n>") and one per tunnel
("proxy CONNECT <target>") before answering. The proxy tunnels to 127.0.0.1 whatever host is
named, but for the *.invalid hosts of serve_proxy, which answer CONNECT without end (for
no-handshake.invalid it logs the client's first bytes through the tunnel, "proxy <host>: client
hello", and never answers them). The h2
listener logs the protocol it agreed through ALPN ("h2 ALPN <protocol>"); over HTTP/2 it floods
PING frames and never answers, over HTTP/1.1 it answers as the others. Runs until its standard
input closes.
"""
import gzip
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse

try:
    import h2.config
    import h2.connection
    import h2.exceptions
except ImportError:
    h2 = None

cert, key, named_cert, named_key, log_path = sys.argv[1:6]
log_lock = threading.Lock()


def log(line):
    with log_lock, open(log_path, "a") as f:
        f.write(line + "\n")


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        more = conn.recv(65536)
        if not more:
            return None, b""
        data += more
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def hold(conn, seconds=30):
    """Keeps the connection open, sending nothing, until the client goes or time runs out."""
    conn.settimeout(seconds)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def endless(conn, first, piece):
    try:
        conn.sendall(first)
        while True:
            conn.sendall(piece)
    except OSError:
        pass


def answer(conn, listener, head, rest):
    lines = head.split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = [tuple(x.strip() for x in l.split(":", 1)) for l in lines[1:] if ":" in l]
    length = next((int(v) for n, v in headers if n.lower() == "content-length"), 0)
    body = rest
    while len(body) < length:
        more = conn.recv(65536)
        if not more:
            break
        body += more
    log(" | ".join([f"{listener} {method} {target}"] + [f"{n}: {v}" for n, v in headers] + [f"body={len(body)}"]))
    url = urllib.parse.urlsplit(target)
    q = dict(urllib.parse.parse_qsl(url.query))
    path = url.path
    send = conn.sendall
    if path == "/chunked-trailers":
        send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
             b"5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 11\r\n\r\n")
    elif path == "/interim":
        send(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
             b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    elif path == "/no-body":
        send(f"HTTP/1.1 {q['status']} X\r\nContent-Length: 100\r\n\r\n".encode())
        hold(conn, 10)
    elif path == "/lengths":
        send(b"HTTP/1.1 200 OK\r\n" + "".join(f"Content-Length: {n}\r\n" for n in q["n"].split(",")).encode()
             + b"\r\nhello!")
    elif path == "/chunked-and-length":
        send(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
    elif path == "/cut":
        send(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhell")
    elif path == "/endless-401":
        endless(conn, b"HTTP/1.1 401 Unauthorized\r\n\r\n", b"x" * 65536)
    elif path == "/endless-header":
        endless(conn, b"HTTP/1.1 200 OK\r\n", b"X-Long: " + b"a" * 1000 + b"\r\n")
    elif path == "/status":
        send(f"HTTP/1.1 {q['code']} Odd\r\nContent-Length: 2\r\n\r\nok".encode())
    elif path == "/gzip":
        coded = gzip.compress(b"hello gzip")
        send(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + str(len(coded)).encode()
             + b"\r\n\r\n" + coded)
    elif path == "/redirect":
        time.sleep(int(q.get("delay", "0")) / 1000)
        send(f"HTTP/1.1 {q.get('code', '302')} Moved\r\nLocation: {q['to']}\r\nContent-Length: 0\r\n\r\n".encode())
    elif path == "/hold":
        hold(conn)
    elif path == "/trickle":
        send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        try:
            while True:
                send(b"1\r\nx\r\n")
                time.sleep(0.05)
        except OSError:
            pass
    else:
        send(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    conn.close()


def serve_http(conn, listener):
    try:
        head, rest = read_head(conn)
        if head is not None:
            answer(conn, listener, head, rest)
    except OSError:
        pass
    finally:
        conn.close()


def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        try:
            b.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve_proxy(conn, _listener):
    try:
        head, rest = read_head(conn)
        if head is None:
            return
        method, target, _ = head.split("\r\n")[0].split(" ", 2)
        log(f"proxy {method} {target}")
        if method != "CONNECT":
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        host, port = target.rsplit(":", 1)
        huge = b"Content-Length: 10737418240\r\n\r\n"
        if host == "endless-407.invalid":
            endless(conn, b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                    b"Proxy-Authenticate: Basic realm=\"p\"\r\n" + huge, b"x" * 65536)
            return
        if host == "chunked-407.invalid":
            endless(conn, b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                    b"Proxy-Authenticate: Basic realm=\"p\"\r\nTransfer-Encoding: chunked\r\n\r\n",
                    b"10000\r\n" + b"x" * 65536 + b"\r\n")
            return
        if host == "endless-200.invalid":
            endless(conn, b"HTTP/1.1 200 OK\r\n" + huge, b"x" * 65536)
            return
        if host == "silent.invalid":
            hold(conn)
            return
        if host == "no-handshake.invalid":
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if conn.recv(65536):
                log(f"proxy {host}: client hello")
            hold(conn)
            return
        upstream = socket.create_connection(("127.0.0.1", int(port)))
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if rest:
            upstream.sendall(rest)
        t = threading.Thread(target=pipe, args=(upstream, conn), daemon=True)
        t.start()
        pipe(conn, upstream)
        t.join()
        upstream.close()
    except OSError:
        pass
    finally:
        conn.close()


def ping_flood(conn, seconds=60):
    """Speaks HTTP/2 as a server that answers no request and sends PING frames without pause,
    reading and dropping what the client sends, until the client goes or time runs out."""
    peer = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
    peer.initiate_connection()
    conn.sendall(peer.data_to_send())
    for _ in range(4096):
        peer.ping(b"floodpng")
    burst = peer.data_to_send()
    pending = memoryview(burst)
    conn.setblocking(False)
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            select.select([conn], [conn], [], 1)
            try:
                while True:
                    if not conn.recv(65536):
                        return
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                pass
            try:
                pending = pending[conn.send(pending):] or memoryview(burst)
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                pass
    except OSError:
        pass


def serve_h2(conn, listener):
    protocol = conn.selected_alpn_protocol()
    log(f"{listener} ALPN {protocol}")
    if protocol == "h2":
        try:
            ping_flood(conn)
        finally:
            conn.close()
    else:
        serve_http(conn, listener)


def listen(name, serve, tls=None, host="127.0.0.1"):
    s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, 0))
    s.listen(64)

    def loop():
        while True:
            conn, _ = s.accept()

            def run(conn=conn):
                if tls:
                    try:
                        conn.settimeout(10)
                        conn = tls.wrap_socket(conn, server_side=True)
                        conn.settimeout(None)
                    except OSError:
                        conn.close()
                        return
                serve(conn, name)

            threading.Thread(target=run, daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return s.getsockname()[1]


def tls_context(cert, key, alpn=None):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if alpn:
        context.set_alpn_protocols(alpn)
    return context


ports = [listen("plain", serve_http), listen("tls", serve_http, tls_context(cert, key)),
         listen("named", serve_http, tls_context(named_cert, named_key)), listen("proxy", serve_proxy)]
try:
    ports.append(listen("plain6", serve_http, host="::1"))
except OSError:
    ports.append(0)
ports.append(listen("h2", serve_h2, tls_context(cert, key, ["h2", "http/1.1"])) if h2 else 0)
try:
    ports.append(listen("plain2", serve_http, host="127.0.0.2"))
except OSError:
    ports.append(0)
print("PORTS", *ports, flush=True)
sys.stdin.read()
