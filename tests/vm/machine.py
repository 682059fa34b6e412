# SPDX-License-Identifier: GPL-3.0-or-later
"""A virtual machine of Debian 12's own kernel for the suite's scenarios: the kernel package
fetched once into a cache folder, an initramfs of busybox, the programs a scenario needs with
their libraries and the kernel modules it loads, booted under software emulation with disks of
the caller's. Its init script reads start.sh, then prints "RESULT scenario key value" lines on
the console."""
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

MiB = 1024 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))


def debian_package(cache, name, unpacked):
    """A package of Debian 12, fetched with apt-get download and unpacked into the cache folder
    once. `name` may be a package that only depends on the one wanted (linux-image-amd64)."""
    folder = os.path.join(cache, unpacked)
    if os.path.isdir(folder):
        return folder
    depends = subprocess.run(["apt-cache", "depends", name], capture_output=True,
                             text=True).stdout
    if "Depends:" not in depends and not subprocess.run(
            ["apt-cache", "show", name], capture_output=True).stdout:
        # A machine whose package lists were never fetched.
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        depends = subprocess.run(["apt-cache", "depends", name], check=True,
                                 capture_output=True, text=True).stdout
    if name == "linux-image-amd64":
        name = re.search(r"Depends: (linux-image-\S+)", depends).group(1)
    download = tempfile.mkdtemp(dir=cache)
    subprocess.run(["apt-get", "download", name], cwd=download, check=True, capture_output=True)
    deb = glob.glob(os.path.join(download, "*.deb"))[0]
    subprocess.run(["dpkg-deb", "-x", deb, folder + ".partial"], check=True)
    os.rename(folder + ".partial", folder)
    shutil.rmtree(download)
    return folder


def kernel(cache):
    """Debian 12's kernel image and its modules folder."""
    unpacked = debian_package(cache, "linux-image-amd64", "kernel")
    image = glob.glob(os.path.join(unpacked, "boot", "vmlinuz-*"))[0]
    release = os.path.basename(image)[len("vmlinuz-"):]
    return image, os.path.join(unpacked, "lib", "modules", release)


def libraries(binary):
    """The shared libraries that `binary` loads, with the dynamic loader."""
    output = subprocess.run(["ldd", binary], check=True, capture_output=True, text=True).stdout
    found = set()
    for line in output.splitlines():
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            found.add(match.group(1))
    return found


def module_order(modules, wanted):
    """The modules `wanted` and what they need, each after what it needs, with their files,
    from the "depends=" of each module's own information."""
    files = {}
    for path in glob.glob(os.path.join(modules, "kernel", "**", "*.ko"), recursive=True):
        files[os.path.basename(path)[:-3].replace("-", "_")] = path
    order = []

    def visit(name):
        if name in order:
            return
        with open(files[name], "rb") as module:
            needs = re.search(rb"depends=([^\0]*)\0", module.read())
        for needed in needs.group(1).decode().split(",") if needs else []:
            if needed:
                visit(needed.replace("-", "_"))
        order.append(name)

    for name in wanted:
        visit(name)
    return [(name, files[name]) for name in order]


