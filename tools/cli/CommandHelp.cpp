/*
 * Holds each command's help text, keyed by the name in the command table, and the exit-status and
 * password notes printed after the usage listing and after every command's help. CommandHelp looks
 * a name up, and CommandSummary cuts the first line of that text for the one-line description in
 * the command listing, so each entry must start with a single-line summary ending in a newline.
 * Both functions return string_views into static literals, so the views stay valid for the whole
 * program and need no copying.
 */
#include "cli/CommandHelp.h"

#include <map>

namespace {

// The keys must match the Name fields of the command table exactly; a missing name yields an empty
// help text and an empty summary rather than an error. Every entry ends with a newline because
// PrintCommandHelp prints it directly before the exit-status notes. The option descriptions sit in
// a column at a fixed indent so the printed help lines up. std::map orders its keys lexically, so
// the listing order comes from the command table, not from this map. The map is built during
// dynamic initialization, so CommandHelp must not be called from another file's static
// initializers.
const std::map<std::string_view, std::string_view> kHelp = {
    {"vhd-info",
     "Lists the files of an image chain, newest first.\n"
     "One line per file: path, kind (fixed, dynamic, differencing), disk size in bytes, stored blocks,\n"
     "compression, cipher, Unique Id, Parent Unique Id.\n"
     "  IMAGE                 the newest file of the chain; its parents are found by their recorded names\n"
     "  --password-file F     the image password is the first line of F\n"
     "Example:\n"
     "  resurgo-cli vhd-info /srv/backups/SET/Disk0_2.vhd\n"},
    {"vhd-cat",
     "Writes the whole virtual disk of an image chain into a raw file.\n"
     "  IMAGE                 the newest file of the chain\n"
     "  -o FILE               the raw output file (new or replaced; a device or a file of the chain is refused)\n"
     "  -o -                  the disk goes to standard output, which then carries nothing else\n"
     "  --password-file F     the image password is the first line of F\n"
     "  --salvage             damaged blocks are written as zeros and listed at the end (exit status 3)\n"
     "  --verify              reads the written file back past the page cache and compares it with the image;\n"
     "                        differing blocks are listed (exit status 4); not with -o -\n"
     "Examples:\n"
     "  resurgo-cli vhd-cat /srv/backups/SET/Disk0_2.vhd -o disk0.raw\n"
     "  resurgo-cli vhd-cat /srv/backups/SET/Disk0_2.vhd -o - | sha256sum\n"},
    {"devices",
     "Lists the disks and volumes of this machine as the wizard shows them.\n"
     "Columns: index, name, description, disk number, label, device, flags (boot, running-system, no-volumes,\n"
     "compressed, windows).\n"
     "Example:\n"
     "  resurgo-cli devices\n"},
    {"restore-vhd",
     "Restores an image chain onto a disk, or one partition of the image onto a volume.\n"
     "  IMAGE                 the newest file of the chain\n"
     "  --target DEVICE       the disk or volume written (see resurgo-cli devices); it is checked first\n"
     "  --partition N         restores partition N (1, 2, ...) of the image's own partition table\n"
     "  --partition OFFSET:LENGTH\n"
     "                        restores the image's bytes OFFSET to OFFSET+LENGTH (a partition of its table)\n"
     "  --zero-unallocated    ranges the image does not hold are zeroed (by default they keep the target's bytes)\n"
     "  --salvage             damaged blocks are written as zeros and listed at the end (exit status 3)\n"
     "  --verify              reads the target back past the page cache once the data is durable and compares it\n"
     "                        with the image; differing blocks are listed (exit status 4)\n"
     "  --password-file F     the image password is the first line of F\n"
     "Examples:\n"
     "  resurgo-cli restore-vhd /srv/backups/SET/Disk0.vhd --target /dev/sdb\n"
     "  resurgo-cli restore-vhd /srv/backups/SET/Disk0.vhd --target /dev/sdb2 --partition 2 --verify\n"},
    {"verify",
     "Compares a disk or volume with an image chain, block by block, without writing; the device is read past\n"
     "the page cache. Differing blocks are listed with their byte offsets (exit status 4).\n"
     "  IMAGE                 the newest file of the chain\n"
     "  --target DEVICE       the disk or volume (or a raw file) compared\n"
     "  --partition N         compares partition N of the image's own table with the target from its start\n"
     "  --partition OFFSET:LENGTH\n"
     "                        compares the image's bytes OFFSET to OFFSET+LENGTH with the target from its start\n"
     "  --zero-unallocated    ranges the image does not hold must read as zeros (by default they are skipped)\n"
     "  --password-file F     the image password is the first line of F\n"
     "A GPT disk restored onto a larger disk had its partition table extended to the disk's end: its first and\n"
     "last table sectors then differ from the image.\n"
     "Example:\n"
     "  resurgo-cli verify /srv/backups/SET/Disk0_2.vhd --target /dev/sdb\n"},
    {"merge-vhd",
     "Merges an image chain into one plain dynamic VHD, without compression or encryption.\n"
     "  IMAGE                 the newest file of the chain\n"
     "  OUT.vhd               the merged file; made readable by its owner only when the chain is encrypted\n"
     "  --password-file F     the image password is the first line of F\n"
     "Example:\n"
     "  resurgo-cli merge-vhd /srv/backups/SET/Disk0_2.vhd /tmp/Disk0-merged.vhd\n"},
    {"export-vmdk",
     "Exports an image chain as a monolithic flat VMDK (a descriptor and a -flat.vmdk data file).\n"
     "  IMAGE                 the newest file of the chain\n"
     "  OUT.vmdk              the descriptor; the data goes to OUT-flat.vmdk beside it, made readable by its\n"
     "                        owner only when the chain is encrypted\n"
     "  --password-file F     the image password is the first line of F\n"
     "Example:\n"
     "  resurgo-cli export-vmdk /srv/backups/SET/Disk0_2.vhd /tmp/Disk0.vmdk\n"},
    {"stream-list",
     "Lists the restore points of a backup server, and with --restore-point its disks and partitions.\n"
     "  --server HOST[:PORT]  the backup server (port 32004 unless given or set by RESURGO_STREAM_PORT)\n"
     "  --restore-point N     also lists the disks of restore point N (as numbered in the list)\n"
     "  --code-file F         the authorization code is the first line of F\n"
     "Example:\n"
     "  resurgo-cli stream-list --server 192.0.2.10 --restore-point 0\n"},
    {"stream-restore",
     "Restores one disk of a restore point straight from a backup server onto a disk of this machine.\n"
     "  --server HOST[:PORT]  the backup server (port 32004 unless given or set by RESURGO_STREAM_PORT)\n"
     "  --restore-point N     the restore point, as numbered by stream-list\n"
     "  --disk K              the disk of the restore point (DiskK in stream-list)\n"
     "  --target DEVICE       the disk written (see resurgo-cli devices); it is checked first\n"
     "  --code-file F         the authorization code is the first line of F\n"
     "  --zero-unallocated    ranges the stream does not supply are zeroed\n"
     "  --verify              keeps a digest of every block written and, after the restore, reads the target back\n"
     "                        past the page cache and compares; differing blocks are listed (exit status 4)\n"
     "Example:\n"
     "  resurgo-cli stream-restore --server 192.0.2.10 --restore-point 0 --disk 0 --target /dev/sdb\n"},
    {"inject-drivers",
     "Adds the drivers of a folder to the Windows installation of a restored disk.\n"
     "  --disk DEVICE         the restored disk holding Windows\n"
     "  --drivers DIR         the folder of driver packages (.inf files)\n"
     "Example:\n"
     "  resurgo-cli inject-drivers --disk /dev/sdb --drivers /media/usb/drivers\n"},
    {"hw-migrate",
     "Prepares a restored Windows to start on this machine's hardware (storage and processor drivers).\n"
     "  --windows-volume DEVICE|DIR\n"
     "                        the Windows volume, or the folder where it is mounted\n"
     "  --cpu intel|amd       the processor maker of this machine\n"
     "Example:\n"
     "  resurgo-cli hw-migrate --windows-volume /dev/sdb2 --cpu intel\n"},
    {"net-list",
     "Lists the network adapters with their addresses, gateway and name servers.\n"
     "Example:\n"
     "  resurgo-cli net-list\n"},
    {"net-apply",
     "Sets the address and name servers of a network adapter.\n"
     "  --adapter NAME        the adapter, as net-list names it\n"
     "  --dhcp                takes the address from a DHCP server\n"
     "  --address A --mask M  a static IPv4 address and its mask\n"
     "  --gateway G           the default gateway of a static address\n"
     "  --dns-dhcp            takes the name servers from DHCP\n"
     "  --dns P[,S]           a preferred and an optional second name server\n"
     "Example:\n"
     "  resurgo-cli net-apply --adapter eth0 --address 192.0.2.20 --mask 255.255.255.0 --gateway 192.0.2.1\n"},
    {"drives",
     "Lists the drive letters mapped to network shares.\n"
     "Example:\n"
     "  resurgo-cli drives\n"},
    {"map-drive",
     "Maps a drive letter to a network share.\n"
     "  --letter L            the drive letter (mounted under RESURGO_MAP_ROOT/L, /mnt/L by default)\n"
     "  --remote \\\\SERVER\\SHARE[\\PATH]\n"
     "                        the share\n"
     "  --user [DOMAIN\\]USER  the user name on the server\n"
     "  --password-file F     the user's password is the first line of F\n"
     "Example:\n"
     "  resurgo-cli map-drive --letter Z --remote \\\\fileserver\\backups --user CORP\\operator "
     "--password-file pw\n"},
    {"unmap-drive",
     "Removes the mapping of a drive letter.\n"
     "  --letter L            the drive letter\n"
     "Example:\n"
     "  resurgo-cli unmap-drive --letter Z\n"},
};

}  // namespace

