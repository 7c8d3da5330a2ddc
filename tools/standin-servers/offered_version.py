#!/usr/bin/env python3
"""Checks that a built program reports the given version: reads, from the executable as it is linked,
the texts that kvo::VERSION and kvo::USER_AGENT point to (found through its symbol table and its
relocations), which is what the program tells the page, the web service and the hosting.

    offered_version.py <executable> <version>

Exit 0 when they are "<version>" and "KVO-Hub/<version>"; 1 when they name another version; 2 when
the executable cannot be read so."""
import struct
import sys

VERSION_SYMBOL = "_ZN3kvo7VERSIONE"
USER_AGENT_SYMBOL = "_ZN3kvo10USER_AGENTE"
SHT_SYMTAB, SHT_RELA, SHT_NOBITS, SHT_DYNSYM = 2, 4, 8, 11
SHF_ALLOC = 0x2
R_X86_64_RELATIVE = 8


class Unreadable(Exception):
    pass


class Executable:
    """A 64-bit little-endian ELF file, read whole."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:4] != b"\x7fELF" or self.data[4:6] != b"\x02\x01":
            raise Unreadable("%s is not a 64-bit little-endian ELF file" % path)
        offset, = struct.unpack_from("<Q", self.data, 0x28)
        size, count = struct.unpack_from("<HH", self.data, 0x3A)
        # (name, type, flags, address, offset, size, link, info, alignment, entry size)
        self.sections = [struct.unpack_from("<IIQQQQIIQQ", self.data, offset + i * size) for i in range(count)]

    def text_at(self, section, offset):
        start = self.sections[section][4] + offset
        return self.data[start:self.data.index(b"\0", start)].decode("utf-8", "replace")

    def read(self, address, size):
        """The bytes at `address` of the loaded program, from the section that holds them."""
        for _, kind, flags, start, offset, length, *_ in self.sections:
            if flags & SHF_ALLOC and kind != SHT_NOBITS and start <= address and address + size <= start + length:
                return self.data[offset + address - start:offset + address - start + size]
        raise Unreadable("no section holds the address 0x%x" % address)

    def text(self, address):
        for _, kind, flags, start, offset, length, *_ in self.sections:
            if flags & SHF_ALLOC and kind != SHT_NOBITS and start <= address < start + length:
                end = self.data.find(b"\0", offset + address - start, offset + length)
                if end >= 0:
                    return self.data[offset + address - start:end].decode("utf-8", "replace")
        raise Unreadable("no text at the address 0x%x" % address)

    def symbol(self, name):
        """The address of the symbol `name`, from the symbol table or the dynamic one."""
        for kind in (SHT_SYMTAB, SHT_DYNSYM):
            for _, section_kind, _, _, offset, length, link, _, _, entry in self.sections:
                if section_kind != kind:
                    continue
                for at in range(offset, offset + length, entry):
                    name_offset, = struct.unpack_from("<I", self.data, at)
                    if name_offset and self.text_at(link, name_offset) == name:
                        return struct.unpack_from("<Q", self.data, at + 8)[0]
        raise Unreadable("no symbol %s (a stripped executable?)" % name)

    def pointer(self, address):
        """The address that the pointer at `address` holds once loaded: a position-independent
        executable gets it from its relative relocation, others hold it in place."""
        for _, kind, _, _, offset, length, _, _, _, entry in self.sections:
            if kind != SHT_RELA:
                continue
            for at in range(offset, offset + length, entry):
                where, info, addend = struct.unpack_from("<QQq", self.data, at)
                if where == address and info & 0xFFFFFFFF == R_X86_64_RELATIVE:
                    return addend
        return struct.unpack_from("<Q", self.read(address, 8))[0]


def reported(path):
    """(version, user agent) as the executable at `path` reports them."""
    program = Executable(path)
    return tuple(program.text(program.pointer(program.symbol(name))) for name in (VERSION_SYMBOL, USER_AGENT_SYMBOL))


def main():
    if len(sys.argv) != 3:
        print("usage: offered_version.py <executable> <version>", file=sys.stderr)
        return 2
    path, wanted = sys.argv[1:]
    try:
        version, user_agent = reported(path)
    except (OSError, Unreadable, ValueError, struct.error) as error:
        print("%s: cannot read the version it reports: %s" % (path, error), file=sys.stderr)
        return 2
    if (version, user_agent) != (wanted, "KVO-Hub/" + wanted):
        print("%s reports the version %r and the user agent %r, not %s: it must be linked with the version "
              "unit of %s (kvo_link_offered_release)" % (path, version, user_agent, wanted, wanted), file=sys.stderr)
        return 1
    print("%s reports %s" % (path, wanted))
    return 0


if __name__ == "__main__":
    sys.exit(main())