def initramfs(folder, modules, wanted_modules, init, programs, files=()):
    """The archive: busybox and its applets, `init` as /init, `programs` ({name in /bin:
    path}) with their libraries, `files` ((path in the machine, path here)), and the modules in
    /modules with their loading order in /modules/order."""
    root = os.path.join(folder, "root")
    for sub in ("bin", "modules", "lib64", "proc", "sys", "dev", "mnt", "tmp", "etc"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    shutil.copy(shutil.which("busybox") or "/bin/busybox", os.path.join(root, "bin", "busybox"))
    for applet in subprocess.run([os.path.join(root, "bin", "busybox"), "--list"], check=True,
                                 capture_output=True, text=True).stdout.split():
        if applet != "busybox":
            os.symlink("busybox", os.path.join(root, "bin", applet))
    shutil.copy(init, os.path.join(root, "init"))
    for script in ("start.sh", "readings.sh"):
        shutil.copy(os.path.join(HERE, script), os.path.join(root, script))
    loaded = set()
    for name, path in programs.items():
        target = os.path.join(root, "bin", name)
        if os.path.lexists(target):
            os.remove(target)
        shutil.copy(path, target)
        loaded |= libraries(path) if _is_elf(path) else set()
    for library in loaded:
        target = os.path.join(root, library.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(os.path.realpath(library), target)
    for inside, here in files:
        target = os.path.join(root, inside.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(here, target)
    order = module_order(modules, wanted_modules)
    for name, path in order:
        shutil.copy(path, os.path.join(root, "modules", name + ".ko"))
    with open(os.path.join(root, "modules", "order"), "w") as listing:
        listing.write(" ".join(name for name, _ in order) + "\n")
    names = subprocess.run(["find", "."], cwd=root, check=True, capture_output=True).stdout
    archive = os.path.join(folder, "initramfs.cpio")
    with open(archive, "wb") as output:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=root, input=names,
                       stdout=output, check=True)
    return archive


def _is_elf(path):
    with open(path, "rb") as program:
        return program.read(4) == b"\x7fELF"


def disk(folder, name, size, ext4=False, content=None):
    """A disk image of `size` bytes; with ext4, the file system holds the folder `content`."""
    path = os.path.join(folder, name)
    with open(path, "wb") as image:
        image.truncate(size)
    if ext4:
        subprocess.run(["mkfs.ext4", "-q", "-F", *(["-d", content] if content else []), path],
                       check=True)
    return path


def debian_root(cache, packages):
    """A folder holding Debian 12 with `packages`, made of Debian's packages by mmdebstrap once
    (kept in the cache folder as a tar, the way the kernel is) and unpacked afresh for each
    caller, who may add to it."""
    name = "debian-" + "-".join(sorted(packages))
    archive = os.path.join(cache, name + ".tar")
    if not os.path.exists(archive):
        # mmdebstrap makes a tar of what ends in .tar.
        partial = os.path.join(cache, name + ".partial.tar")
        subprocess.run(["mmdebstrap", "--quiet", "--variant=minbase",
                        "--include=" + ",".join(packages), "bookworm", partial], check=True)
        os.rename(partial, archive)
    folder = tempfile.mkdtemp(prefix="memstatus-root-")
    subprocess.run(["tar", "-xf", archive, "-C", folder], check=True)
    return folder


def add_programs(root, programs):
    """`programs` ({name: path}) into the root's /usr/local/bin, with the libraries it lacks."""
    for name, path in programs.items():
        shutil.copy(path, os.path.join(root, "usr", "local", "bin", name))
        for library in libraries(path) if _is_elf(path) else ():
            target = os.path.join(root, library.lstrip("/"))
            if not os.path.lexists(target):
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy(os.path.realpath(library), target)


def boot(image, archive, disks, memory_mib, timeout=1500,
         append="quiet transparent_hugepage=madvise"):
    """The console's text, once the machine has powered itself off."""
    command = ["qemu-system-x86_64", "-accel", "tcg", "-m", str(memory_mib), "-smp", "2",
               "-kernel", image, "-initrd", archive, "-nographic", "-no-reboot",
               "-append", "console=ttyS0 panic=-1 " + append]
    for path in disks:
        command += ["-drive", f"file={path},if=virtio,format=raw"]
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL).stdout


def results(console):
    """{scenario: {key: [values in order]}} from the console's RESULT lines."""
    found = {}
    for line in console.splitlines():
        # The console's first line may begin with the firmware's terminal escapes.
        parts = line[line.find("RESULT "):].strip().split(" ", 3)
        if len(parts) == 4 and parts[0] == "RESULT":
            found.setdefault(parts[1], {}).setdefault(parts[2], []).append(parts[3])
    return found


class MachineTest(unittest.TestCase):
    """Tests that judge one boot's console: setUpClass sets `folder`, `console` and `results`
    (see results())."""

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def result(self, scenario, key, index=0):
        """The `index`th value that the machine reported for `scenario` and `key`."""
        values = self.results.get(str(scenario), {}).get(key, [])
        self.assertGreater(len(values), index,
                           f"{scenario} {key} not reported; the console:\n{self.console[-6000:]}")
        return values[index]

    def kills(self, scenario):
        """The OOM kill counts reported for `scenario`, in the order the script wrote them."""
        return [int(count) for count in self.result(scenario, "kills").split()]
