"""A private Slurm cluster of one node on this machine, for the test that
splits a hunt over an sbatch array: munged, slurmctld and slurmd from
Debian's munge and slurm-wlm, each with its own key, socket, ports, state
and logs in one temporary folder, run as the current user and stopped with
the folder removed at the end. Nothing of the machine's own Slurm or munge
(if any) is used or touched."""
import getpass
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

DAEMONS = ("munged", "slurmctld", "slurmd")
CLIENTS = ("sbatch", "sinfo", "scancel")


def missing() -> list:
    """The commands a cluster needs that this machine lacks."""
    found = {c: shutil.which(c) or _sbin(c) for c in DAEMONS + CLIENTS}
    return [c for c, p in found.items() if not p]


def _sbin(name: str):
    for d in ("/usr/sbin", "/sbin"):
        p = os.path.join(d, name)
        if os.access(p, os.X_OK):
            return p
    return None


def _which(name: str) -> str:
    p = shutil.which(name) or _sbin(name)
    assert p, name
    return p


def _free_ports(n: int) -> list:
    socks, ports = [], []
    for _ in range(n):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        socks.append(s)
        ports.append(s.getsockname()[1])
    for s in socks:
        s.close()
    return ports


class Cluster:
    """with Cluster() as c: c.env is the environment for sbatch and the jobs."""

    def __init__(self, cpus: int) -> None:
        self.cpus = cpus
        self.dir = tempfile.mkdtemp(prefix="drix_slurm_")
        self.env = dict(os.environ)
        self._pids: list = []

    def __enter__(self) -> "Cluster":
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _path(self, name: str) -> str:
        return os.path.join(self.dir, name)

    def _start(self) -> None:
        d = self.dir
        for sub in ("state", "spool"):
            os.mkdir(self._path(sub))
        key = self._path("munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o600)
        os.chmod(d, 0o700)
        munge_socket = self._path("munge.socket")
        subprocess.run([_which("munged"), "--force", f"--key-file={key}",
                        f"--socket={munge_socket}", f"--pid-file={self._path('munged.pid')}",
                        f"--log-file={self._path('munged.log')}",
                        f"--seed-file={self._path('munged.seed')}"],
                       check=True, capture_output=True, timeout=30)
        self._pids.append(self._path("munged.pid"))
        host = socket.gethostname()
        user = getpass.getuser()
        ctld_port, slurmd_port = _free_ports(2)
        conf = self._path("slurm.conf")
        with open(conf, "w") as f:
            f.write(f"""ClusterName=drixhunt
SlurmctldHost={host}
AuthType=auth/munge
AuthInfo=socket={munge_socket}
CredType=cred/munge
SlurmUser={user}
SlurmdUser={user}
StateSaveLocation={self._path('state')}
SlurmdSpoolDir={self._path('spool')}
SlurmctldPidFile={self._path('slurmctld.pid')}
SlurmdPidFile={self._path('slurmd.pid')}
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
SlurmctldLogFile={self._path('slurmctld.log')}
SlurmdLogFile={self._path('slurmd.log')}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
ReturnToService=2
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
NodeName={host} CPUs={self.cpus} RealMemory=1000 State=UNKNOWN
PartitionName=hunt Nodes=ALL Default=YES MaxTime=INFINITE State=UP
""")
        self.env["SLURM_CONF"] = conf
        for daemon in ("slurmctld", "slurmd"):
            subprocess.run([_which(daemon), "-f", conf], check=True, capture_output=True,
                           env=self.env, timeout=30)
            self._pids.append(self._path(f"{daemon}.pid"))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            r = subprocess.run([_which("sinfo"), "-h", "-o", "%t"], env=self.env,
                               capture_output=True, text=True, timeout=30)
            if r.returncode == 0 and r.stdout.strip() in ("idle", "mix", "alloc"):
                return
            time.sleep(0.5)
        raise RuntimeError("the private Slurm node did not come up:\n" + self.logs())

    def logs(self) -> str:
        out = []
        for name in ("munged.log", "slurmctld.log", "slurmd.log"):
            try:
                with open(self._path(name), errors="replace") as f:
                    out.append(f"--- {name}\n" + "".join(f.readlines()[-20:]))
            except OSError:
                pass
        return "\n".join(out)

    def __exit__(self, *exc: object) -> None:
        for pid_file in reversed(self._pids):
            try:
                with open(pid_file) as f:
                    pid = int(f.read().split()[0])
                os.kill(pid, signal.SIGTERM)
                for _ in range(50):
                    os.kill(pid, 0)
                    time.sleep(0.1)
                os.kill(pid, signal.SIGKILL)
            except (OSError, ValueError, IndexError):
                pass
        shutil.rmtree(self.dir, ignore_errors=True)
