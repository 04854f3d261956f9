#!/usr/bin/env python3
"""Private Dovecot and Postfix on loopback for integration tests.

  mailserver.py start [--watch-pid PID]   starts an instance; prints its folder
  mailserver.py add-user DIR NAME [PASSWORD] [--storage SIZE]
                                           adds a user (prints its JSON record); with
                                           --storage its mailbox holds SIZE ("200M")
                                           instead of the 10 MB of the others
  mailserver.py stop DIR [--keep]          stops the instance and removes its folder
  mailserver.py postfix DIR stop|start     stops or starts the instance's Postfix alone

Each instance lives in its own temporary folder with its own configuration, a test CA,
certificates and free loopback ports, so several can run at once. DIR/env.json holds
the ports, the CA file and the users. Must run as root (the servers drop privileges).
"""

import base64
import contextlib
import fcntl
import json
import os
import pwd
import re
import grp
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

DOMAIN = "example.test"
HOSTNAME = "mail.example.test"
# The listener without MOVE, IDLE, CONDSTORE and COMPRESS binds a second loopback
# address, so that Dovecot can give it settings of its own.
BASIC_HOST = "127.0.0.2"
POSTFIX_MAIN_CF = "/etc/postfix/main.cf"

# Recipients that Postfix refuses at RCPT time, whatever the sender.
REFUSED = {
    "rejected@" + DOMAIN: "550 5.1.1 No such user",
    "deferred@" + DOMAIN: "450 4.2.1 Recipient temporarily unavailable",
    "unavailable@" + DOMAIN: "550 5.5.0 Requested action not taken: mailbox unavailable",
}

# A password with a double quote, a backslash, a space and non-ASCII letters.
SPECIAL_PASSWORD = 'p"a\\ss w\u00f6rd-\u20ac\u00df'


def log(msg):
    print("mailserver: " + msg, file=sys.stderr)


def ephemeral_ports():
    """The range the system takes the own ends of outgoing connections from."""
    try:
        low, high = open("/proc/sys/net/ipv4/ip_local_port_range").read().split()
        return int(low), int(high)
    except (OSError, ValueError):
        return 32768, 60999


def free_port(host="127.0.0.1"):
    """A port free now and outside the range of outgoing connections: a port from that range
    was, under the load of parallel suites, some connection's own end by the time the
    server came to bind it."""
    low, high = ephemeral_ports()
    ranges = [(r0, r1) for r0, r1 in ((10000, low), (high + 1, 65536)) if r1 - r0 > 1000]
    rng = secrets.SystemRandom()
    for _ in range(200 if ranges else 0):
        r0, r1 = rng.choice(ranges)
        port = rng.randrange(r0, r1)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind((host, port))
            except OSError:
                continue
            return port
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def write(path, text, mode=0o644):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)


def make_certificates(tls):
    os.makedirs(tls, exist_ok=True)
    ca_key, ca_crt = os.path.join(tls, "ca.key"), os.path.join(tls, "ca.crt")
    key, csr, crt = (os.path.join(tls, n) for n in ("server.key", "server.csr", "server.crt"))
    ext = os.path.join(tls, "server.ext")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", ca_key, "-out", ca_crt, "-days", "30",
         "-subj", "/CN=Avelin test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", key, "-out", csr, "-subj", "/CN=" + HOSTNAME])
    write(ext, "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=DNS:%s,DNS:localhost,IP:127.0.0.1,IP:%s\n" % (HOSTNAME, BASIC_HOST))
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
         "-CAcreateserial", "-out", crt, "-days", "30", "-extfile", ext])
    # Postfix and Dovecot read the key as root before dropping privileges.
    os.chmod(key, 0o600)
    os.chmod(ca_crt, 0o644)
    os.chmod(crt, 0o644)
    return ca_crt, crt, key


# --- users -------------------------------------------------------------------

