#!/usr/bin/env python3
"""A raw-socket HTTP peer on 127.0.0.1 that answers with exactly the bytes each case gives,
well-formed or not: plain, over TLS (for 127.0.0.1 and, for a tunnel, for a host name) and as a
CONNECT proxy; also plain on ::1 where the machine has it, plain on 127.0.0.2, and over TLS
offering HTTP/2 where python3-h2 is installed; and, where python3-wsproto is installed, a
recognition hub that closes first, plain and over TLS.

raw_peer.py CERT KEY NAMED_CERT NAMED_KEY LOG: prints "PORTS <plain> <tls> <named> <proxy> <plain6>
<h2> <plain2> <hub> <hubtls>" once listening (<plain6> is 0 without IPv6, <h2> 0 without
python3-h2, <plain2> 0 where 127.0.0.2 cannot be bound, <hub> and <hubtls> 0 without
python3-wsproto); appends one line per request to LOG
("<listener> <METHOD> <target> | <header>: <value> | ... | body=<n>") and one per tunnel
("proxy CONNECT <target>") before answering. The proxy tunnels to 127.0.0.1 whatever host is
named, but for the *.invalid hosts of serve_proxy, which answer CONNECT without end (for
no-handshake.invalid it logs the client's first bytes through the tunnel, "proxy <host>: client
hello", and never answers them). The h2
listener logs the protocol it agreed through ALPN ("h2 ALPN <protocol>"); over HTTP/2 it floods
PING frames and never answers, over HTTP/1.1 it answers as the others.

The closing hub (see serve_closing_hub) takes the WebSocket upgrade, answers the hub handshake,
and once the upload invocation has come sends a close message and a close frame; it then reads
on until the client ends the connection and logs one line for it, named by the access_token of
its request: "hub <token> ended by <eof|reset|timeout|...>: close frames <n>, after the first
[<frame>, ...]", every frame the client sent after its first close frame listed (its kind and
first bytes, "x<n>" for a run of alike ones). Its TLS listener shows NAMED_CERT to a client that
asks for hub.invalid, CERT to any other.

Runs until its standard input closes.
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

try:
    import wsproto
    import wsproto.connection
    import wsproto.events
    import wsproto.frame_protocol
    import wsproto.handshake
    import wsproto.utilities
except ImportError:
    wsproto = None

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


def serve_closing_hub(conn, _listener):
    """A hub that closes first: the upgrade, "{}" to the hub handshake, then after the upload
    invocation a close message and a close frame; then every frame the client sends is read,
    until it ends the connection. Frames are parsed with wsproto's frame decoder, which keeps no
    connection state and so goes on past a close frame."""
    upgrade = wsproto.handshake.H11Handshake(wsproto.connection.ConnectionType.SERVER)
    decoder = wsproto.frame_protocol.FrameDecoder(client=False)
    writer = wsproto.frame_protocol.FrameProtocol(client=False, extensions=[])
    token, texts, closes, after, how = "?", 0, 0, [], "eof"
    opcode, payload = None, b""  # the frame being read, which may come in pieces
    conn.settimeout(30)
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            if upgrade.state is wsproto.connection.ConnectionState.CONNECTING:
                upgrade.receive_data(data)
                for event in upgrade.events():
                    if isinstance(event, wsproto.events.Request):
                        query = urllib.parse.parse_qs(urllib.parse.urlsplit(event.target).query)
                        token = query.get("access_token", ["?"])[0]
                        conn.sendall(upgrade.send(wsproto.events.AcceptConnection()))
                continue
            decoder.receive_bytes(data)
            while (frame := decoder.process_buffer()) is not None:
                if opcode is None:
                    opcode, payload = frame.opcode, b""
                payload += frame.payload
                if not frame.frame_finished:
                    continue
                if closes:
                    seen = f"{opcode.name} {payload[:10]!r}"
                    if after and after[-1][0] == seen:
                        after[-1][1] += 1
                    else:
                        after.append([seen, 1])
                if opcode is wsproto.frame_protocol.Opcode.CLOSE:
                    closes += 1
                elif opcode is wsproto.frame_protocol.Opcode.TEXT and not closes:
                    texts += 1
                    if texts == 1:  # the hub handshake
                        conn.sendall(writer.send_data("{}\x1e"))
                    elif texts == 2:  # the upload invocation
                        conn.sendall(writer.send_data(
                            '{"type":7,"error":"Server shutting down","allowReconnect":true}\x1e')
                            + writer.close(1000))
                opcode = None
    except socket.timeout:
        how = "timeout"
    except OSError as e:
        how = "reset" if isinstance(e, ConnectionResetError) else f"error {e}"
    except (wsproto.utilities.LocalProtocolError, wsproto.utilities.RemoteProtocolError,
            wsproto.frame_protocol.ParseFailed) as e:
        how = f"unreadable bytes ({e})"
    finally:
        conn.close()
    after = ", ".join(seen if n == 1 else f"{seen} x{n}" for seen, n in after)
    log(f"hub {token} ended by {how}: close frames {closes}, after the first [{after}]")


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
if wsproto:
    hub_tls = tls_context(cert, key)
    hub_named_tls = tls_context(named_cert, named_key)

    def by_name(sock, name, _context):
        if name == "hub.invalid":
            sock.context = hub_named_tls

    hub_tls.sni_callback = by_name
    ports += [listen("hub", serve_closing_hub), listen("hubtls", serve_closing_hub, hub_tls)]
else:
    ports += [0, 0]
print("PORTS", *ports, flush=True)
sys.stdin.read()
