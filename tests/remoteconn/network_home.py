"""A service home for tollomard in operation mode NETWORK, the daemon's start
and a plain socket client of the command interface; used by the end-to-end
test and by bench/network.sh."""
import os
import re
import resource
import socket
import subprocess
import time


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, **kwargs)


def free_port():
    """A port free a moment ago: another program may bind it before tollomard does (start_listening tries
    again then)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def set_port(home, old, new):
    """Puts the command interface of home's config.xml on port `new` in place of `old`."""
    config = os.path.join(home, "config.xml")
    with open(config, encoding="utf-8") as f:
        xml = f.read()
    with open(config, "w", encoding="utf-8") as f:
        f.write(xml.replace("<port>%d</port>" % old, "<port>%d</port>" % new, 1))


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)

    def read(self):
        data = b""
        while not data.endswith(b"\r\n\r\n"):
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            data += chunk
        return data.decode("utf-8")

    def command(self, line):
        self.sock.sendall(line.encode("utf-8") + b"\r\n")
        return self.read()

    def closed(self):
        try:
            return self.sock.recv(1) == b""
        except OSError:
            return True


def make_home(work, port, bin_dir, user, password, backup=True):
    """A service home in NETWORK mode: in/ (and bak/ with `backup`), a PKCS#12
    signer under a fresh CA, the command interface on `port` with one user."""
    home, pki = os.path.join(work, "home"), os.path.join(work, "pki")
    for d in ("in", "bak", "log", "tmp"):
        os.makedirs(os.path.join(home, d))
    os.makedirs(pki)
    p = lambda name: os.path.join(pki, name)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
        "-subj", "/CN=E2E CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign", "-keyout", p("ca.key"), "-out", p("ca.pem"), check=True)
    run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=E2E Signer",
        "-keyout", p("signer.key"), "-out", p("signer.csr"), check=True)
    with open(p("signer.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n")
    run("openssl", "x509", "-req", "-sha256", "-days", "30", "-in", p("signer.csr"), "-CA", p("ca.pem"),
        "-CAkey", p("ca.key"), "-set_serial", "0x5A5A", "-extfile", p("signer.ext"), "-out", p("signer.pem"),
        check=True)
    run("openssl", "pkcs12", "-export", "-name", "E2E Signer", "-inkey", p("signer.key"), "-in", p("signer.pem"),
        "-certfile", p("ca.pem"), "-passout", "pass:p12-e2e", "-out", os.path.join(home, "signer.p12"),
        check=True)
    run(os.path.join(bin_dir, "tollomar-demo-setup"), "--home=" + home, "--p12=" + os.path.join(home, "signer.p12"),
        input="p12-e2e\n", check=True)
    config = os.path.join(home, "config.xml")
    with open(config, encoding="utf-8") as f:
        xml = f.read()
    xml = xml.replace("<operationmode>FILESTORE</operationmode>", "<operationmode>NETWORK</operationmode>")
    xml = re.sub(r"<remoteconnector>.*?</remoteconnector>",
                 "<remoteconnector><activated>true</activated><port>%d</port><interfacetype>0</interfacetype>"
                 "<users><user-account><name>%s</name><password type=\"none\">%s</password></user-account>"
                 "</users></remoteconnector>" % (port, user, password), xml, flags=re.S)
    xml = re.sub(r"(<autostart>\s*(?:<!--.*?-->\s*)?<active>)true", r"\1false", xml, flags=re.S)
    xml = re.sub(r"<networkengine>.*?</networkengine>",
                 "<networkengine><basedir>%s</basedir><backupdir>%s</backupdir><backupdoc>%s</backupdoc>"
                 "</networkengine>" % (os.path.join(home, "in"), os.path.join(home, "bak"),
                                       "true" if backup else "false"), xml, flags=re.S)
    with open(config, "w", encoding="utf-8") as f:
        f.write(xml)
    with open(os.path.join(home, "log4cxx.properties"), "w") as f:
        f.write("log4j.rootLogger=WARN, file\nlog4j.appender.file=org.apache.log4j.FileAppender\n"
                "log4j.appender.file.File=%s/log/diagnostic.log\n"
                "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n" % home)
    return home, pki


def start_daemon(home, name, bin_dir, resources):
    env = dict(os.environ, TMPDIR=os.path.join(home, "tmp"),
               TOLLOMAR_SYSLOG_FILE=os.path.join(home, name + "-syslog.txt"))
    out = open(os.path.join(home, name + "-stdout.txt"), "w")
    err = open(os.path.join(home, name + "-stderr.txt"), "w")
    return subprocess.Popen(
        [os.path.join(bin_dir, "tollomard"), "--svchome=" + home, "--svcid=E2E", "--config=" + home + "/config.xml",
         "--logging=" + home + "/log4cxx.properties", "--resourcepath=" + resources],
        stdout=out, stderr=err, env=env,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))


def start_listening(home, name, bin_dir, resources, port):
    """Starts tollomard (as start_daemon) and waits until it listens on `port` (its own listening line on
    stdout). A port found free may be bound by another program first: then again on another. (daemon, port);
    daemon is None when it did not start, its output in <name>-stdout.txt and <name>-stderr.txt."""
    for _ in range(5):
        daemon = start_daemon(home, name, bin_dir, resources)
        stdout, stderr = (os.path.join(home, name + suffix) for suffix in ("-stdout.txt", "-stderr.txt"))
        deadline = time.time() + 300
        while time.time() < deadline and daemon.poll() is None and "listens on address" not in read(stdout):
            time.sleep(0.05)
        if daemon.poll() is None and "listens on address" in read(stdout):
            return daemon, port
        if daemon.poll() is None:
            daemon.kill()
        daemon.wait()
        if "the port is in use" not in read(stderr):
            return None, port
        new = free_port()
        set_port(home, port, new)
        port = new
    return None, port


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_listening(port, daemon):
    deadline = time.time() + 300
    while time.time() < deadline:
        if daemon.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False
