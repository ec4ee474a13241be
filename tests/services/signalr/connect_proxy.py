#!/usr/bin/env python3
"""An HTTP proxy on 127.0.0.1 that answers CONNECT and relays the bytes both ways to 127.0.0.1
at the port named, whatever the host. Prints its port once listening, then "CONNECT <target>"
for every tunnel it opens. Each side's end is passed on as the end of writing to the other, so
whatever a client wrote before it closed reaches the server. Runs until its standard input
closes."""
import select
import socket
import sys
import threading


def relay(a, b):
    ends = set()
    while len(ends) < 2:
        readable = [s for s in (a, b) if s not in ends]
        ready, _, _ = select.select(readable, [], [], 60)
        if not ready:
            return
        for s in ready:
            other = b if s is a else a
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if data:
                try:
                    other.sendall(data)
                except OSError:
                    return
            else:
                ends.add(s)
                try:
                    other.shutdown(socket.SHUT_WR)
                except OSError:
                    pass


def serve(conn):
    with conn:
        head = b""
        while b"\r\n\r\n" not in head:
            more = conn.recv(4096)
            if not more or len(head) > 16384:
                return
            head += more
        head, _, rest = head.partition(b"\r\n\r\n")
        words = head.split(b"\r\n", 1)[0].split(b" ")
        if len(words) != 3 or words[0] != b"CONNECT":
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        target = words[1].decode("latin-1")
        print("CONNECT " + target, flush=True)
        try:
            upstream = socket.create_connection(("127.0.0.1", int(target.rsplit(":", 1)[1])))
        except (OSError, ValueError):
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            relay(conn, upstream)


def main():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)

    def accept():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


main()
