"""The support library and the resource module as files: what any program of
the family, built by any compiler, finds in them.  Read with Debian's
python3-pefile, without running them."""

import pefile
import pytest

from conftest import BIN

# Every operation the two programs import, by its plain name.
ORVLIB_EXPORTS = {
    "DebugMessage", "DiagDebug", "DiagInfo", "DiagError", "DiagFatal",
    "GetTamRegValue", "SetTamRegValue", "GetRegValue",
    # Ours, beside the family's: lets a program keep a setting it read
    # until the settings may have changed (the print manager's idle check).
    "GetTamRegGeneration",
    # Ours, additive: the family's subkeys by index (the printers a user
    # has printed to, for the print manager's list of printer states).
    "EnumTamRegKey",
    "LoadLocalLibrary", "SetResourceModule",
    "GetResourceString", "GetResourceStringEx", "GetFormattedResourceString",
    "AppendMenuTable", "BuildPopupMenu",
    "SetNotifyWindow", "SetMessageWindow", "SetMainWindow",
    "GetExePath", "DiagShowModuleLoadPathEx", "CheckModuleBuild",
    "USBInitAPI", "USBOpenOutPipe", "USBOpenInPipe",
    # Ours, additive: the pipes opened overlapped, one open for both
    # directions of one device (the print manager's bounded USB port).
    "USBOpenOutPipeEx", "USBOpenInPipeEx",
}

# Runtime DLLs of the cross compiler: linked statically, never imported.
TOOLCHAIN_DLLS = ("libstdc++", "libgcc", "libwinpthread", "libssp", "libatomic")


def load(name):
    path = BIN / name
    assert path.exists(), f"{path} is not built"
    return pefile.PE(str(path))


def exports(pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        return []
    return [s.name.decode() for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name]


def imports(pe):
    return [e.dll.decode() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


def build_number(pe):
    """The third part of the file version."""
    return pe.VS_FIXEDFILEINFO[0].FileVersionLS >> 16


def test_orvlib_exports_every_operation_by_its_plain_name():
    names = exports(load("orvlib.dll"))
    # Undecorated: no leading underscore, no @n, nothing C++-mangled; and
    # nothing of the library's inside leaks out.
    assert set(names) == ORVLIB_EXPORTS
    assert len(names) == len(ORVLIB_EXPORTS)


def test_orvlib_build_lies_in_the_range_the_print_manager_checks():
    pe = load("orvlib.dll")
    assert 228 <= build_number(pe) <= 9999


def test_resource_module_holds_only_resources():
    pe = load("ORV32.DLL")
    assert exports(pe) == []
    assert imports(pe) == []
    assert pe.OPTIONAL_HEADER.AddressOfEntryPoint == 0
    types = {e.id for e in pe.DIRECTORY_ENTRY_RESOURCE.entries}
    assert pefile.RESOURCE_TYPE["RT_STRING"] in types
    assert pefile.RESOURCE_TYPE["RT_VERSION"] in types


def test_the_family_is_32_bit_windows():
    for name in ("orvlib.dll", "ORV32.DLL"):
        pe = load(name)
        assert pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], name


def built_modules():
    if not BIN.is_dir():
        return []
    return sorted(p for p in BIN.iterdir() if p.suffix.lower() in (".exe", ".dll"))


@pytest.mark.parametrize("path", built_modules(), ids=lambda p: p.name)
def test_built_modules_need_only_windows_and_the_family(path, wine):
    """The C and C++ runtimes are linked in: every import is a DLL of the
    system (present in the prefix's system32) or one of the family."""
    system32 = wine.prefix / "drive_c" / "windows" / "system32"
    family = {p.name.lower() for p in built_modules() if p.suffix.lower() == ".dll"}
    for dll in imports(pefile.PE(str(path), fast_load=False)):
        low = dll.lower()
        assert not low.startswith(TOOLCHAIN_DLLS), f"{path.name} imports {dll}"
        assert low in family or (system32 / low).exists(), f"{path.name} imports {dll}"


@pytest.mark.parametrize("binary, late", [
    # The spooler's library is loaded when a network port first opens; the
    # network printing test shows the port still prints through it.
    ("orvpm.exe", "winspool.drv"),
    # The device enumeration is loaded when a USB pipe is looked for with no
    # device set; the library's USB tests go through it.
    ("orvlib.dll", "setupapi.dll"),
])
def test_libraries_only_some_uses_need_are_loaded_late(binary, late):
    """Loading them costs every start of every program of the family dearly,
    and most benches never print to a network printer or enumerate USB."""
    pe = load(binary)
    assert late not in [dll.lower() for dll in imports(pe)]
