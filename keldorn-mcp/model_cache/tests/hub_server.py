"""A loopback HTTPS stand-in for the model hub, for the pull tests.

Usage: hub_server.py CERT KEY ROOT PORT_FILE LOG_FILE PARENT_PID

Serves ROOT/<repo>/resolve/<rev>/<file> under /<scenario>/..., where the scenario
decides how the response is framed or spoiled. Every request path is appended to
LOG_FILE. The chosen port is written to PORT_FILE once the server listens.
"""
import gzip
import http.server
import os
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(self.server.log_file, "a") as log:
            log.write(self.path + "\n")
        scenario, _, rest = self.path.lstrip("/").partition("/")
        if scenario.startswith("r") and scenario[1:].isdigit() and int(scenario[1:]) > 0:
            hops = int(scenario[1:]) - 1
            self.send_response(302)
            self.send_header("Location", f"/r{hops}/{rest}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if scenario == "tohttp":
            port = self.server.server_address[1]
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{port}/ok/{rest}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.join(self.server.root, rest)
        if scenario == "missing" or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        headers = {"Content-Length": str(len(body))}
        if scenario == "extra":
            body += b"!"
            headers["Content-Length"] = str(len(body))
        elif scenario == "short":
            body = body[:-1]
            headers["Content-Length"] = str(len(body))
        elif scenario == "flip":
            body = body[:-1] + bytes([body[-1] ^ 1])
        elif scenario == "nolength":
            del headers["Content-Length"]
        elif scenario == "zero":
            headers["Content-Length"] = "0"
        elif scenario == "plus":
            headers["Content-Length"] = "+" + str(len(body))
        elif scenario == "minus":
            headers["Content-Length"] = "-1"
        elif scenario == "gzip":
            body = gzip.compress(body)
            headers["Content-Encoding"] = "gzip"
            headers["Content-Length"] = str(len(body))
        self.send_response(200)
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()
        if scenario == "stall":
            # Headers, then silence: the client must give up on its own.
            self.wfile.flush()
            time.sleep(30)
            return
        self.wfile.write(body)


def exit_with_parent(parent):
    """Ends the server when the test that started it is gone, however it ended."""
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    cert, key, root, port_file, log_file, parent = sys.argv[1:7]
    threading.Thread(target=exit_with_parent, args=(int(parent),), daemon=True).start()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = root
    server.log_file = log_file
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
