"""Checks what Windows and a file's properties read from a shipped program:
its manifest (the execution level it asks for, the Windows versions it is
written for) and its version information, read with pefile as scanning tools
read them.

usage: check_resources.py PROGRAM LEVEL DESCRIPTION VERSION
  LEVEL        asInvoker or requireAdministrator
  DESCRIPTION  the FileDescription of its version information; "-" for a
               program that has none by design (Launcher)
  VERSION      the kit's version (major.minor.patch)
Prints each problem in a line of its own and exits with 1 if there is one.
"""
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_MANIFEST = 24
# Windows Vista to 11, as a manifest's <compatibility> names them: from
# Windows 8.1 on, a program that does not name a version is told it runs on
# Windows 8.
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"


def manifests(pe):
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                yield pe.get_data(data.OffsetToData, data.Size)


def manifest_problems(pe, level):
    found = list(manifests(pe))
    if len(found) != 1:
        return ["%d manifests, not one" % len(found)]
    try:
        root = ElementTree.fromstring(found[0])
    except ElementTree.ParseError as error:
        return ["its manifest is not XML: %s" % error]
    problems = []
    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != [level]:
        problems.append("its manifest asks for %s, not %s" % (levels or "no execution level", level))
    named = {e.get("Id", "").lower() for e in root.iter(COMPATIBILITY + "supportedOS")}
    missing = [version for guid, version in SUPPORTED_OS.items() if guid not in named]
    if missing:
        problems.append("its manifest does not name Windows %s" % ", ".join(missing))
    return problems


def version_problems(pe, description, version):
    infos = getattr(pe, "VS_FIXEDFILEINFO", [])
    if description == "-":
        return ["it has version information"] if infos else []
    if not infos:
        return ["it has no version information"]
    problems = []
    fixed = infos[0]
    numbers = "%s.0" % version
    for name in ("FileVersion", "ProductVersion"):
        high, low = getattr(fixed, name + "MS"), getattr(fixed, name + "LS")
        read = "%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
        if read != numbers:
            problems.append("its %s numbers are %s, not %s" % (name, read, numbers))
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for table in getattr(info, "StringTable", []):
            strings.update((k.decode(), v.decode()) for k, v in table.entries.items())
    expected = {
        "CompanyName": "Orvane",
        "FileDescription": description,
        "FileVersion": version,
        "ProductName": "Ferrolux",
        "ProductVersion": version,
    }
    if strings != expected:
        problems.append("its version information is %s, not %s" % (strings, expected))
    return problems


def main():
    program, level, description, version = sys.argv[1:5]
    pe = pefile.PE(program)
    problems = manifest_problems(pe, level) + version_problems(pe, description, version)
    for problem in problems:
        print("%s: %s" % (program, problem))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
