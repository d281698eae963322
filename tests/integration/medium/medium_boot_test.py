#!/usr/bin/env python3
"""The recovery medium booted in a virtual machine, as an operator boots it from a USB stick.

    medium_boot_test.py SOURCE_DIR BINARY_DIR

scripts/build-medium builds BINARY_DIR/medium/resurgo-recovery.iso; qemu-system-x86_64 (KVM when /dev/kvm exists)
boots it by UEFI as its first virtio disk (the USB stick's path through the hybrid image), with an empty target disk
(/dev/vdb), a disk holding a VHD chain made by resurgo-image-writer (/dev/vdc) and user-mode networking that only
reaches resurgo-backup-server on the host's 127.0.0.1. The test then
- waits for the marker line the console's session writes on the serial port once its window is up, and compares a
  screendump taken through QMP with the offscreen picture of the welcome page (saved as
  BINARY_DIR/screenshots/medium-welcome.png);
- drives the root shell on the serial port: resurgo-cli restore-vhd of the chain onto /dev/vdb, checked by its
  SHA-256 and the partitions the guest's kernel then shows, and resurgo-cli stream-restore from the backup server
  onto /dev/vdb;
- confirms Cancel on the console with the keyboard, which restarts the machine; qemu runs with -no-reboot and so
  ends there. The host then finds the target disk byte-identical to the streamed source disk.
qemu, the backup server and the temporary files are removed also when a step fails.
"""

import hashlib
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
DISK_SIZE = 64 * MIB
AUTH_CODE = "MEDIUM-CODE-51"
SERVER_CONFIG = f"auth-code = {AUTH_CODE}\nbuild-number = 912\nblock-type = 6\nstream-password = pass&word\n"
# The address in the guest's user-mode network that leads to the backup server; nothing else is reachable.
GUEST_SERVER = ("10.0.2.100", 32004)
OVMF = "/usr/share/OVMF"
# Limits for a machine under KVM, and under TCG (emulated, many times slower).
BOOT_LIMIT = {True: 180, False: 2400}
COMMAND_LIMIT = {True: 300, False: 1200}


class Failure(Exception):
    pass


def run(argv, log, **kwargs):
    with open(log, "ab") as out:
        result = subprocess.run(argv, stdout=out, stderr=subprocess.STDOUT, **kwargs)
    if result.returncode != 0:
        with open(log, errors="replace") as text:
            tail = text.read()[-4000:]
        raise Failure(f"{' '.join(map(str, argv))} failed with status {result.returncode}:\n{tail}")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        for chunk in iter(lambda: data.read(MIB), b""):
            digest.update(chunk)
    return digest.hexdigest()


# Disks -------------------------------------------------------------------------------------------------------------

def make_disk(path, table, fill):
    """A sparse disk image with the sfdisk partition table `table`; `fill` (offset, bytes) pairs written into it."""
    with open(path, "wb") as disk:
        disk.truncate(DISK_SIZE)
    subprocess.run(["sfdisk", "-q", path], input=table.encode(), check=True, capture_output=True)
    with open(path, "r+b") as disk:
        for offset, data in fill:
            disk.seek(offset)
            disk.write(data)