def users_line(root, address, password, storage=None):
    home = os.path.join(root, "mail", address)
    b64 = base64.b64encode(password.encode("utf-8")).decode("ascii")
    # The user's own quota rule, an extra field of the userdb, overrides the global one.
    extra = "userdb_quota_rule=*:storage=%s" % storage if storage else ""
    return "%s:{PLAIN.B64}%s::::%s::%s\n" % (address, b64, home, extra)


def add_user(root, name, password=None, storage=None):
    if password is None:
        password = "pw-" + secrets.token_hex(8)
    address = name if "@" in name else name + "@" + DOMAIN
    for ch in address:
        if ch in ":\n\r " or ord(ch) < 33:
            raise SystemExit("mailserver: bad user name %r" % name)
    if ":" in password or "\n" in password:
        raise SystemExit("mailserver: passwords may not contain ':' or line breaks")
    if storage is not None and not re.fullmatch(r"[0-9]+[kMG]?", storage):
        raise SystemExit("mailserver: bad storage size %r" % storage)
    env_path = os.path.join(root, "env.json")
    with open(os.path.join(root, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        env = json.load(open(env_path, encoding="utf-8"))
        if any(u["address"] == address for u in env["users"]):
            raise SystemExit("mailserver: user %s exists" % address)
        with open(os.path.join(root, "dovecot", "users"), "a", encoding="utf-8") as f:
            f.write(users_line(root, address, password, storage))
        user = {"name": address.split("@")[0], "address": address, "login": address,
                "password": password}
        env["users"].append(user)
        tmp = env_path + ".tmp"
        write(tmp, json.dumps(env, indent=2, ensure_ascii=False) + "\n")
        os.replace(tmp, env_path)
    wait_for_login(root, address, password)
    return user


def wait_for_login(root, address, password, timeout=5.0):
    """Dovecot rereads its user file at most once a second: wait until the user can log in."""
    conf = os.path.join(root, "dovecot", "dovecot.conf")
    deadline = time.monotonic() + timeout
    while True:
        r = subprocess.run(["doveadm", "-c", conf, "auth", "test", address, password],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if r.returncode == 0:
            return
        if time.monotonic() > deadline:
            raise SystemExit("mailserver: Dovecot does not accept the new user %s" % address)
        time.sleep(0.1)


# --- Dovecot -------------------------------------------------------------------

def dovecot_conf(root, ports, crt, key):
    d = os.path.join(root, "dovecot")
    return f"""# Private Dovecot of an integration test
instance_name = avelin-{os.path.basename(root)}
login_greeting = Dovecot {instance_token(root)} ready.
base_dir = {d}/run
state_dir = {d}/state
log_path = {root}/log/dovecot.log
protocols = imap lmtp
listen = 127.0.0.1
default_login_user = dovenull
default_internal_user = dovecot
default_internal_group = dovecot
mail_uid = nobody
mail_gid = nogroup
first_valid_uid = 1
first_valid_gid = 1
mail_location = maildir:~/Maildir
mail_home = {root}/mail/%u
auth_mechanisms = plain login
auth_failure_delay = 0
auth_cache_size = 0
disable_plaintext_auth = no
ssl = yes
ssl_cert = <{crt}
ssl_key = <{key}
ssl_min_protocol = TLSv1.2
mail_plugins = $mail_plugins quota
mail_attribute_dict = file:%h/dovecot-attributes
imap_metadata = yes
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Drafts {{
    special_use = \\Drafts
    auto = subscribe
  }}
  mailbox Sent {{
    special_use = \\Sent
    auto = subscribe
  }}
  mailbox Trash {{
    special_use = \\Trash
    auto = subscribe
  }}
  mailbox Junk {{
    special_use = \\Junk
  }}
}}
plugin {{
  quota = count:User quota
  quota_rule = *:storage=10M
  quota_vsizes = yes
}}
passdb {{
  driver = passwd-file
  args = username_format=%u {d}/users
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {d}/users
  default_fields = uid=nobody gid=nogroup
}}
protocol imap {{
  mail_max_userip_connections = 100
}}
local 127.0.0.1 {{
  protocol imap {{
    mail_plugins = $mail_plugins imap_zlib imap_quota
  }}
}}
protocol lmtp {{
  postmaster_address = postmaster@{DOMAIN}
}}
local {BASIC_HOST} {{
  protocol imap {{
    mail_plugins = quota imap_quota
    imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE SORT SORT=DISPLAY THREAD=REFERENCES THREAD=REFS THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE UIDPLUS LIST-EXTENDED I18NLEVEL=1 ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH LIST-STATUS BINARY SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE SAVEDATE LITERAL+ NOTIFY METADATA SPECIAL-USE QUOTA
  }}
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {ports['imap']}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {ports['imaps']}
    ssl = yes
  }}
  inet_listener imap_basic {{
    address = {BASIC_HOST}
    port = {ports['imap_basic']}
  }}
}}
service lmtp {{
  inet_listener lmtp {{
    address = 127.0.0.1
    port = {ports['lmtp']}
  }}
}}
# No growing pause after wrong passwords: tests try them on purpose.
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
service auth {{
  inet_listener sasl {{
    address = 127.0.0.1
    port = {ports['sasl']}
  }}
}}
"""


# --- Postfix -------------------------------------------------------------------

def postfix_main_cf(root, ports, crt, key):
    p = os.path.join(root, "postfix")
    return f"""# Private Postfix of an integration test
compatibility_level = 3.6
queue_directory = {p}/queue
data_directory = {p}/data
mail_owner = postfix
setgid_group = postdrop
myhostname = {HOSTNAME}
mydomain = {DOMAIN}
myorigin = $mydomain
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
maillog_file = {root}/log/postfix.log
maillog_file_prefixes = {root}
smtpd_banner = $myhostname ESMTP {instance_token(root)}
smtpd_peername_lookup = no
smtp_host_lookup = native
lmtp_host_lookup = native
relayhost =
default_transport = error:this test server delivers no outside mail
relay_transport = error:this test server delivers no outside mail
virtual_mailbox_domains = {DOMAIN}
virtual_transport = lmtp:inet:127.0.0.1:{ports['lmtp']}
smtpd_reject_unlisted_recipient = no
smtpd_sasl_type = dovecot
smtpd_sasl_path = inet:127.0.0.1:{ports['sasl']}
smtpd_sasl_auth_enable = no
smtpd_tls_cert_file = {crt}
smtpd_tls_key_file = {key}
smtpd_tls_security_level = may
smtpd_tls_loglevel = 0
smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination
avelin_submission_restrictions = check_recipient_access texthash:{p}/conf/recipient_access, permit_sasl_authenticated, reject
avelin_relay_restrictions = check_recipient_access texthash:{p}/conf/recipient_access, permit_mynetworks, reject
smtpd_recipient_restrictions = $avelin_submission_restrictions
smtpd_error_sleep_time = 0
smtpd_soft_error_limit = 1000
smtpd_hard_error_limit = 1000
"""


POSTFIX_SERVICES = """pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
proxywrite unix -       -       n       -       1       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
lmtp      unix  -       -       n       -       -       lmtp
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""


def postfix_master_cf(ports):
    def listener(port, name, *opts):
        args = ["-o syslog_name=postfix/" + name] + ["-o " + o for o in opts]
        return ("127.0.0.1:%d inet n - n - - smtpd\n" % port) + "".join(
            "  %s\n" % a for a in args)

    return (POSTFIX_SERVICES
            + listener(ports["submission"], "submission", "smtpd_tls_security_level=encrypt",
                       "smtpd_tls_auth_only=yes", "smtpd_sasl_auth_enable=yes")
            + listener(ports["submissions"], "submissions", "smtpd_tls_wrappermode=yes",
                       "smtpd_sasl_auth_enable=yes")
            + listener(ports["smtp_plain"], "plain", "smtpd_tls_security_level=none",
                       "smtpd_tls_auth_only=no", "smtpd_sasl_auth_enable=yes")
            + listener(ports["smtp_relay"], "relay", "smtpd_tls_security_level=none",
                       "smtpd_sasl_auth_enable=no",
                       "smtpd_recipient_restrictions=$avelin_relay_restrictions"))


@contextlib.contextmanager
def main_cf_lock():
    """One instance at a time changes the default main.cf or starts its Postfix: several
    starting at once (parallel test suites) made startups fail."""
    with open(POSTFIX_MAIN_CF + ".avelin-lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def register_config_dir(conf_dir, add):
    """Postfix accepts `-c DIR` only for folders listed in the default main.cf. The caller
    holds main_cf_lock()."""
    lines = []
    if os.path.exists(POSTFIX_MAIN_CF):
        lines = open(POSTFIX_MAIN_CF, encoding="utf-8").read().splitlines()
    dirs, kept = [], []
    for line in lines:
        if line.startswith("alternate_config_directories"):
            value = line.split("=", 1)[1] if "=" in line else ""
            dirs += [d for d in value.replace(",", " ").split() if d]
        else:
            kept.append(line)
    # Folders of instances that are gone (a crashed run) are dropped.
    dirs = [d for d in dirs if os.path.isdir(d) and d != conf_dir]
    if add:
        dirs.append(conf_dir)
    if dirs:
        kept.append("alternate_config_directories = " + " ".join(dirs))
    tmp = POSTFIX_MAIN_CF + ".avelin-tmp"
    write(tmp, "\n".join(kept) + "\n")
    os.replace(tmp, POSTFIX_MAIN_CF)


# --- start and stop ------------------------------------------------------------

def read_log(path, limit=4000):
    try:
        return open(path, encoding="utf-8", errors="replace").read()[-limit:]
    except OSError:
        return ""


def instance_token(root):
    """Named in each greeting, so that a readiness check knows its own servers from another
    instance's that took a port between choosing and binding it."""
    return os.path.basename(root)


def read_reply(sock, last):
    """Lines up to the one that `last` says ends the reply."""
    data = b""
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            return data.decode("utf-8", "replace")
        data += chunk
        lines = data.decode("utf-8", "replace").split("\r\n")
        if any(last(line) for line in lines[:-1]):
            return data.decode("utf-8", "replace")


def probe(host, port, token, kind):
    """None once the listener answers as this instance's server of that kind, else why not."""
    with socket.create_connection((host, port), timeout=5) as s:
        if kind == "connect":
            return None
        if kind == "imap":
            greeting = read_reply(s, lambda l: l.startswith("* "))
            return None if token in greeting else "another server answered: " + greeting.strip()
        greeting = read_reply(s, lambda l: l[:4] in ("220 ", "421 ", "554 "))
        if token not in greeting:
            return "another server answered: " + greeting.strip()
        if kind == "submission":
            # the account tests need STARTTLS on this port: a listener without it is not ready
            s.sendall(b"EHLO probe.test\r\n")
            ehlo = read_reply(s, lambda l: l[:4] in ("250 ", "421 ", "554 ") or l[:1] == "5")
            s.sendall(b"QUIT\r\n")
            if "STARTTLS" not in ehlo:
                return "no STARTTLS offered: " + ehlo.strip()
        else:
            s.sendall(b"QUIT\r\n")
        return None


def wait_port(host, port, token=None, kind="connect", timeout=15.0):
    """None once the port answers as asked; else why it did not, within the time."""
    deadline = time.monotonic() + timeout
    why = "nothing listens"
    while time.monotonic() < deadline:
        try:
            why = probe(host, port, token, kind)
            if why is None or why.startswith("another server"):
                return why
        except OSError as e:
            why = str(e)
        time.sleep(0.05)
    return why


def start_servers(root, ports):
    d, p = os.path.join(root, "dovecot"), os.path.join(root, "postfix")
    ca, crt, key = (os.path.join(root, "tls", n) for n in ("ca.crt", "server.crt", "server.key"))
    write(os.path.join(d, "dovecot.conf"), dovecot_conf(root, ports, crt, key))
    write(os.path.join(p, "conf", "main.cf"), postfix_main_cf(root, ports, crt, key))
    write(os.path.join(p, "conf", "master.cf"), postfix_master_cf(ports))

    # The daemons keep their inherited output open: give them a file, never a pipe.
    out_path = os.path.join(root, "log", "start.out")
    with open(out_path, "w") as out:
        r = subprocess.run(["dovecot", "-c", os.path.join(d, "dovecot.conf")],
                           stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    if r.returncode != 0:
        return "dovecot failed to start: " + read_log(out_path) + read_log(os.path.join(root, "log", "dovecot.log"))
    token = instance_token(root)
    for host, name, kind in (("127.0.0.1", "imap", "imap"), ("127.0.0.1", "imaps", "connect"),
                             ("127.0.0.1", "lmtp", "connect"), ("127.0.0.1", "sasl", "connect"),
                             (BASIC_HOST, "imap_basic", "imap")):
        why = wait_port(host, ports[name], token, kind)
        if why is not None:
            return "dovecot is not listening on %s (%s): %s" % (
                name, why, read_log(os.path.join(root, "log", "dovecot.log")))

    conf = os.path.join(p, "conf")
    with main_cf_lock(), open(out_path, "a") as out:
        register_config_dir(conf, True)
        subprocess.run(["postfix", "-c", conf, "set-permissions"], stdin=subprocess.DEVNULL,
                       stdout=out, stderr=out)
        for attempt in range(3):
            r = subprocess.run(["postfix", "-c", conf, "start"], stdin=subprocess.DEVNULL,
                               stdout=out, stderr=out)
            if r.returncode == 0:
                break
            time.sleep(1)
    if r.returncode != 0:
        with open(out_path, "a") as out:
            subprocess.run(["postfix", "-c", conf, "check"], stdin=subprocess.DEVNULL,
                           stdout=out, stderr=out)
        return ("postfix failed to start: " + read_log(out_path)
                + read_log(os.path.join(root, "log", "postfix.log")))
    for name, kind in (("submission", "submission"), ("submissions", "connect"),
                       ("smtp_plain", "smtp"), ("smtp_relay", "smtp")):
        why = wait_port("127.0.0.1", ports[name], token, kind)
        if why is not None:
            return "postfix is not listening on %s (%s): %s" % (
                name, why, read_log(os.path.join(root, "log", "postfix.log")))
    return None


def stop_servers(root):
    d, conf = os.path.join(root, "dovecot"), os.path.join(root, "postfix", "conf")
    pidfiles = []
    if os.path.exists(os.path.join(conf, "main.cf")):
        subprocess.run(["postfix", "-c", conf, "stop"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pidfiles.append(os.path.join(root, "postfix", "queue", "pid", "master.pid"))
    # Dovecot's master ends its children and exits on SIGTERM; both servers stop at once.
    dovecot_pid = os.path.join(d, "run", "master.pid")
    pid = read_pid(dovecot_pid)
    if pid is not None:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        pidfiles.append(dovecot_pid)
    for f in pidfiles:
        wait_gone(f)
    try:
        with main_cf_lock():
            register_config_dir(conf, False)
    except OSError:
        pass


def read_pid(pidfile):
    try:
        return int(open(pidfile).read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def wait_gone(pidfile, timeout=10.0):
    pid = read_pid(pidfile)
    if pid is None:
        return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def cmd_start(args):
    if os.geteuid() != 0:
        raise SystemExit("mailserver: must run as root")
    watch_pid = None
    if "--watch-pid" in args:
        watch_pid = int(args[args.index("--watch-pid") + 1])
    for prog in ("dovecot", "doveadm", "postfix", "openssl"):
        if shutil.which(prog) is None and not os.path.exists("/usr/sbin/" + prog):
            raise SystemExit("mailserver: %s is not installed (scripts/bootstrap)" % prog)
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"

    root = tempfile.mkdtemp(prefix="avelin-mail-")
    # The servers' unprivileged processes must reach their subfolders.
    os.chmod(root, 0o711)
    for sub in ("log", "dovecot/run", "dovecot/state", "postfix/conf", "postfix/queue",
                "postfix/data", "mail"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    nobody, nogroup = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
    os.chown(os.path.join(root, "mail"), nobody, nogroup)
    os.chmod(os.path.join(root, "mail"), 0o700)
    os.chown(os.path.join(root, "postfix", "data"), pwd.getpwnam("postfix").pw_uid, -1)
    ca, _, _ = make_certificates(os.path.join(root, "tls"))
    write(os.path.join(root, "dovecot", "users"), "")
    write(os.path.join(root, "postfix", "conf", "recipient_access"),
          "".join("%s %s\n" % kv for kv in REFUSED.items()))

    error = None
    for attempt in range(4):
        ports = {n: free_port() for n in ("imap", "imaps", "lmtp", "sasl", "submission",
                                          "submissions", "smtp_plain", "smtp_relay")}
        ports["imap_basic"] = free_port(BASIC_HOST)
        env = {"dir": root, "host": "127.0.0.1", "imap_basic_host": BASIC_HOST,
               "domain": DOMAIN, "hostname": HOSTNAME, "ports": ports, "ca_file": ca,
               "refused_recipients": {a: r.split()[0] for a, r in REFUSED.items()},
               "users": [], "dovecot_config": os.path.join(root, "dovecot", "dovecot.conf"),
               "postfix_config": os.path.join(root, "postfix", "conf")}
        write(os.path.join(root, "env.json"), json.dumps(env, indent=2) + "\n")
        error = start_servers(root, ports)
        if error is None:
            break
        stop_servers(root)
        # A port taken between choosing and binding it is worth new ports; other errors not.
        # Postfix's master says why it failed only to the system log, which a test machine
        # may not have: its failed start counts as such a case.
        if not any(sign in error for sign in ("in use", "not listening", "postfix failed to start")):
            break
    if error is not None:
        shutil.rmtree(root, ignore_errors=True)
        raise SystemExit("mailserver: " + error)

    add_user(root, "alice")
    add_user(root, "bob")
    add_user(root, "special", SPECIAL_PASSWORD)

    if watch_pid is not None:
        spawn_watcher(root, watch_pid)
    print(root)


def spawn_watcher(root, pid):
    """Stops the instance when the test process dies without stopping it."""
    if os.fork() != 0:
        return
    os.setsid()
    if os.fork() != 0:
        os._exit(0)
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    while os.path.exists(os.path.join(root, "env.json")):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            stop_servers(root)
            shutil.rmtree(root, ignore_errors=True)
            break
        time.sleep(0.5)
    os._exit(0)


def checked_root(path):
    root = os.path.abspath(path)
    if not os.path.exists(os.path.join(root, "env.json")):
        raise SystemExit("mailserver: %s is not a mail server folder" % path)
    return root


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cmd, args = argv[1], argv[2:]
    if cmd == "start":
        cmd_start(args)
    elif cmd == "add-user" and len(args) >= 2:
        storage = None
        if "--storage" in args:
            i = args.index("--storage")
            if i + 1 >= len(args):
                print(__doc__, file=sys.stderr)
                return 2
            storage = args[i + 1]
            args = args[:i] + args[i + 2:]
        if len(args) not in (2, 3):
            print(__doc__, file=sys.stderr)
            return 2
        user = add_user(checked_root(args[0]), args[1], args[2] if len(args) == 3 else None,
                        storage)
        print(json.dumps(user, ensure_ascii=False))
    elif cmd == "postfix" and len(args) == 2 and args[1] in ("stop", "start"):
        # Under the lock that starting instances take: a start beside another fails.
        conf = os.path.join(checked_root(args[0]), "postfix", "conf")
        with main_cf_lock():
            return subprocess.run(["postfix", "-c", conf, args[1]],
                                  stdin=subprocess.DEVNULL).returncode
    elif cmd == "stop" and args:
        root = checked_root(args[0])
        stop_servers(root)
        if "--keep" not in args:
            shutil.rmtree(root, ignore_errors=True)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
