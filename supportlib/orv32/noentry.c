/* ORV32.DLL carries only resources; the linker needs one object file. */
const int orv32_resource_only = 1;