// Printed after the usage listing and after each command's help, straight after their last
// newline, so it starts on a fresh line and ends with a newline itself. Status 2 and status 1
// match what main returns for a UsageError and for any other exception; 3 and 4 come from the
// commands themselves.
const char* const kCliExitStatusHelp =
    "Exit status: 0 success; 1 failure (the file or device concerned, the system's reason, the library's message);\n"
    "2 a command line that does not fit the usage; 3 finished with damaged blocks written as zeros (--salvage);\n"
    "4 verification found a difference.\n"
    "Passwords come from --password-file, the environment variable RESURGO_PASSWORD, or a prompt on a terminal;\n"
    "authorization codes from --code-file, RESURGO_AUTH_CODE or a prompt. Never from the command line.\n";

// The lookup is exact and case-sensitive: "Vhd-Info" or a prefix such as "vhd" finds nothing and
// gets an empty view, which callers print as nothing. Returning a view with its length lets
// CommandSummary cut a prefix without copying.
std::string_view CommandHelp(std::string_view command) {
    const auto it = kHelp.find(command);
    return it == kHelp.end() ? std::string_view() : it->second;
}

// Everything before the first newline; for "devices" that is "Lists the disks and volumes of this
// machine as the wizard shows them.". When the text has no newline, find returns npos and substr
// keeps the whole text, and an unknown name gives an empty view. The cut view is not
// null-terminated, so callers print it with an explicit length (%.*s).
std::string_view CommandSummary(std::string_view command) {
    const std::string_view help = CommandHelp(command);
    return help.substr(0, help.find('\n'));
}
