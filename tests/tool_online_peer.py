#!/usr/bin/env python3
"""A stand-in for trackfind-server that misbehaves in one way, for the
tool's online tests.

Usage: tool_online_peer.py KIND PORTFILE

KIND is one of
  status500  answers every call with HTTP 500 and a body that is no JSON
  garbage    answers HTTP 200 with bytes that are no JSON
  truncated  answers HTTP 200 announcing more bytes than it sends, then
             closes the connection
  silent     takes the connection and the call, and never answers

It listens on a loopback port the system picks, writes "PORT\n" to
PORTFILE once it listens, and ends by itself after two minutes, so a test
that fails midway leaves nothing running for long.
"""
import os
import socket
import sys
import threading
import time

ANSWERS = {
    "status500": b"HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n"
                 b"Content-Length: 21\r\nConnection: close\r\n\r\nsomething went wrong\n",
    "garbage": b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 24\r\n"
               b"Connection: close\r\n\r\n<html>not a lookup</html",
    "truncated": b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n"
                 b"Connection: close\r\n\r\n{\"version\":1,\"responses\":[{\"id\":\"TFD_1\",\"nodes\":[",
}


def read_call(conn):
    """Reads the request head and its body, as far as it comes."""
    data = b""
    conn.settimeout(5)
    try:
        while b"\r\n\r\n" not in data:
            piece = conn.recv(65536)
            if not piece:
                return
            data += piece
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(body) < length:
            piece = conn.recv(65536)
            if not piece:
                return
            body += piece
    except OSError:
        pass


def serve(kind, conn):
    with conn:
        read_call(conn)
        if kind == "silent":
            time.sleep(60)
            return
        try:
            conn.sendall(ANSWERS[kind])
        except OSError:
            pass


def main():
    kind, port_file = sys.argv[1], sys.argv[2]
    if kind not in ANSWERS and kind != "silent":
        sys.exit("unknown kind " + kind)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)
    listener.settimeout(1)
    until = time.monotonic() + 120
    while time.monotonic() < until:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(kind, conn), daemon=True).start()


if __name__ == "__main__":
    main()
