// The C library's version of packed relative relocations, named by the program that packs them.
// The loader starts a program with packed relocations only when the program asks for this version of
// the C library, which a linker that packs them by its own flag does not add: one reference to the
// version's symbol (an absolute zero, bound once at the start) makes it needed.
asm(R"(
  .symver corvantisPackedRelocationsVersion, GLIBC_ABI_DT_RELR@GLIBC_ABI_DT_RELR
  .section .data.rel.ro.corvantisPackedRelocationsVersion, "awR", @progbits
  .p2align 3
  .quad corvantisPackedRelocationsVersion
  .previous
)");