def make_disks(work, log):
    """The streamed source disk (a GPT with an ext4 partition holding files and a raw partition), its backup set,
    and three versions of another disk (an MBR with three partitions) written as a VHD chain onto an ext4 disk."""
    rng = random.Random(16)
    noise = lambda size: bytes(rng.getrandbits(8) for _ in range(size))

    files = os.path.join(work, "files")
    os.makedirs(os.path.join(files, "docs"))
    with open(os.path.join(files, "docs", "readme.txt"), "w") as readme:
        readme.write("restored inside the recovery medium\n")
    with open(os.path.join(files, "noise.bin"), "wb") as data:
        data.write(noise(300000))
    source = os.path.join(work, "source.img")
    make_disk(source, "label: gpt\nstart=2048, size=61440, type=L\nstart=63488, size=20480, type=L\n",
              [(63488 * 512 + 4096, noise(200000))])
    run(["mkfs.ext4", "-q", "-F", "-E", f"offset={2048 * 512}", "-d", files, source, str(61440 * 512 // 1024)], log)

    sets = os.path.join(work, "sets")
    point = os.path.join(sets, "2026-12-01 03-00")
    os.makedirs(point)
    run([bin_path("resurgo-image-writer"), "--out", point, "--compression", "lz4", source], log)

    table = "label: dos\nstart=2048, size=20480, type=83\nstart=22528, size=20480, type=83\nstart=43008, type=83\n"
    versions = []
    changes = [[(2048 * 512, noise(150000))], [(22528 * 512 + 8192, noise(80000))], [(43008 * 512, noise(90000))]]
    for index, change in enumerate(changes):
        version = os.path.join(work, f"version{index}.img")
        if versions:
            shutil.copyfile(versions[-1], version)
        else:
            make_disk(version, table, [])
        with open(version, "r+b") as disk:
            for offset, data in change:
                disk.seek(offset)
                disk.write(data)
        versions.append(version)
    chain = os.path.join(work, "chain")
    os.makedirs(chain)
    run([bin_path("resurgo-image-writer"), "--out", chain, "--compression", "lz4", *versions], log)
    chain_disk = os.path.join(work, "chain.img")
    with open(chain_disk, "wb") as disk:
        disk.truncate(64 * MIB)
    run(["mkfs.ext4", "-q", "-F", "-d", chain, chain_disk], log)

    target = os.path.join(work, "target.img")
    with open(target, "wb") as disk:
        disk.truncate(DISK_SIZE)
    return source, sets, versions[-1], chain_disk, target


# The virtual machine -----------------------------------------------------------------------------------------------

class Machine:
    """qemu with its serial port and QMP on Unix sockets; everything the serial port sent is kept."""

    def __init__(self, work, iso, target, chain_disk, server_port, kvm):
        self.work = work
        self.kvm = kvm
        accel = "kvm" if kvm else "tcg"
        self.serial_path = os.path.join(work, f"serial-{accel}.sock")
        self.qmp_path = os.path.join(work, f"qmp-{accel}.sock")
        self.output = b""
        # UEFI firmware (OVMF) with its variables in a copy of their template.
        variables = os.path.join(work, f"uefi-vars-{accel}.fd")
        shutil.copyfile(os.path.join(OVMF, "OVMF_VARS_4M.fd"), variables)
        forward = f"guestfwd=tcp:{GUEST_SERVER[0]}:{GUEST_SERVER[1]}-cmd:socat - TCP:127.0.0.1:{server_port}"
        argv = ["qemu-system-x86_64", "-m", "2048", "-smp", "2", "-display", "none", "-vga", "std", "-no-reboot",
                "-drive", f"if=pflash,format=raw,readonly=on,file={os.path.join(OVMF, 'OVMF_CODE_4M.fd')}",
                "-drive", f"if=pflash,format=raw,file={variables}",
                "-drive", f"file={iso},if=virtio,format=raw,readonly=on",
                "-drive", f"file={target},if=virtio,format=raw,cache=writethrough",
                "-drive", f"file={chain_disk},if=virtio,format=raw,readonly=on",
                "-netdev", f"user,id=net0,restrict=on,{forward}", "-device", "virtio-net-pci,netdev=net0",
                "-chardev", f"socket,id=serial0,path={self.serial_path},server=on,wait=off,"
                            f"logfile={os.path.join(work, 'serial-' + accel + '.log')}",
                "-serial", "chardev:serial0",
                "-qmp", f"unix:{self.qmp_path},server=on,wait=off"]
        argv += ["-enable-kvm", "-cpu", "host"] if kvm else ["-accel", "tcg"]
        self.started = time.monotonic()
        self.log = open(os.path.join(work, "qemu.log"), "wb")
        self.process = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT)
        self.serial = self.connect(self.serial_path)
        self.qmp = self.connect(self.qmp_path)
        self.qmp_file = self.qmp.makefile("rwb")
        self.qmp_file.readline()  # the greeting
        self.qmp_command("qmp_capabilities")

    def connect(self, path):
        deadline = time.monotonic() + 30
        while True:
            try:
                connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                connection.connect(path)
                return connection
            except OSError:
                connection.close()
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise Failure(f"qemu did not start: {self.qemu_log()}")
                time.sleep(0.1)

    def qemu_log(self):
        with open(os.path.join(self.work, "qemu.log"), errors="replace") as log:
            return log.read()[-2000:]

    def qmp_command(self, command, **arguments):
        self.qmp_file.write(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        self.qmp_file.flush()
        while True:
            answer = json.loads(self.qmp_file.readline())
            if "return" in answer:
                return answer["return"]
            if "error" in answer:
                raise Failure(f"QMP {command}: {answer['error']}")

    def wait_for(self, pattern, limit, since=0):
        """Reads the serial port until `pattern` matches what came after offset `since`; the match."""
        deadline = time.monotonic() + limit
        expression = re.compile(pattern.encode() if isinstance(pattern, str) else pattern, re.DOTALL)
        while True:
            match = expression.search(self.output, since)
            if match:
                return match
            if self.process.poll() is not None:
                raise Failure(f"the machine stopped while waiting for {pattern!r}")
            if time.monotonic() > deadline:
                raise Failure(f"no {pattern!r} on the serial port within {limit} s")
            self.serial.settimeout(1)
            try:
                chunk = self.serial.recv(65536)
            except socket.timeout:
                continue
            self.output += chunk

    def shell(self, command):
        """Runs `command` in the root shell on the serial port; its output (between two marker lines)."""
        limit = COMMAND_LIMIT[self.kvm]
        tag = f"{random.getrandbits(32):08x}"
        since = len(self.output)
        self.serial.sendall(f"echo BEGIN-{tag}; {command}; echo END-{tag}-$?\n".encode())
        # The echoed command line has the markers too, but not at a line's end nor with a status; bash may put a
        # terminal control sequence before the first output line.
        match = self.wait_for(rf"BEGIN-{tag}\r?\n(.*?)END-{tag}-(\d+)", limit, since)
        text = match.group(1).decode(errors="replace").replace("\r", "")
        if match.group(2) != b"0":
            raise Failure(f"in the machine, `{command}` failed with status {match.group(2).decode()}:\n{text}")
        return text

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for connection in (self.serial, self.qmp):
            connection.close()
        self.log.close()


# The screendump ----------------------------------------------------------------------------------------------------

def read_ppm(path):
    with open(path, "rb") as picture:
        data = picture.read()
    fields = data.split(maxsplit=4)
    if fields[0] != b"P6" or fields[3] != b"255":
        raise Failure(f"{path} is not an 8-bit PPM picture")
    return int(fields[1]), int(fields[2]), fields[4]


def gray_blocks(path, columns=40, rows=30):
    """The picture as columns x rows mean gray levels."""
    width, height, pixels = read_ppm(path)
    sums = [0] * (columns * rows)
    for y in range(height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        block_row = y * rows // height * columns
        for x in range(0, width, 2):
            sums[block_row + x * columns // width] += row[3 * x] + row[3 * x + 1] + row[3 * x + 2]
    count = (width // 2) * height / (columns * rows)
    return width, height, [total / 3 / count for total in sums]


def check_welcome(screen_ppm, reference_png, work):
    """The screendump looks like the offscreen picture of the welcome page: same size, and block for block the same
    light and dark areas (the watermark, the texts, the buttons); fonts and anti-aliasing may differ."""
    reference_ppm = os.path.join(work, "reference.ppm")
    with open(reference_ppm, "wb") as out:
        subprocess.run(["pngtopnm", reference_png], stdout=out, check=True)
    width, height, screen = gray_blocks(screen_ppm)
    ref_width, ref_height, reference = gray_blocks(reference_ppm)
    if (width, height) != (ref_width, ref_height):
        raise Failure(f"the screen is {width}x{height}, the welcome page's picture {ref_width}x{ref_height}")
    differing = sum(1 for a, b in zip(screen, reference) if abs(a - b) > 24)
    if differing > len(screen) // 20:
        raise Failure(f"the screen differs from the welcome page in {differing} of {len(screen)} blocks")
    return differing


# The test ----------------------------------------------------------------------------------------------------------

def bin_path(name):
    return os.path.join(BINARY_DIR, "bin", name)


def main(source_dir, work):
    log = os.path.join(work, "steps.log")
    for tool in ("qemu-system-x86_64", "socat", "sfdisk", "mkfs.ext4", "pngtopnm", "pnmtopng"):
        if shutil.which(tool) is None:
            raise Failure(f"{tool} is missing (scripts/setup installs it)")
    if not os.path.exists(os.path.join(OVMF, "OVMF_CODE_4M.fd")):
        raise Failure("the UEFI firmware OVMF is missing (scripts/setup installs the package ovmf)")

    started = time.monotonic()
    run([os.path.join(source_dir, "scripts", "build-medium"), BINARY_DIR], log, cwd=source_dir)
    build_seconds = time.monotonic() - started
    iso = os.path.join(BINARY_DIR, "medium", "resurgo-recovery.iso")

    # The offscreen picture of the welcome page at the medium's screen size.
    run(["cmake", "--build", BINARY_DIR, "--target", "wizard_gui_tests", "resurgo-image-writer",
         "resurgo-backup-server"], log)
    run([bin_path("wizard_gui_tests"),
         "--gtest_filter=*ScreenshotsOfTheWizardsOwnPages"], log, cwd=BINARY_DIR,
        env=dict(os.environ, RESURGO_GUI_SCREEN="800x600"))
    screenshots = os.path.join(BINARY_DIR, "screenshots")
    reference = os.path.join(screenshots, "welcome-800x600.png")

    source, sets, newest_version, chain_disk, target = make_disks(work, log)
    config = os.path.join(work, "server.conf")
    with open(config, "w") as out:
        out.write(SERVER_CONFIG)
    port_file = os.path.join(work, "port")
    server = subprocess.Popen([bin_path("resurgo-backup-server"), "--root", sets, "--config", config, "--port", "0",
                               "--port-file", port_file], stdout=open(os.path.join(work, "server.log"), "wb"),
                              stderr=subprocess.STDOUT)
    machine = None
    try:
        for _ in range(100):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.1)
        else:
            with open(os.path.join(work, "server.log"), errors="replace") as server_log:
                raise Failure(f"resurgo-backup-server did not start: {server_log.read()}")
        port = open(port_file).read().strip()

        # KVM where /dev/kvm works: some hosts offer the device but cannot run a guest's firmware with it (nested
        # virtualisation without the CPU's features); there the boot menu never shows and TCG takes over.
        if os.access("/dev/kvm", os.R_OK | os.W_OK):
            machine = Machine(work, iso, target, chain_disk, port, kvm=True)
            try:
                machine.wait_for(rb"GNU GRUB", 60)
            except Failure:
                print("medium test: KVM does not run the machine here (see qemu's own words below); TCG does")
                print(machine.qemu_log()[:200])
                machine.stop()
                machine = None
        if machine is None:
            machine = Machine(work, iso, target, chain_disk, port, kvm=False)
        machine.wait_for(rb"RESURGO-CONSOLE-UP", BOOT_LIMIT[machine.kvm])
        boot_seconds = time.monotonic() - machine.started
        print(f"medium test: the console is up {boot_seconds:.0f} s after the machine started")
        # The window is mapped; the wizard draws its first page right after, which takes a while when emulated.
        screen_ppm = os.path.join(work, "screen.ppm")
        deadline = time.monotonic() + (30 if machine.kvm else 300)
        while True:
            time.sleep(3)
            machine.qmp_command("screendump", filename=screen_ppm)
            try:
                differing = check_welcome(screen_ppm, reference, work)
                break
            except Failure:
                if time.monotonic() > deadline:
                    raise
            finally:
                with open(os.path.join(screenshots, "medium-welcome.png"), "wb") as out:
                    subprocess.run(["pnmtopng", screen_ppm], stdout=out, check=True, stderr=subprocess.DEVNULL)

        # The root shell on the serial port (logged in automatically) answers; the second console has one too and
        # no VNC server runs.
        machine.serial.sendall(b"\n")
        machine.shell("systemctl is-active getty@tty2.service")
        machine.shell("! pgrep -x Xvnc")

        machine.shell("mkdir -p /mnt/chain && mount -o ro /dev/vdc /mnt/chain")
        machine.shell("resurgo-cli restore-vhd /mnt/chain/Disk0_2.vhd --target /dev/vdb </dev/null")
        restored = machine.shell("sha256sum /dev/vdb; ls /dev/vdb?")
        if sha256(newest_version) not in restored or "/dev/vdb3" not in restored:
            raise Failure(f"the VHD chain's restore onto /dev/vdb differs from its newest version:\n{restored}")

        adapter = machine.shell("ls /sys/class/net | grep -v '^lo$' | head -1").strip()
        machine.shell(f"resurgo-cli net-apply --adapter {adapter} --dhcp")
        # The target still holds the chain's disk: what the stream leaves unallocated is zeroed.
        machine.shell(f"mkdir -p /tmp/stream && cd /tmp/stream && echo {AUTH_CODE} >code && "
                      f"resurgo-cli stream-restore --server {GUEST_SERVER[0]}:{GUEST_SERVER[1]} --restore-point 0 "
                      f"--disk 0 --target /dev/vdb --code-file code --zero-unallocated </dev/null")
        partitions = machine.shell("ls /dev/vdb?; sync")
        if "/dev/vdb2" not in partitions or "/dev/vdb3" in partitions:
            raise Failure(f"after the streamed restore the guest shows the partitions\n{partitions}")

        # Cancel, then Yes: the console ends and the machine restarts, which ends qemu (-no-reboot).
        machine.qmp_command("send-key", keys=[{"type": "qcode", "data": "esc"}])
        time.sleep(2)
        machine.qmp_command("screendump", filename=os.path.join(work, "cancel.ppm"))
        machine.qmp_command("send-key", keys=[{"type": "qcode", "data": "ret"}])
        try:
            machine.process.wait(timeout=COMMAND_LIMIT[machine.kvm])
        except subprocess.TimeoutExpired:
            with open(os.path.join(screenshots, "medium-cancel.png"), "wb") as out:
                subprocess.run(["pnmtopng", os.path.join(work, "cancel.ppm")], stdout=out, stderr=subprocess.DEVNULL)
            raise Failure("Cancel confirmed with Yes did not restart the machine (see medium-cancel.png)")
        if sha256(target) != sha256(source):
            raise Failure("after the streamed restore the target disk differs from the source disk")
        print(f"medium test: passed; build-medium {build_seconds:.0f} s, boot to the console {boot_seconds:.1f} s "
              f"({'KVM' if machine.kvm else 'TCG'}), welcome page differing in {differing} blocks, "
              f"ISO {os.path.getsize(iso) // MIB} MiB")
    except Failure:
        if machine is not None:
            sys.stderr.write(machine.output.decode(errors="replace")[-6000:] + "\n")
        raise
    finally:
        if machine is not None:
            machine.stop()
        server.kill()
        server.wait()


if __name__ == "__main__":
    SOURCE_DIR, BINARY_DIR = (os.path.realpath(path) for path in sys.argv[1:3])
    scratch = tempfile.mkdtemp(prefix="resurgo-medium-")
    try:
        main(SOURCE_DIR, scratch)
    except (Failure, subprocess.CalledProcessError) as failure:
        sys.stderr.write(f"medium test: {failure}\n")
        sys.exit(1)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
