#!/usr/bin/env python3
"""Packs a folder into a zip whose bytes depend on the files' contents alone.

    pack-zip.py OUTPUT.zip FOLDER EPOCH

The zip holds FOLDER under its own name. Its members come in sorted order,
folders before what they hold; each has the time EPOCH (seconds since 1970,
as SOURCE_DATE_EPOCH gives it, taken in UTC and no earlier than 1980, the
first time a zip can hold), and a fixed mode: 755 for folders and for files
that anyone may run, 644 for the rest. No owners, no extra fields: the
umask, the file system's order, the clock and the time zone of the build
leave no trace. The zip is written beside OUTPUT and renamed into place.
"""
import os
import sys
import time
import zipfile


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: pack-zip.py OUTPUT.zip FOLDER EPOCH")
    output, folder, epoch = sys.argv[1], sys.argv[2].rstrip("/"), int(sys.argv[3])
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    top = os.path.basename(folder)

    members = []
    for parent, folders, files in os.walk(folder):
        relative = os.path.relpath(parent, os.path.dirname(folder))
        members.append((relative + "/", None))
        for name in files:
            members.append((os.path.join(relative, name), os.path.join(parent, name)))
    members.sort(key=lambda member: member[0].encode())
    if not members or members[0][0] != top + "/":
        sys.exit(f"pack-zip.py: {folder} is not a folder")

    partial = output + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name, path in members:
            info = zipfile.ZipInfo(name, stamp)
            info.create_system = 3  # Unix, so that the modes below count
            if path is None:
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"")
                continue
            runnable = os.stat(path).st_mode & 0o111
            info.external_attr = (0o100755 if runnable else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as source:
                archive.writestr(info, source.read(), compresslevel=9)
    os.replace(partial, output)


if __name__ == "__main__":
    main()
