#!/usr/bin/env python3
"""Checks a DFXML file camrescue-cli wrote: it parses, and each file object's
byte runs, read from the drive image, give the saved file's bytes (and its
SHA-256 where one is given).

    check_dfxml.py FILE.xml IMAGE   prints "N files, M with byte runs" or the first mismatch (exit 1)
"""
import hashlib
import sys
import xml.etree.ElementTree as ET

NS = {"d": "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML"}


def main():
    xml, image = sys.argv[1], sys.argv[2]
    root = ET.parse(xml).getroot()
    files = root.findall("d:fileobject", NS)
    with_runs = 0
    with open(image, "rb") as card:
        for fo in files:
            name = fo.findtext("d:filename", namespaces=NS)
            saved = open(name, "rb").read()
            if int(fo.findtext("d:filesize", namespaces=NS)) != len(saved):
                sys.exit("%s: filesize is not the saved file's" % name)
            sha = fo.findtext("d:hashdigest", namespaces=NS)
            if sha and sha != hashlib.sha256(saved).hexdigest():
                sys.exit("%s: the SHA-256 is not the saved file's" % name)
            runs = fo.findall("d:byte_runs/d:byte_run", NS)
            if not runs:
                continue
            with_runs += 1
            got = b""
            for r in runs:
                if int(r.get("file_offset")) != len(got):
                    sys.exit("%s: the runs do not follow each other" % name)
                card.seek(int(r.get("img_offset")))
                got += card.read(int(r.get("len")))
            if got != saved:
                sys.exit("%s: its byte runs on the card do not give its bytes" % name)
    print("%d files, %d with byte runs" % (len(files), with_runs))


if __name__ == "__main__":
    main()
