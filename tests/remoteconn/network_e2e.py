#!/usr/bin/env python3
"""tollomard in operation mode NETWORK, driven over its command interface by
a plain socket client: log-on, certificate selection, start, SIGN of a PDF
and of a text file, refused names, status, events, SIGNs while the folder is
swapped for a link to an outside folder, QUIT and SIGTERM; then a second
tollomard on a port already in use.

Run by ctest: network_e2e.py BIN_DIR RESOURCE_DIR PDF_FILE
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from network_home import Client, free_port, make_home, run, set_port, start_daemon, start_listening  # noqa: E402

BIN, RESOURCES, PDF = sys.argv[1], sys.argv[2], sys.argv[3]
USER, PASSWORD = "netop", "e2e-pw-5531"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)


def main():
    work = tempfile.mkdtemp(prefix="tol-e2e-")
    daemon = None
    try:
        port = free_port()
        home, pki = make_home(work, port, BIN, USER, PASSWORD)
        inbox, bak = os.path.join(home, "in"), os.path.join(home, "bak")
        daemon, port = start_listening(home, "first", BIN, RESOURCES, port)
        if daemon is None:
            print(open(os.path.join(home, "first-stderr.txt")).read())
            check(False, "tollomard listens")
            return
        denied = "202 \t PERMISSION-DENIED\r\nPERMISSION DENIED, PLEASE LOGON FIRST\r\n\r\n"

        # 1. Greeting, log-on, another connection's own state.
        one = Client(port)
        check("Welcome on Host 127.0.0.1." in one.read(), "greeting names the peer")
        check(one.command("STATUS") == denied, "STATUS before log-on")
        one.command("LOGON " + USER)
        started = time.time()
        check(one.command("PASSWD wrong").startswith("202 \t PERMISSION-DENIED"), "wrong password")
        check(time.time() - started >= 0.9, "a wrong password is answered late")
        one.command("LOGON " + USER)
        check(one.command("PASSWD " + PASSWORD).startswith("100 \t SUCCESS"), "right password")
        two = Client(port)
        two.read()
        check(two.command("STATUS") == denied, "second connection is not logged on")

        # 2. Certificates and start.
        certs = one.command("GETCERTS")
        check(certs.startswith("100 \t SUCCESS\r\n"), "GETCERTS")
        fingerprint = certs.split("\r\n")[2].split("|")[1]
        check(one.command("SELECTCERT " + fingerprint.lower()) == "100 \t SUCCESS\r\nSELECTED %s\r\n\r\n"
              % fingerprint, "SELECTCERT in lower case")
        check(one.command("START").startswith("100 \t SUCCESS\r\nSESSION STARTED"), "START")

        # 3. Signing.
        shutil.copy(PDF, os.path.join(inbox, "a.pdf"))
        os.makedirs(os.path.join(inbox, "sub"))
        with open(os.path.join(inbox, "sub", "b.txt"), "w") as f:
            f.write("network document\n")
        check(one.command("SIGN a.pdf").startswith("100 \t SUCCESS\r\nDOCUMENT a.pdf SUCCESFULLY SIGNED"),
              "SIGN a.pdf")
        check("Signature is Valid." in run("pdfsig", os.path.join(inbox, "a.pdf")).stdout, "pdfsig")
        check(open(PDF, "rb").read() == open(os.path.join(bak, "a.pdf"), "rb").read(), "backup identical")
        check(one.command("SIGN sub/b.txt").startswith("100 \t SUCCESS"), "SIGN sub/b.txt")
        verify = run("openssl", "cms", "-verify", "-binary", "-inform", "DER", "-purpose", "any",
                     "-in", os.path.join(inbox, "sub", "b.txt.p7s"), "-content", os.path.join(inbox, "sub", "b.txt"),
                     "-CAfile", os.path.join(pki, "ca.pem"), "-out", os.devnull)
        check(verify.returncode == 0, "the .p7s verifies: " + verify.stderr)

        # 4. Names outside the input folder.
        outside = os.path.join(home, "x")
        with open(outside, "w") as f:
            f.write("outside")
        os.symlink(outside, os.path.join(inbox, "link"))
        for name in ("../x", "link"):
            reply = one.command("SIGN " + name)
            check(reply.startswith("200 \t ERROR\r\n") and "FILE DOES NOT EXIST" in reply, "SIGN " + name)
        check(open(outside).read() == "outside" and not os.path.exists(outside + ".p7s"), "outside untouched")

        # 5. Status and events.
        status = one.command("STATUS")
        check("TOTAL \t 2\r\nSUCCESS \t 2\r\n" in status, "STATUS counts: " + status)
        check(one.command("EVENTLOG 1").endswith("EVENT-LOG-END\r\n\r\n"), "EVENTLOG")

        # 6. The documents' folder swapped for a link to an outside folder
        # and back while SIGNs run: every answer is a success or a failure,
        # and nothing outside changes.
        race, held, link = (os.path.join(inbox, n) for n in ("race", ".held", ".link"))
        outdir = os.path.join(home, "outdir")
        os.makedirs(race)
        os.makedirs(outdir)
        for folder, text in ((race, "inside\n"), (outdir, "bait\n")):
            with open(os.path.join(folder, "doc.txt"), "w") as f:
                f.write(text)
        stop = threading.Event()

        def swap():
            n = 0
            while not stop.is_set() and n < 20000:
                n += 1
                os.rename(race, held)
                os.symlink(outdir, link)
                os.rename(link, race)
                time.sleep(0.0005 + n % 4 * 0.0005)
                os.rename(race, link)
                os.unlink(link)
                os.rename(held, race)
                time.sleep(0.002)

        swapper = threading.Thread(target=swap)
        swapper.start()
        replies = [one.command("SIGN race/doc.txt") for _ in range(40)]
        stop.set()
        swapper.join()
        check(all(r.startswith("100 \t SUCCESS\r\n") or r.startswith("200 \t ERROR\r\n") for r in replies),
              "SIGN during swaps answers: " + repr(set(replies)))
        check(os.listdir(outdir) == ["doc.txt"] and open(os.path.join(outdir, "doc.txt")).read() == "bait\n",
              "outside folder untouched: " + repr(os.listdir(outdir)))

        # 7. QUIT ends only its own connection; SIGTERM ends the service.
        two.command("LOGON " + USER)
        two.command("PASSWD " + PASSWORD)
        check(one.command("QUIT").startswith("100 \t SUCCESS\r\nSEE YOU LATER"), "QUIT")
        check(one.closed(), "QUIT closes the connection")
        check(two.command("WHOAMI").startswith("100 \t SUCCESS\r\n" + USER), "other connection stays")
        # The logged-on connection has no deadline to end it; the 30 s ones
        # of the server stay out of reach however busy the machine.
        daemon.send_signal(signal.SIGTERM)
        try:
            code = daemon.wait(timeout=25)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "SIGTERM ends tollomard with 0 within 25 s (%s)" % code)
        daemon = None

        # A port already in use ends the start-up.
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", 0))
        blocker.listen(1)
        set_port(home, port, blocker.getsockname()[1])
        port = blocker.getsockname()[1]
        second = start_daemon(home, "second", BIN, RESOURCES)
        try:
            code = second.wait(timeout=300)
        except subprocess.TimeoutExpired:
            second.kill()
            code = None
        blocker.close()
        stderr = open(os.path.join(home, "second-stderr.txt")).read()
        check("FATAL Could not initialize socket server at port: %d\n" % port in stderr, "FATAL line: " + stderr)
        check(code is not None and code != 0, "abnormal end (%s)" % code)
    finally:
        if daemon is not None and daemon.poll() is None:
            daemon.kill()
            daemon.wait()
        shutil.rmtree(work, ignore_errors=True)


main()
print("%d passed, %d failed" % (0 if failures else 1, len(failures)))
sys.exit(1 if failures else 0)
